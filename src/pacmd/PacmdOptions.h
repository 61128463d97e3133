#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/SystemPlatform.h"
#include "fleet/devices/HostList.h"
#include "pacmd/ExitStatus.h"
#include "schedule/Schedule.h"

namespace pa::pacmd {

// The devices and the environment, as the fleet reads them.
using base::Environment;
using fleet::HostEntry;

inline constexpr const char* kDefaultHost = "192.168.100.120";  // the window's default address
// The most bytes (UTF-8) of a text or phone number pacmd sends, from the command line or read
// from standard input by "-": the device simulator takes every command within it.
inline constexpr std::size_t kMaxText = 65536;
inline constexpr std::size_t kMaxTextFromInput = kMaxText;

struct PacmdOptions {
  enum class Command { Speak, Settings, Check, Groups, Messages };
  Command command = Command::Speak;
  // The devices, in the order given (--host, --hosts files and --group as they came); else
  // PACMD_HOST (an address, or "@" and a group); else the window's default address.
  std::vector<HostEntry> hosts;
  std::string text;  // speak: the words joined by one blank, or standard input for "-"
  std::string phone;
  int delay = 0;
  std::optional<int> timeoutSeconds;
  bool verbose = false;
  std::optional<int> parallel;  // --parallel N; nothing: chosen from the open-file limit
  bool json = false;
  bool quiet = false;  // nothing printed but failures
  bool lossy = false;  // characters the code page lacks go as "?" rather than refusing the command
  bool yes = false;    // send to many devices without asking on a terminal
  bool inputRead = false;  // standard input was read for the text or the hosts ("-")
  // Where each device's command is recorded (--log, else PACMD_LOG, else the user's record,
  // fleet::defaultRecordPath, unless --no-log), and which of them named it ("--log", "PACMD_LOG",
  // "the default record"); nothing: no record.
  std::optional<std::string> logFile;
  std::string logSource;
  bool logIsDefault = false;  // the user's record, whose folder is made when missing
  // The groups the devices came from (--group, PACMD_HOST=@group), in the order given.
  std::vector<std::string> groups;
  // --system: the machine's groups and saved messages, which the schedule service reads, rather
  // than the user's own.
  bool system = false;
  // Where the groups are; nothing when the environment names no such folder.
  std::optional<std::filesystem::path> groupsFolder;
  // The saved messages beside them.
  std::optional<std::filesystem::path> messagesFolder;
  // The devices came from a list (--hosts, --group, PACMD_HOST=@group, --host more than once):
  // every result line names its device, even when the list holds one.
  bool fromList = false;
  // speak --message NAME: the saved message as its file holds it ({time}, {date} and {device}
  // expanded as each round starts); text is then its expansion for the first device, now.
  std::optional<std::string> messageName;
  std::string messageText;
  // --repeat N rounds, or --until-stopped; --every between their starts.
  std::optional<std::size_t> repeat;
  bool untilStopped = false;
  std::chrono::seconds every{60};
  int retries = 0;  // --retry N
  // --failed FILE: the devices that did not take the command, as a hosts file.
  std::optional<std::string> failedFile;
  // check --connect-only: whether each device takes a connection, rather than asking it for its
  // root page.
  bool connectOnly = false;
  // groups --tree: what each group includes, under it.
  bool tree = false;
  // speak --hold-bells: every schedule on the machine held while the command runs.
  bool holdBells = false;
  // --notify PROGRAM (with --notify-arg ARG ... and --notify-timeout): run after each round that
  // has devices that did not take the command, a summary on its standard input.
  std::optional<schedule::NotifySetting> notify;

  bool repeats() const { return repeat.has_value() || untilStopped; }
};

// The command line read into options, or the exit status when there is nothing to send: Success
// after --help or --version (printed on out), Usage after a usage error (explained on err).
struct PacmdCommandLine {
  std::optional<PacmdOptions> options;
  ExitStatus exitStatus = ExitStatus::Success;
};

// Reads the command line (without the program name). "--hosts -" and the text "-" read standard
// input, which is `in`; environment gives the variables pacmd reads (PACMD_HOST, PACMD_LOG and
// those that locate the groups; none when empty).
PacmdCommandLine parsePacmdOptions(const std::vector<std::string>& args, std::ostream& out,
                                   std::ostream& err, std::istream& in,
                                   const Environment& environment = {});

}  // namespace pa::pacmd
