#pragma once

#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "pacmd/ExitStatus.h"

namespace pa::pacmd {

inline constexpr const char* kDefaultHost = "192.168.100.120";  // the window's default address
inline constexpr int kDefaultParallel = 64;

struct PacmdOptions {
  enum class Command { Speak, Settings };
  Command command = Command::Speak;
  // The devices, in the order given (--host and --hosts files as they came); the window's default
  // address when none is given.
  std::vector<std::string> hosts;
  std::string text;  // speak: the words joined by one blank
  std::string phone;
  int delay = 0;
  std::optional<int> timeoutSeconds;
  bool verbose = false;
  int parallel = kDefaultParallel;
  bool json = false;
};

// The command line read into options, or the exit status when there is nothing to send: Success
// after --help or --version (printed on out), Usage after a usage error (explained on err).
struct PacmdCommandLine {
  std::optional<PacmdOptions> options;
  ExitStatus exitStatus = ExitStatus::Success;
};

// Reads the command line (without the program name). "--hosts -" reads standard input, which is
// `in`.
PacmdCommandLine parsePacmdOptions(const std::vector<std::string>& args, std::ostream& out,
                                   std::ostream& err, std::istream& in);

}  // namespace pa::pacmd
