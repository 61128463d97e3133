#include <iostream>
#include <string>
#include <vector>

#include "pacmd/PacmdApp.h"
#include "pacmd/TerminalCheck.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return pa::pacmd::runPacmd(args, std::cout, std::cerr, {}, &std::cin,
                             pa::pacmd::standardErrorIsTerminal());
}
