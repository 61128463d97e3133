#include "pacmd/Console.h"
#include "pacmd/PacmdApp.h"

int main(int argc, char** argv) {
  pa::pacmd::Console console(argc, argv);
  const int status = pa::pacmd::runPacmd(console.arguments(), console.out(), console.err());
  console.out().flush();
  console.err().flush();
  return status;
}
