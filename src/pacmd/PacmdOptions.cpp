#include "pacmd/PacmdOptions.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "Version.h"
#include "cli/CommandLine.h"
#include "fleet/devices/Groups.h"
#include "fleet/devices/HostList.h"
#include "fleet/messages/MessageCommands.h"
#include "fleet/messages/MessageText.h"
#include "fleet/messages/Messages.h"
#include "fleet/messages/TextRefusal.h"
#include "fleet/record/RecordPlace.h"
#include "fleet/run/Retry.h"
#include "pacmd/RunOptions.h"
#include "schedule/ScheduleFile.h"
#include "text/AsciiText.h"
#include "text/DisplayText.h"
#include "text/Windows1252.h"

namespace pa::pacmd {
namespace {

using fleet::HostListError;
using fleet::kMaxHosts;

// The most rounds --repeat asks for.
constexpr int kMaxRepeat = 1000000;

constexpr const char* kUsageLines =
    "Usage: pacmd speak [OPTIONS] TEXT...\n"
    "       pacmd speak [OPTIONS] --message NAME\n"
    "       pacmd settings [OPTIONS] --phone NUMBER --delay N\n"
    "       pacmd check [OPTIONS] [--connect-only]\n"
    "       pacmd groups [--tree] | messages\n"
    "       pacmd schedule check|show|next|run|pause|resume FILE ...  (pacmd schedule --help)\n"
    "       pacmd history [ID] ...  (pacmd history --help)\n"
    "       pacmd --help | --version\n";

constexpr const char* kDescription =
    "Sends one command to PA devices and tells whether each took it.\n"
    "  speak      the device speaks TEXT at once (the words joined by one blank)\n"
    "  settings   stores a phone number and a delay in the device\n"
    "  check      asks each device for its root page, sending it no command\n"
    "  groups     lists the groups of devices that --group can name\n"
    "  messages   lists the saved messages that --message can name\n";

constexpr const char* kSpeakUsage =
    "Usage: pacmd speak [OPTIONS] TEXT...\n"
    "       pacmd speak [OPTIONS] -      (the text from standard input)\n"
    "\n"
    "The device speaks TEXT at once: the words joined by one blank.\n";

constexpr const char* kCheckUsage =
    "Usage: pacmd check [OPTIONS] [--connect-only]\n"
    "\n"
    "Asks each device for its root page (a GET, no command: nothing is spoken or stored), within\n"
    "the time limits of a command, and tells how it answered: \"up, 3 ms\" (a success status),\n"
    "\"answers 503\" (any other status), \"connects but does not answer\", or \"down: MESSAGE\".\n"
    "--connect-only only connects and closes again, sending nothing (\"up\" or \"down\").\n"
    "Nothing is recorded. Exit status 0 when every device is up, 2 otherwise.\n";

constexpr const char* kSettingsUsage =
    "Usage: pacmd settings [OPTIONS] --phone NUMBER --delay N\n"
    "\n"
    "Stores a phone number and a delay in the device.\n";

constexpr const char* kFooter =
    "With more than one device the commands run at once (at most --parallel), each device on a\n"
    "connection of its own, and pacmd prints one line per device in the order given:\n"
    "ADDRESS: Command sent | ADDRESS: Command failed: BODY | ADDRESS: MESSAGE,\n"
    "then \"N of M devices failed\" on standard error. Devices from a list (--hosts, --group,\n"
    "PACMD_HOST=@group, --host more than once) always get these lines.\n"
    "\n"
    "A saved message (--message) may hold {time}, {date} and {device}; {{ and }} are braces.\n"
    "DURATION: a whole number and s, m or h (90s, 2m, 1h). The first Ctrl-C starts nothing new\n"
    "and lets the commands on the wire end, the second gives them up; then every device is\n"
    "printed and recorded, and pacmd exits with 130.\n"
    "\n"
    "Texts go to the device in Windows-1252; a text or number with a character it lacks is\n"
    "refused unless --lossy is given.\n"
    "\n"
    "Exit status: 0 command sent (to every device), 1 command refused by a device, 2 an exchange\n"
    "failed, 3 not confirmed (nothing sent), 64 bad usage (nothing sent), 74 the results could\n"
    "not be written (standard output or the log), 130 interrupted.";

// The group of each command's own options in the help; the shared ones stay under "Options".
constexpr const char* kCommandOptions = "Options of the command";

// The help opens with the usage lines, as pacmd's help always has, then what pacmd does. A
// command's help ("pacmd speak --help") has that command's usage, its own options and the shared
// ones.
class PacmdFormatter : public CLI::Formatter {
 public:
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override {
    const CLI::App* parent = app->get_parent();
    // The whole help lists each command through this call too (mode Sub).
    if (parent == nullptr || mode == CLI::AppFormatMode::Sub) {
      return Formatter::make_help(app, std::move(name), mode);
    }
    const std::string& command = app->get_name();
    return std::string(command == "speak"   ? kSpeakUsage
                       : command == "check" ? kCheckUsage
                                            : kSettingsUsage) +
           make_positionals(app) + make_groups(app, CLI::AppFormatMode::Sub) +
           make_groups(parent, CLI::AppFormatMode::Normal) + "\n" + make_footer(parent);
  }
  std::string make_description(const CLI::App* app) const override {
    return app->get_parent() ? Formatter::make_description(app) : "";
  }
  std::string make_usage(const CLI::App* app, std::string name) const override {
    if (app->get_parent()) return Formatter::make_usage(app, std::move(name));
    return std::string(kUsageLines) + "\n" + kDescription;
  }
};

constexpr const char* kShortUsage =
    "Usage: pacmd speak [OPTIONS] TEXT...\n"
    "       pacmd settings [OPTIONS] --phone NUMBER --delay N\n"
    "Run \"pacmd --help\" for all options.\n";

int parseDelay(const std::string& text) {
  const std::variant<int, text::IntegerFault> delay = text::parseInt(text);
  if (const int* value = std::get_if<int>(&delay)) return *value;
  throw CLI::ValidationError("--delay",
                             std::get<text::IntegerFault>(delay) == text::IntegerFault::OutOfRange
                                 ? "out of range"
                                 : "not an integer");
}

std::vector<HostEntry> readHostsFile(const std::string& name, std::istream& in) {
  try {
    if (name == "-") return fleet::readHostList(in, "--hosts -");
    return fleet::readHostFile(name, "--hosts");
  } catch (const HostListError& error) {
    throw CLI::ValidationError(text::escapeLineText(error.what()));
  }
}

std::vector<HostEntry> readGroupOption(const std::string& name,
                                       const std::optional<std::filesystem::path>& folder,
                                       const std::string& option) {
  try {
    return fleet::readGroup(name, folder, option);
  } catch (const HostListError& error) {
    // The name as typed may hold a line break: the error stays one line.
    throw CLI::ValidationError(text::escapeLineText(error.what()));
  }
}

// What CLI11 reads into, before pacmd's own checks: the values as typed, and the options and
// commands whose presence or order matters afterwards.
struct Declared {
  std::vector<std::string> hostArgs, hostsFiles, groupNames, words;
  std::string delayText, repeatText, everyText, retryText;
  RunOptionTexts run;
  std::optional<std::string> logFile, messageName, failedFile, notify;
  std::vector<std::string> notifyArgs;
  std::string notifyTimeoutText;
  bool untilStopped = false;
  bool noLog = false;
  CLI::Option* host = nullptr;
  CLI::Option* hostsFile = nullptr;
  CLI::Option* group = nullptr;
  CLI::Option* phone = nullptr;
  CLI::App* speak = nullptr;
  CLI::App* settings = nullptr;
  CLI::App* check = nullptr;
  CLI::App* groups = nullptr;
  CLI::App* messages = nullptr;
};

constexpr const char* kSystemHelp =
    "the machine's groups and saved messages (the schedule service's), not your own";

// Which devices: --host, --hosts and --group, and --yes for many of them.
void declareDeviceOptions(CLI::App& app, PacmdOptions& options, Declared& declared) {
  declared.host = app.add_option("--host", declared.hostArgs,
                                 "a device's address[:PORT][/PATH], may be repeated (default " +
                                     std::string(kDefaultHost) + ")")
                      ->type_name("ADDR")
                      ->allow_extra_args(false);
  declared.hostsFile =
      app.add_option("--hosts", declared.hostsFiles,
                     "addresses one a line (- reads standard input; # starts a comment line)")
          ->type_name("FILE")
          ->allow_extra_args(false);
  declared.group = app.add_option("--group", declared.groupNames,
                                  "the devices of a group (see pacmd groups), may be repeated")
                       ->type_name("NAME")
                       ->allow_extra_args(false);
  app.add_flag("--system", options.system, kSystemHelp);
  app.add_flag("-y,--yes", options.yes,
               "send to many devices without asking first (only a terminal is asked)");
}

// What is printed and recorded, and where the text comes from.
void declareOutputOptions(CLI::App& app, PacmdOptions& options, Declared& declared) {
  app.add_flag("--json", options.json,
               "one JSON array: started, name, address, command, what was sent, outcome, status, "
               "body, message, milliseconds, phase, timeLimit");
  app.add_flag("-q,--quiet", options.quiet, "print nothing but failures");
  app.add_flag("-v,--verbose", options.verbose, "the request and every reply on standard error");
  app.add_flag("--lossy", options.lossy,
               "send characters Windows-1252 lacks as \"?\" instead of refusing the command");
  app.add_option("--log", declared.logFile,
                 "append one JSON line per device and command to FILE (default $PACMD_LOG, else "
                 "the user's record, pacmd/commands.jsonl in the state folder)")
      ->type_name("FILE");
  app.add_flag("--no-log", declared.noLog, "record nothing");
  app.add_option("--message", declared.messageName,
                 "speak: the text is the saved message NAME (see pacmd messages)")
      ->type_name("NAME");
}

// Rounds, tries again and the list of the failed.
void declareRepeatOptions(CLI::App& app, Declared& declared) {
  cli::addWholeNumber(app, "--repeat", declared.repeatText,
                      "send the command N times, one round every --every");
  app.add_option("--every", declared.everyText,
                 "the time between the starts of two rounds (default 1m; at least 1s)")
      ->type_name("DURATION");
  app.add_flag("--until-stopped", declared.untilStopped,
               "repeat the rounds until Ctrl-C or SIGTERM");
  cli::addWholeNumber(app, "--retry", declared.retryText,
                      "try a device again up to N times (at most " +
                          std::to_string(fleet::kMaxRetries) +
                          ") when the command certainly did not reach it, after 1 s, 2 s, 4 s ... "
                          "(at most 30 s)");
  app.add_option("--failed", declared.failedFile,
                 "write the devices that did not take the command to FILE, as a hosts file")
      ->type_name("FILE");
  app.add_option("--notify", declared.notify,
                 "after a round that some devices did not take, run PROGRAM (no shell) with a JSON "
                 "summary on its standard input")
      ->type_name("PROGRAM");
  app.add_option("--notify-arg", declared.notifyArgs,
                 "an argument of the --notify program, as given; may be repeated, in order")
      ->type_name("ARG")
      ->allow_extra_args(false);
  app.add_option("--notify-timeout", declared.notifyTimeoutText,
                 "kill the --notify program after this long (default 30s, at most 10m)")
      ->type_name("DURATION");
}

// The commands, and the options of each of its own.
void declareCommands(CLI::App& app, PacmdOptions& options, Declared& declared) {
  declared.speak = app.add_subcommand("speak", "the device speaks TEXT at once");
  declared.speak->fallthrough();
  declared.speak
      ->add_option("text", declared.words,
                   "the words to speak, joined by one blank; - reads the text from standard input")
      ->type_name("TEXT");
  declared.speak
      ->add_flag("--hold-bells", options.holdBells,
                 "hold every schedule on this machine while the command runs, rounds included "
                 "(pacmd schedule hold)")
      ->group(kCommandOptions);
  declared.settings =
      app.add_subcommand("settings", "stores a phone number and a delay in the device");
  declared.settings->fallthrough();
  declared.phone = declared.settings->add_option("--phone", options.phone, "the phone number")
                       ->type_name("NUMBER")
                       ->group(kCommandOptions)
                       ->required();
  cli::addWholeNumber(*declared.settings, "--delay", declared.delayText,
                      "the delay, a whole number")
      ->group(kCommandOptions)
      ->required();
  declared.check = app.add_subcommand(
      "check", "asks each device for its root page, sending it no command");
  declared.check->fallthrough();
  declared.check
      ->add_flag("--connect-only", options.connectOnly,
                 "only connect and close again, sending nothing (up or down)")
      ->group(kCommandOptions);
  declared.groups =
      app.add_subcommand("groups", "lists the groups of devices that --group can name");
  declared.groups->add_flag("--tree", options.tree, "each group's included groups under it")
      ->group(kCommandOptions);
  declared.messages =
      app.add_subcommand("messages", "lists the saved messages that --message can name");
  // The lists take no device options, but do take whose folder they list.
  for (CLI::App* list : {declared.groups, declared.messages})
    list->add_flag("--system", options.system, kSystemHelp)->group(kCommandOptions);
}

// The options, shared by every command (they fall through to the top level), and each command's
// own, in the order the help lists them. Values that need pacmd's own reading land in `declared`,
// the rest in `options`.
void declareOptions(CLI::App& app, PacmdOptions& options, Declared& declared) {
  app.formatter(std::make_shared<PacmdFormatter>());
  app.set_version_flag("--version",
                       std::string("pacmd ") + kVersion + "\nLicence: " + kLicence);
  app.footer(kFooter);
  app.require_subcommand(1);
  declareDeviceOptions(app, options, declared);
  declareRunOptions(app, declared.run);
  declareOutputOptions(app, options, declared);
  declareRepeatOptions(app, declared);
  declareCommands(app, options, declared);
}

// A first word that is neither a command nor an option gets a message naming the commands, rather
// than CLI11's word for an unexpected argument.
void checkCommandWord(const std::vector<std::string>& args) {
  if (args.empty()) throw CLI::RequiredError("A command (speak or settings)");
  for (const char* command : {"speak", "settings", "check", "groups", "messages"}) {
    if (args[0] == command) return;
  }
  if (args[0].rfind('-', 0) != 0) {
    throw CLI::ValidationError(args[0],
                               "not a command (speak, settings, check, groups or messages)");
  }
}

// "--host=" with nothing after the "=": CLI11 would take the next word as the value.
void checkNoEmptyAssignment(std::vector<std::string>::const_iterator begin,
                            std::vector<std::string>::const_iterator wordsMark) {
  for (auto arg = begin; arg != wordsMark; ++arg) {
    if (arg->size() > 3 && arg->rfind("--", 0) == 0 && arg->find('=') == arg->size() - 1) {
      throw CLI::ValidationError(arg->substr(0, arg->size() - 1), "no value after \"=\"");
    }
  }
}

// The words after "--" are the text's, even those that look like options; only speak has a text.
void addWordsAfterMark(const Declared& declared, std::vector<std::string>::const_iterator wordsMark,
                       std::vector<std::string>::const_iterator end,
                       std::vector<std::string>& words) {
  if (wordsMark == end) return;
  if (!declared.speak->parsed()) throw CLI::ExtrasError({std::next(wordsMark), end});
  words.insert(words.end(), std::next(wordsMark), end);
}

std::string joinWords(const std::vector<std::string>& words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += ' ';
    text += words[i];
  }
  return text;
}

// The whole of standard input, as "-" for the text asks, within kMaxTextFromInput.
std::string readTextFromInput(std::istream& in) {
  std::string text;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxTextFromInput) {
      throw CLI::ValidationError("TEXT -", "standard input holds more than " +
                                               std::to_string(kMaxTextFromInput) + " bytes");
    }
  }
  return text;
}

// No text or number longer than the devices (and the simulator) take, however it was given.
void checkLength(const std::string& what, const std::string& text) {
  if (text.size() > kMaxText) {
    throw CLI::ValidationError(what, "more than " + std::to_string(kMaxText) + " bytes");
  }
}

// What a refusal of characters the code page lacks adds.
constexpr const char* kLossyHint = " (it takes Windows-1252; --lossy sends each as \"?\")";

// A text the device cannot receive whole is refused, naming what it cannot receive and where,
// unless --lossy lets those characters go as "?".
void checkSendable(const std::string& what, const std::string& text, bool lossy) {
  if (lossy) return;
  if (const std::optional<std::string> refusal = fleet::unsendableRefusal(text)) {
    throw CLI::ValidationError(what, *refusal + kLossyHint);
  }
}

// The text to speak: the words, or standard input for the one word "-" given before any "--".
std::string speakText(const Declared& declared, bool afterMark, std::istream& in) {
  const bool fromInput = declared.words.size() == 1 && declared.words[0] == "-" && !afterMark;
  if (!fromInput) return joinWords(declared.words);
  if (std::find(declared.hostsFiles.begin(), declared.hostsFiles.end(), "-") !=
      declared.hostsFiles.end()) {
    throw CLI::ValidationError("TEXT -", "standard input is read once, and --hosts - reads it");
  }
  return readTextFromInput(in);
}

// The device when none is named on the command line: PACMD_HOST (an address, or "@" and a group),
// else the window's default address.
std::vector<HostEntry> defaultHosts(const Environment& environment,
                                    const std::optional<std::filesystem::path>& groupsFolder) {
  const std::optional<std::string> given =
      environment ? environment("PACMD_HOST") : std::nullopt;
  if (!given || given->empty()) return {HostEntry{kDefaultHost, {}}};
  if (given->front() != '@') return {HostEntry{*given, {}}};
  std::vector<HostEntry> hosts =
      readGroupOption(given->substr(1), groupsFolder, "PACMD_HOST=" + *given);
  if (hosts.empty()) throw CLI::ValidationError("PACMD_HOST=" + *given, "no address in the group");
  return hosts;
}

// The devices: --host, --hosts and --group in the order they were given, else the default.
std::vector<HostEntry> gatherHosts(const CLI::App& app, const Declared& declared,
                                   std::istream& in, const Environment& environment,
                                   const std::optional<std::filesystem::path>& groupsFolder) {
  std::vector<HostEntry> hosts;
  auto append = [&hosts](std::vector<HostEntry> more, const char* option) {
    for (HostEntry& entry : more) hosts.push_back(std::move(entry));
    if (hosts.size() > kMaxHosts) {
      throw CLI::ValidationError(option, "more than " + std::to_string(kMaxHosts) + " addresses");
    }
  };
  std::size_t nextHost = 0, nextFile = 0, nextGroup = 0;
  for (const CLI::Option* given : app.parse_order()) {
    if (given == declared.host && nextHost < declared.hostArgs.size()) {
      if (declared.hostArgs[nextHost].empty()) throw CLI::ValidationError("--host", "no address");
      hosts.push_back({declared.hostArgs[nextHost++], {}});
    } else if (given == declared.hostsFile && nextFile < declared.hostsFiles.size()) {
      append(readHostsFile(declared.hostsFiles[nextFile++], in), "--hosts");
    } else if (given == declared.group && nextGroup < declared.groupNames.size()) {
      const std::string& name = declared.groupNames[nextGroup++];
      append(readGroupOption(name, groupsFolder, "--group " + name), "--group");
    }
  }
  if (declared.hostArgs.empty() && declared.hostsFiles.empty() && declared.groupNames.empty())
    return defaultHosts(environment, groupsFolder);
  if (hosts.empty()) {
    if (!declared.hostsFiles.empty()) throw CLI::ValidationError("--hosts", "no address in the file");
    throw CLI::ValidationError("--group", "no address in the group");
  }
  return hosts;
}

// What the command sends: never nothing, and nothing the device cannot receive (unless --lossy).
void readCommand(const Declared& declared, bool afterMark, std::istream& in,
                 PacmdOptions& options) {
  if (declared.messageName && !declared.speak->parsed())
    throw CLI::ValidationError("--message", "only with speak");
  if (declared.check->parsed()) {
    options.command = PacmdOptions::Command::Check;
    return;
  }
  if (declared.settings->parsed()) {
    options.command = PacmdOptions::Command::Settings;
    if (const auto refusal = fleet::emptyNumberRefusal(options.phone))
      throw CLI::ValidationError("--phone", *refusal);
    checkLength("--phone", options.phone);
    checkSendable("--phone", options.phone, options.lossy);
    options.delay = parseDelay(declared.delayText);
    return;
  }
  options.command = PacmdOptions::Command::Speak;
  if (declared.messageName) {
    if (!declared.words.empty()) throw CLI::ValidationError("--message", "not with a TEXT");
    return;  // read once the devices are known
  }
  options.text = speakText(declared, afterMark, in);
  checkLength("TEXT", options.text);
  if (const auto refusal = fleet::emptyTextRefusal(options.text))
    throw CLI::ValidationError("TEXT", *refusal);
  checkSendable("TEXT", options.text, options.lossy);
}

// speak --message NAME: the saved message, and its text for each device as it would go now,
// refused like a typed text (naming the device when the texts differ) before anything is sent.
void readMessageOption(const Declared& declared, PacmdOptions& options) {
  const std::string option = "--message " + *declared.messageName;
  try {
    options.messageText =
        fleet::readMessage(*declared.messageName, options.messagesFolder, option);
  } catch (const fleet::MessageError& error) {
    throw CLI::ValidationError(error.what());
  }
  const fleet::MessageValues now = fleet::localClockValues(std::chrono::system_clock::now());
  const bool lossy = options.lossy;
  const auto refusal = fleet::messageRefusal(
      options.messageText, options.hosts, now,
      [lossy](const std::string& text) -> std::optional<std::string> {
        if (auto empty = fleet::emptyTextRefusal(text)) return empty;
        if (lossy) return std::nullopt;
        if (auto unsendable = fleet::unsendableRefusal(text)) return *unsendable + kLossyHint;
        return std::nullopt;
      });
  if (refusal) {
    throw CLI::ValidationError(refusal->device.empty() ? option : option + " for " + refusal->device,
                               refusal->reason);
  }
  // The first device's text: what the record names as the command's.
  options.text = fleet::messageCommands({}, options.messageText, options.hosts, now)(0).text;
  options.messageName = declared.messageName;
}

// --notify PROGRAM, its --notify-arg arguments and its --notify-timeout: an argument list, never a
// line a shell would read.
void readNotify(const CLI::App& app, const Declared& declared, PacmdOptions& options) {
  if (!declared.notify) {
    for (const char* option : {"--notify-arg", "--notify-timeout"})
      if (app.count(option) > 0) throw CLI::ValidationError(option, "only with --notify");
    return;
  }
  if (declared.notify->empty()) throw CLI::ValidationError("--notify", "no program");
  schedule::NotifySetting notify;
  notify.command.push_back(*declared.notify);
  notify.command.insert(notify.command.end(), declared.notifyArgs.begin(), declared.notifyArgs.end());
  if (app.count("--notify-timeout") > 0) {
    notify.timeout = durationOption("--notify-timeout", declared.notifyTimeoutText);
    if (notify.timeout > schedule::kMaxNotifyTimeout)
      throw CLI::ValidationError("--notify-timeout", "at most 10m");
  }
  options.notify = std::move(notify);
}

// --repeat, --every, --until-stopped, --retry, --failed and --notify, and which command takes
// them.
void readRunOptions(const CLI::App& app, const Declared& declared, PacmdOptions& options) {
  const bool check = options.command == PacmdOptions::Command::Check;
  for (const char* option : {"--repeat", "--every", "--until-stopped", "--retry", "--failed",
                             "--notify", "--notify-arg", "--notify-timeout"}) {
    if (check && app.count(option) > 0) throw CLI::ValidationError(option, "not with check");
  }
  readNotify(app, declared, options);
  if (app.count("--repeat") > 0) {
    options.repeat = static_cast<std::size_t>(
        boundedNumber("--repeat", declared.repeatText, 1, kMaxRepeat, "a whole number"));
  }
  options.untilStopped = declared.untilStopped;
  if (options.untilStopped && options.repeat)
    throw CLI::ValidationError("--until-stopped", "not with --repeat");
  if (app.count("--every") > 0) {
    if (!options.repeats())
      throw CLI::ValidationError("--every", "only with --repeat or --until-stopped");
    options.every = durationOption("--every", declared.everyText);
  }
  if (app.count("--retry") > 0) {
    options.retries = boundedNumber("--retry", declared.retryText, 0, fleet::kMaxRetries,
                                    "a whole number");
  }
  options.failedFile = declared.failedFile;
}

// The log: --log, else PACMD_LOG when it is set and not empty, else the user's record; none with
// --no-log.
void readLog(const Declared& declared, const Environment& environment, PacmdOptions& options) {
  if (declared.noLog) {
    if (declared.logFile) throw CLI::ValidationError("--no-log", "not with --log");
    return;
  }
  if (declared.logFile) {
    options.logFile = declared.logFile;
    options.logSource = "--log";
    return;
  }
  std::optional<std::string> fromEnvironment =
      environment ? environment("PACMD_LOG") : std::nullopt;
  if (fromEnvironment && !fromEnvironment->empty()) {
    options.logFile = std::move(fromEnvironment);
    options.logSource = "PACMD_LOG";
    return;
  }
  if (const auto place = fleet::defaultRecordPath(environment)) {
    options.logFile = base::utf8FromPath(*place);
    options.logSource = "the default record";
    options.logIsDefault = true;
  }
}

// The groups the devices came from: --group, else PACMD_HOST=@group when no device was named.
std::vector<std::string> groupsGiven(const Declared& declared, const Environment& environment) {
  std::vector<std::string> groups = declared.groupNames;
  const std::optional<std::string> fromEnvironment =
      environment ? environment("PACMD_HOST") : std::nullopt;
  if (declared.hostArgs.empty() && declared.hostsFiles.empty() && declared.groupNames.empty() &&
      fromEnvironment && fromEnvironment->rfind('@', 0) == 0)
    groups.push_back(fromEnvironment->substr(1));
  return groups;
}

// --failed never names a file the command reads (the record, a hosts file, a group's file, the
// saved message): the list of the failed would take its place. Compared as files (a link or
// another spelling of the same file is the same), and as paths for those not made yet.
void checkFailedFile(const Declared& declared, const Environment& environment,
                     const PacmdOptions& options) {
  if (!options.failedFile) return;
  std::vector<std::pair<std::filesystem::path, std::string>> read;
  if (options.logFile)
    read.push_back({base::pathFromUtf8(*options.logFile), "the record (" + options.logSource + ")"});
  for (const std::string& file : declared.hostsFiles)
    if (file != "-") read.push_back({base::pathFromUtf8(file), "a hosts file it reads (--hosts)"});
  for (const std::string& group : groupsGiven(declared, environment)) {
    if (options.groupsFolder && fleet::isGroupName(group))
      read.push_back({*options.groupsFolder / base::pathFromUtf8(group), "the group " + group + " it reads"});
  }
  if (options.messageName && options.messagesFolder)
    read.push_back({*options.messagesFolder / base::pathFromUtf8(*options.messageName),
                    "the saved message " + *options.messageName});
  const std::filesystem::path failed = base::pathFromUtf8(*options.failedFile);
  for (const auto& [file, what] : read) {
    if (base::sameFile(failed, file)) {
      throw CLI::ValidationError("--failed", text::escapeLineText(*options.failedFile) + " is " +
                                                 text::escapeLineText(what) +
                                                 ": the failed devices go to a file of their own");
    }
  }
}

}  // namespace

PacmdCommandLine parsePacmdOptions(const std::vector<std::string>& args, std::ostream& out,
                                   std::ostream& err, std::istream& in,
                                   const Environment& environment) {
  CLI::App app("", "pacmd");
  PacmdOptions options;
  Declared declared;
  declareOptions(app, options, declared);
  // The words after "--" never reach CLI11: pacmd adds them to the text itself, whatever they
  // look like, and refuses them after settings, which has no text.
  const auto wordsMark = std::find(args.begin(), args.end(), "--");
  try {
    checkCommandWord(args);
    checkNoEmptyAssignment(args.begin(), wordsMark);
    cli::parseInOrder(app, {args.begin(), wordsMark});
    const bool afterMark = wordsMark != args.end() && std::next(wordsMark) != args.end();
    addWordsAfterMark(declared, wordsMark, args.end(), declared.words);
    const RunOptionValues run = readRunOptionValues(app, declared.run);
    options.timeoutSeconds = run.timeoutSeconds;
    options.parallel = run.parallel;
    options.groupsFolder = options.system ? fleet::machineGroupsFolder(environment)
                                          : fleet::groupsFolder(environment);
    options.messagesFolder = fleet::messagesFolder(options.groupsFolder);
    if (declared.groups->parsed()) {
      options.command = PacmdOptions::Command::Groups;
    } else if (declared.messages->parsed()) {
      options.command = PacmdOptions::Command::Messages;
    } else {
      // The text before the hosts: when both would read standard input, it says so before either
      // does.
      readCommand(declared, afterMark, in, options);
      readRunOptions(app, declared, options);
      options.hosts = gatherHosts(app, declared, in, environment, options.groupsFolder);
      const std::optional<std::string> fromEnvironment =
          environment ? environment("PACMD_HOST") : std::nullopt;
      options.fromList =
          !declared.hostsFiles.empty() || !declared.groupNames.empty() ||
          declared.hostArgs.size() > 1 ||
          (declared.hostArgs.empty() && fromEnvironment && fromEnvironment->rfind('@', 0) == 0);
      if (declared.messageName) readMessageOption(declared, options);
      const bool textFromInput = options.command == PacmdOptions::Command::Speak &&
                                 declared.words.size() == 1 && declared.words[0] == "-" &&
                                 !afterMark;
      options.inputRead =
          textFromInput || std::find(declared.hostsFiles.begin(), declared.hostsFiles.end(),
                                     "-") != declared.hostsFiles.end();
      readLog(declared, environment, options);
      options.groups = groupsGiven(declared, environment);
      checkFailedFile(declared, environment, options);
    }
  } catch (const CLI::CallForHelp&) {
    // A command's own help after "speak --help" or "settings --help", else the whole help.
    const CLI::App* about = declared.speak->parsed()      ? declared.speak
                            : declared.settings->parsed() ? declared.settings
                            : declared.check->parsed()    ? declared.check
                                                          : &app;
    out << app.get_formatter()->make_help(about, "pacmd", CLI::AppFormatMode::All);
    return {std::nullopt, ExitStatus::Success};
  } catch (const CLI::CallForVersion& version) {
    out << version.what() << '\n';
    return {std::nullopt, ExitStatus::Success};
  } catch (const CLI::ParseError& error) {
    err << error.what() << '\n' << kShortUsage;
    return {std::nullopt, ExitStatus::Usage};
  }
  return {std::move(options), ExitStatus::Success};
}

}  // namespace pa::pacmd
