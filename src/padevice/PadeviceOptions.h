#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "padevice/DeviceSimulator.h"

namespace pa::padevice {

inline constexpr int kExitUsage = 64;

// The command line read into settings, or the exit code when there is nothing to run: 0 after
// --help or --version (printed on out), kExitUsage after a usage error (explained on err).
struct PadeviceCommandLine {
  std::optional<SimulatorSettings> settings;
  int exitCode = 0;
};

// args without the program name.
PadeviceCommandLine parsePadeviceOptions(const std::vector<std::string>& args, std::ostream& out,
                                         std::ostream& err);

// "HOST:PORT", "[IPV6]:PORT" or "HOST" (port 8080); nothing when it is none of them.
struct ListenAddress {
  std::string host;
  std::uint16_t port = 8080;
};
std::optional<ListenAddress> parseListenAddress(const std::string& text);

}  // namespace pa::padevice
