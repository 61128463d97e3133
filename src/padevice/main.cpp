/*
 * Parses the arguments, installs the stop handlers and runs the device until it returns its exit
 * code.
 */
#include <iostream>
#include <string>
#include <vector>

#include "padevice/PadeviceApp.h"
#include "padevice/PadeviceOptions.h"
#include "padevice/Platform.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const pa::padevice::PadeviceCommandLine commandLine =
      pa::padevice::parsePadeviceOptions(args, std::cout, std::cerr);
  // Without settings there is nothing to run, and the parser has chosen the exit code.
  if (!commandLine.settings) return commandLine.exitCode;
  // Installed before the run, so that a request during startup is seen too.
  pa::padevice::platform::catchStopRequests();
  return pa::padevice::runPadevice(*commandLine.settings, std::cout, std::cerr,
                                   pa::padevice::platform::stopRequested);
}
