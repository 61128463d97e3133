#include <iostream>

#include "fleet/FleetPlatform.h"
#include "pacmd/Console.h"
#include "pacmd/PacmdApp.h"

int main(int argc, char** argv) {
  pa::pacmd::Console console(argc, argv);
  pa::pacmd::PacmdContext context;
  context.in = &std::cin;
  context.errIsTerminal = pa::pacmd::standardErrorIsTerminal();
  context.inIsTerminal = pa::pacmd::standardInputIsTerminal();
  context.askOnTerminal = pa::pacmd::askOnTerminal;
  context.environment = pa::fleet::environmentVariable;
  context.user = pa::fleet::userName;
  context.machine = pa::fleet::machineName;
  const pa::pacmd::ExitStatus status =
      pa::pacmd::runPacmd(console.arguments(), console.out(), console.err(), context);
  console.out().flush();
  console.err().flush();
  return pa::pacmd::exitCode(status);
}
