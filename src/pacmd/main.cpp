#include <iostream>

#include "pacmd/Console.h"
#include "pacmd/PacmdApp.h"
#include "pacmd/TerminalCheck.h"

int main(int argc, char** argv) {
  pa::pacmd::Console console(argc, argv);
  const int status = pa::pacmd::runPacmd(console.arguments(), console.out(), console.err(), {},
                                         &std::cin, pa::pacmd::standardErrorIsTerminal());
  console.out().flush();
  console.err().flush();
  return status;
}
