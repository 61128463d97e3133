#pragma once

#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "pacmd/Console.h"
#include "pacmd/ExitStatus.h"
#include "pacmd/HostList.h"

namespace pa::pacmd {

inline constexpr const char* kDefaultHost = "192.168.100.120";  // the window's default address
inline constexpr int kDefaultParallel = 64;

struct PacmdOptions {
  enum class Command { Speak, Settings, Groups };
  Command command = Command::Speak;
  // The devices, in the order given (--host, --hosts files and --group as they came); else
  // PACMD_HOST (an address, or "@" and a group); else the window's default address.
  std::vector<HostEntry> hosts;
  std::string text;  // speak: the words joined by one blank
  std::string phone;
  int delay = 0;
  std::optional<int> timeoutSeconds;
  bool verbose = false;
  int parallel = kDefaultParallel;
  bool json = false;
  bool yes = false;  // send to many devices without asking on a terminal
  // Where the groups are; nothing when the environment names no such folder.
  std::optional<std::filesystem::path> groupsFolder;
};

// The command line read into options, or the exit status when there is nothing to send: Success
// after --help or --version (printed on out), Usage after a usage error (explained on err).
struct PacmdCommandLine {
  std::optional<PacmdOptions> options;
  ExitStatus exitStatus = ExitStatus::Success;
};

// Reads the command line (without the program name). "--hosts -" reads standard input, which is
// `in`; environment gives PACMD_HOST and the folder of the groups.
PacmdCommandLine parsePacmdOptions(const std::vector<std::string>& args, std::ostream& out,
                                   std::ostream& err, std::istream& in,
                                   const Environment& environment = {});

// Whether name can name a group: a file name inside the groups folder, never a path that leads
// out of it (no "/", "\", ":", "..", control characters, nor an empty name or ".").
bool isGroupName(const std::string& name);

// The devices of the group name in folder. Throws HostListError, naming option and the file,
// when the name cannot be a group's or the file cannot be read.
std::vector<HostEntry> readGroup(const std::string& name,
                                 const std::optional<std::filesystem::path>& folder,
                                 const std::string& option);

}  // namespace pa::pacmd
