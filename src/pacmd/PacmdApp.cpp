#include "pacmd/PacmdApp.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>

#include "fleet/devices/GroupReader.h"
#include "fleet/devices/Groups.h"
#include "fleet/devices/SameDevice.h"
#include "fleet/messages/MessageCommands.h"
#include "fleet/messages/MessageText.h"
#include "fleet/messages/Messages.h"
#include "fleet/record/CommandLog.h"
#include "fleet/record/RecordedRounds.h"
#include "fleet/record/RecordPlace.h"
#include "fleet/record/CommandRecord.h"
#include "fleet/run/DeviceCommand.h"
#include "fleet/run/Duration.h"
#include "fleet/run/FailedDevices.h"
#include "fleet/run/FleetRun.h"
#include "fleet/run/NameLookups.h"
#include "pacmd/FleetOutput.h"
#include "pacmd/HistoryCommand.h"
#include "pacmd/HeldBells.h"
#include "pacmd/PacmdOptions.h"
#include "pacmd/ProgressLine.h"
#include "pacmd/ScheduleCommand.h"
#include "schedule/Notifier.h"
#include "text/AsciiText.h"
#include "text/DisplayText.h"
#include "text/Windows1252.h"

namespace pa::pacmd {
namespace {

using text::escapeDeviceText;

// What the command sends, as the question before a broadcast shows it.
std::string commandSummary(const PacmdOptions& options) {
  if (options.command == PacmdOptions::Command::Settings)
    return "settings: phone \"" + options.phone + "\", delay " + std::to_string(options.delay);
  return "speak \"" + options.text + "\"";
}

// The question before a command to many devices.
std::string question(const PacmdOptions& options) {
  return "Send " + escapeDeviceText(text::utf8ToWindows1252(commandSummary(options))) + " to " +
         std::to_string(options.hosts.size()) + " devices? [y/N] ";
}

// Only "y" or "yes" (any case) sends.
bool isYes(const std::string& answer) {
  const std::string_view word = text::trimBlanks(answer);
  return text::equalsIgnoringCase(word, "y") || text::equalsIgnoringCase(word, "yes");
}

// Asks whether the command is to go to every device: on err, reading the answer from in; or, when
// in was read for the text or the hosts, on the terminal itself. Never takes the end of in for an
// answer it cannot give: when no terminal can be asked, says so on err.
bool confirmed(const PacmdOptions& options, std::istream& in, std::ostream& err,
               const PacmdContext& context) {
  if (options.inputRead) {
    const std::optional<std::string> answer =
        context.askOnTerminal ? context.askOnTerminal(question(options)) : std::nullopt;
    if (answer) return isYes(*answer);
    err << "pacmd: cannot ask whether to send to " << options.hosts.size()
        << " devices: standard input was read for the command, and no terminal can be opened "
           "to ask on; -y (--yes) sends without asking\n";
    return false;
  }
  err << question(options) << std::flush;
  std::string answer;
  if (!std::getline(in, answer)) {
    err << '\n';
    return false;
  }
  return isYes(answer);
}

// How a group's devices count: those of the groups it includes too, the same device once.
std::size_t groupSize(fleet::GroupReader& reader, const std::string& name) {
  return fleet::mergeSameDevices(reader.devices(name, "pacmd groups")).devices.size();
}

// The groups that name includes, one a line under it, each indented two blanks more than the
// group that includes it. A group shown once already in this tree is not opened again, so that
// groups included by many groups do not repeat their whole trees.
void printIncludes(fleet::GroupReader& reader, const std::string& name, std::size_t depth,
                   std::vector<std::string>& shownBefore, std::ostream& out) {
  for (const std::string& group : reader.includes(name, "pacmd groups")) {
    const std::size_t count = groupSize(reader, group);
    out << std::string(2 * depth, ' ') << '@' << text::escapeLineText(group) << ": "
        << devicesText(count);
    if (std::find(shownBefore.begin(), shownBefore.end(), group) != shownBefore.end()) {
      out << " (as above)\n";
      continue;
    }
    out << '\n';
    shownBefore.push_back(group);
    printIncludes(reader, group, depth + 1, shownBefore, out);
  }
}

// pacmd groups: each group in the folder with its number of devices (the same device counted
// once, with the groups it includes), by name, and with --tree the groups each one includes under
// it; a group that cannot be read says why. An empty folder says how to make a group.
ExitStatus listGroups(const PacmdOptions& options, std::ostream& out, std::ostream& err) {
  if (!options.groupsFolder) {
    err << "pacmd groups: no folder for groups (HOME or XDG_CONFIG_HOME is not set)\n";
    return ExitStatus::Usage;
  }
  std::vector<std::string> names;
  try {
    names = fleet::groupNames(*options.groupsFolder);
  } catch (const fleet::HostListError& failure) {
    err << "pacmd groups: " << text::escapeLineText(failure.what()) << '\n';
    return ExitStatus::Failed;
  }
  if (names.empty()) {
    out << "No groups in " << text::escapeLineText(base::utf8FromPath(*options.groupsFolder))
        << "\nTo make one, put a file there named after the group, with one device a line: "
           "\"NAME = ADDRESS\" or the address alone. A line \"@GROUP\" includes another group. "
           "(pacampus makes them too: New group.)\n";
    return ExitStatus::Success;
  }
  // Whose groups these are goes beside the list, which scripts read line by line.
  err << "Groups in " << text::escapeLineText(base::utf8FromPath(*options.groupsFolder)) << ":\n";
  ExitStatus status = ExitStatus::Success;
  fleet::GroupReader reader(*options.groupsFolder);
  for (const std::string& name : names) {
    const std::string shown = text::escapeLineText(name);
    try {
      const std::size_t count = groupSize(reader, name);
      out << shown << ": " << devicesText(count) << '\n';
      std::vector<std::string> shownBefore{name};
      if (options.tree) printIncludes(reader, name, 1, shownBefore, out);
    } catch (const fleet::HostListError& failure) {
      err << shown << ": " << text::escapeLineText(failure.what()) << '\n';
      status = ExitStatus::Failed;
    }
  }
  return status;
}

// A single --host (without --json) gets its outcome as pacmd has always printed it, alone on its
// channel; devices from a list get a line each.
bool bareOutput(const PacmdOptions& options) {
  return options.hosts.size() == 1 && !options.fromList && !options.json;
}

// --parallel N, or else as many as the open-file limit allows once raised, up to the ceiling. Says
// what was chosen on log when it is given.
std::size_t chooseParallel(const PacmdOptions& options, std::size_t devices, std::ostream* log) {
  const bool lookups = std::any_of(options.hosts.begin(), options.hosts.end(),
                                   [](const HostEntry& host) { return fleet::needsLookup(host.address); });
  const fleet::ParallelChoice choice = fleet::chooseParallel(
      options.parallel ? std::optional<std::size_t>(static_cast<std::size_t>(*options.parallel))
                       : std::nullopt,
      lookups);
  if (log) {
    *log << "pacmd: " << devicesText(devices) << ", at most " << std::min(choice.parallel, devices)
         << " at once ("
         << (options.parallel ? "--parallel " + std::to_string(*options.parallel)
                              : "default: up to " + std::to_string(fleet::kParallelCeiling))
         << ", within the open-file limit of " << choice.openFiles << ")\n";
  }
  return choice.parallel;
}

// What one run holds for every device.
struct Run {
  const PacmdOptions& options;
  device::Command command;
  http::HttpSettings settings;
  const PacmdContext& context;
  device::SentCommand sent;
  fleet::CommandLog* log = nullptr;  // when the commands are recorded
  net::StopSignal* stop = nullptr;  // the operator's stop
  std::size_t parallel = 1;  // devices at once, chosen once for every round
  // Opens every device's connections: the context's, else one for the whole run
  // (fleet::sharedConnector, lookups bounded by the devices that go at once).
  std::shared_ptr<net::Connector> connector = {};
};

// The command the options give.
device::Command commandOf(const PacmdOptions& options) {
  device::Command command;
  command.kind = options.command == PacmdOptions::Command::Settings ? device::Command::Kind::Settings
                                                                     : device::Command::Kind::Speak;
  command.text = options.text;
  command.phone = options.phone;
  command.delay = options.delay;
  return command;
}

// The exit status of two rounds together: the worse of the two.
ExitStatus worse(ExitStatus a, ExitStatus b) { return exitCode(a) >= exitCode(b) ? a : b; }

// "Round 2 of 5 at 09:05:00", with a note when it starts late.
std::string roundHeader(const PacmdOptions& options, const fleet::Round& round) {
  std::string header = "Round " + std::to_string(round.number);
  if (options.repeat) header += " of " + std::to_string(*options.repeat);
  header += " at " + fleet::localTimeOfDay(round.startedAt);
  if (round.overran) {
    header += " (late: the round before ran past " + fleet::formatDuration(options.every) +
              ", so this one started at once)";
  }
  return header + '\n';
}

// What one round (a run without rounds is one) prints once its devices have ended. A single
// --host gets the outcome as pacmd has always printed it; devices from a list get one line (or
// one JSON object) each in the order given, and how many failed. Wire logs are kept per device
// and printed in that order too.
ExitStatus printRound(const Run& run, const std::optional<fleet::Round>& round,
                      const std::vector<DeviceOutcome>& outcomes, const fleet::RunReport& report,
                      std::ostream& out, std::ostream& err) {
  const PacmdOptions& options = run.options;
  const std::vector<HostEntry>& hosts = options.hosts;
  const bool bare = bareOutput(options);
  if (options.verbose && !bare && report.atOnce < std::min(run.parallel, hosts.size())) {
    err << "pacmd: the system gave only enough threads and memory for " << report.atOnce
        << " devices at once; the devices ran at most " << report.mostAtOnce << " at once\n";
  }
  const ExitStatus status = exitStatusOf(outcomes);
  if (bare) {
    const DeviceOutcome& outcome = outcomes.front();
    err << outcome.wireLog;
    if (round && !(options.quiet && status == ExitStatus::Success))
      out << roundHeader(options, *round);
    if (outcome.kind != DeviceOutcome::Kind::Sent) {
      out.flush();
      err << outcome.shown << '\n';
    } else if (!options.quiet) {
      out << outcome.shown << '\n';
    }
    return status;
  }
  for (std::size_t i = 0; options.verbose && i < hosts.size(); ++i) {
    err << "== " << text::escapeLineText(hosts[i].label()) << '\n'
        << outcomes[i].wireLog;
  }
  if (options.json) {
    out << fleet::fleetJson(hosts, run.sent, outcomes, options.quiet);
  } else {
    const std::string lines = fleetLines(hosts, outcomes, options.quiet);
    if (round && !(options.quiet && lines.empty())) out << roundHeader(options, *round);
    out << lines;
  }
  if ((hosts.size() > 1 || options.fromList) && !(options.quiet && status == ExitStatus::Success)) {
    out.flush();
    err << failureSummary(outcomes) << '\n';
  }
  return status;
}

// --notify: the program told about a round that some devices did not take (not after a stop: the
// operator is there). What becomes of it is said on err; it never changes the exit status.
void notifyRound(const Run& run, const std::optional<fleet::Round>& round,
                 const std::vector<DeviceOutcome>& outcomes,
                 std::chrono::system_clock::time_point started, std::ostream& err) {
  const PacmdOptions& options = run.options;
  if (!options.notify || run.stop->stopped()) return;
  schedule::NotifySummary summary;
  summary.kind = "command";
  summary.event = commandSummary(options);
  summary.due = fleet::utcTimestamp(round ? round->startedAt : started);
  if (round && (options.repeats())) summary.round = static_cast<int>(round->number);
  summary.outcome = "sent";
  summary.devices = outcomes.size();
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const DeviceOutcome& outcome = outcomes[i];
    if (outcome.kind == DeviceOutcome::Kind::Sent) {
      ++summary.sent;
      continue;
    }
    ++(outcome.kind == DeviceOutcome::Kind::Refused ? summary.refused : summary.failed);
    if (summary.failedDevices.size() == schedule::kNotifiedDevices) {
      ++summary.notListed;
      continue;
    }
    const HostEntry& device = options.hosts[i];
    summary.failedDevices.push_back({device.name, device.shownAddress(),
                                     fleet::recordedOutcome(outcome), outcome.status,
                                     outcome.message});
  }
  if (summary.refused + summary.failed == 0) return;
  summary.message = failureSummary(outcomes);
  summary.user = run.context.user ? run.context.user() : "";
  summary.machine = run.context.machine ? run.context.machine() : "";
  const schedule::NotifyOutcome notified = schedule::runNotify(*options.notify, summary);
  if (!notified.ok || !options.quiet)
    err << "pacmd: " << text::escapeLineText(notified.message) << '\n';
}

// The command to every device, at most --parallel at once, each on a channel of its own and
// recorded as it ends (fleet::sendInRounds): once, or in the rounds of --repeat or
// --until-stopped, each round a block of its own. A saved message's {time} and {date} are those
// of each round's start; its refusals were checked before anything was sent. The exit status is
// the worst of the rounds; outcomes ends as the last round's, and lastRound as that round.
ExitStatus sendRounds(const Run& run, std::vector<DeviceOutcome>& outcomes,
                      std::optional<fleet::Round>& lastRound, std::ostream& out, std::ostream& err) {
  const PacmdOptions& options = run.options;
  const std::vector<HostEntry>& hosts = options.hosts;
  fleet::RunSettings settings;
  settings.http = run.settings;
  settings.parallel = run.parallel;
  settings.connector = run.connector;
  settings.keepWireLogs = options.verbose;
  settings.retries = options.retries;
  settings.stop = run.stop;
  settings.clock = run.context.clock;
  fleet::RoundsPlan plan;
  if (options.repeats()) {
    plan.every = options.every;
    plan.count = options.repeat;
  }
  fleet::RoundCommands commands;
  if (options.messageName) {
    commands = [&run](fleet::Clock::WallTime startedAt) {
      return fleet::messageCommands(run.command, run.options.messageText, run.options.hosts,
                                    fleet::localClockValues(startedAt));
    };
  }
  // Neither the record nor the count waits for a file or the terminal: both are handed to threads
  // of their own.
  std::optional<ProgressLine> progress;
  ExitStatus status = ExitStatus::Success;
  fleet::RoundReports reports;
  reports.started = [&](const std::optional<fleet::Round>&) {
    outcomes.assign(hosts.size(), DeviceOutcome{});
    progress.emplace(err, run.context.errIsTerminal && !bareOutput(options), hosts.size());
  };
  // Each device's own slot: the fibers never write the same one.
  reports.outcome = [&](std::size_t i, DeviceOutcome outcome) {
    outcomes[i] = std::move(outcome);
    progress->oneDone();
  };
  const auto started = std::chrono::system_clock::now();
  reports.ended = [&](const std::optional<fleet::Round>& round, const fleet::RunReport& report) {
    progress->finish();
    lastRound = round;
    status = worse(status, printRound(run, round, outcomes, report, out, err));
    if (round) out.flush();
    notifyRound(run, round, outcomes, started, err);
  };
  fleet::sendInRounds(hosts, run.command, settings, plan, run.log, commands, reports);
  return status;
}

// Which command (and round) the list of the failed comes from, for its first line:
// speak "Fire drill", round 3 of 5, started 2026-05-04T09:10:00Z.
std::string failedAbout(const PacmdOptions& options, const std::optional<fleet::Round>& round,
                        std::chrono::system_clock::time_point started) {
  std::string about = options.messageName && options.command == PacmdOptions::Command::Speak
                          ? "speak the message \"" + *options.messageName + "\""
                          : commandSummary(options);
  if (round) {
    about += ", round " + std::to_string(round->number);
    if (options.repeat) about += " of " + std::to_string(*options.repeat);
    started = round->startedAt;
  }
  return about + ", started " + fleet::utcTimestamp(started);
}

// What every record line of the command adds: the saved message's name and the groups.
fleet::RecordLine commandFields(const PacmdOptions& options) {
  fleet::RecordLine fields;
  if (options.messageName) fields.set("messageName", *options.messageName);
  if (!options.groups.empty()) {
    std::string groups;
    for (const std::string& group : options.groups) groups += (groups.empty() ? "" : ", ") + group;
    fields.set("group", groups);
  }
  return fields;
}

// The command to every device, once or in rounds, recorded in the log when there is one. A log or
// a --failed file that cannot be opened stops the run before anything is sent; the --failed file
// is written beside its place and renamed over it once the run is over, so that a run stopped
// before it sends leaves the old list as it was.
ExitStatus runCommand(const PacmdOptions& options, std::ostream& out, std::ostream& err,
                      const PacmdContext& context) {
  const device::Command command = commandOf(options);
  Run run{options, command, {}, context, device::sentCommand(command)};
  if (options.timeoutSeconds) {
    fleet::setTimeLimits(run.settings, std::chrono::seconds(*options.timeoutSeconds));
  }
  std::optional<base::ReplacementFile> failedFile;
  if (options.failedFile) {
    // The addresses go in as given, so that --hosts can use the file; one that holds a password
    // keeps the file to its owner.
    const bool passwords =
        std::any_of(options.hosts.begin(), options.hosts.end(),
                    [](const HostEntry& host) { return host.shownAddress() != host.address; });
    try {
      failedFile.emplace(base::pathFromUtf8(*options.failedFile), passwords);
    } catch (const base::FileWriteError& error) {
      err << "--failed: cannot write " << text::escapeLineText(*options.failedFile) << ": "
          << error.what() << '\n';
      return ExitStatus::Usage;
    }
  }
  std::optional<fleet::CommandLog> log;
  if (options.logFile) {
    if (options.logIsDefault) fleet::makeRecordFolder(base::pathFromUtf8(*options.logFile));
    try {
      // A lock another program holds on the record is waited for as long as a command may take.
      log.emplace(*options.logFile, run.sent,
                  fleet::RecordSource{context.user ? context.user() : "",
                                      context.machine ? context.machine() : ""},
                  std::chrono::duration_cast<std::chrono::milliseconds>(run.settings.commandTimeout),
                  commandFields(options));
    } catch (const base::AppendFileError& error) {
      err << options.logSource << ": cannot append to " << *options.logFile << ": " << error.what()
          << (options.logIsDefault ? " (--log FILE records elsewhere, --no-log not at all)" : "")
          << '\n';
      return ExitStatus::Usage;
    }
    run.log = &*log;
  }
  run.parallel = bareOutput(options) ? 1
                                     : chooseParallel(options, options.hosts.size(),
                                                      options.verbose ? &err : nullptr);
  // Lookups that outlive their devices count against the same open files: no more at once than
  // devices go at once.
  run.connector = context.connector ? context.connector : fleet::sharedConnector(run.parallel);
  const std::shared_ptr<net::StopSignal> stop =
      context.stop ? context.stop : std::make_shared<net::StopSignal>();
  run.stop = stop.get();
  const std::shared_ptr<void> watch =
      context.watchInterrupts ? context.watchInterrupts() : nullptr;
  // Held from before the first round until the last has ended, however the command ends.
  std::optional<HeldBells> heldBells;
  if (options.holdBells) heldBells.emplace(context, options.quiet, err);
  std::vector<DeviceOutcome> outcomes;
  std::optional<fleet::Round> lastRound;
  const auto started = std::chrono::system_clock::now();
  ExitStatus status = sendRounds(run, outcomes, lastRound, out, err);
  heldBells.reset();
  if (failedFile) {
    try {
      failedFile->commit(fleet::failedDevicesList(options.hosts, outcomes,
                                                  failedAbout(options, lastRound, started)));
    } catch (const base::FileWriteError& error) {
      err << "--failed: could not write " << text::escapeLineText(*options.failedFile) << ": "
          << error.what() << '\n';
      status = ExitStatus::OutputLost;
    }
  }
  if (log) {
    const fleet::CommandLog::Summary written = log->finish();
    if (written.failure) {
      err << options.logSource << ": could not write to " << *options.logFile << ": "
          << *written.failure << "; " << written.lost << " of " << written.records
          << (written.records == 1 ? " record was" : " records were") << " not written\n";
      return ExitStatus::OutputLost;
    }
  }
  if (stop->stopped() && status != ExitStatus::OutputLost) {
    err << "pacmd: interrupted\n";
    return ExitStatus::Interrupted;
  }
  return status;
}

// pacmd check: how each device answers a request for its root page (or, --connect-only, whether
// it takes a connection), on the same engine and within the same limits as a command, no command
// sent and nothing recorded; the lines of a command, exit 0 only when every device is up.
ExitStatus runCheck(const PacmdOptions& options, std::ostream& out, std::ostream& err,
                    const PacmdContext& context) {
  const std::vector<HostEntry>& hosts = options.hosts;
  const bool bare = bareOutput(options);
  fleet::RunSettings settings;
  if (options.timeoutSeconds) {
    fleet::setTimeLimits(settings.http, std::chrono::seconds(*options.timeoutSeconds));
  }
  settings.parallel =
      chooseParallel(options, hosts.size(), options.verbose && !bare ? &err : nullptr);
  settings.connector =
      context.connector ? context.connector : fleet::sharedConnector(settings.parallel);
  const std::shared_ptr<net::StopSignal> stop =
      context.stop ? context.stop : std::make_shared<net::StopSignal>();
  settings.stop = stop.get();
  settings.check = options.connectOnly ? fleet::CheckKind::ConnectOnly : fleet::CheckKind::RootPage;
  const std::shared_ptr<void> watch =
      context.watchInterrupts ? context.watchInterrupts() : nullptr;
  std::vector<fleet::Reachability> reaches(hosts.size());
  ProgressLine progress(err, context.errIsTerminal && !bare, hosts.size());
  fleet::checkAll(hosts, settings, [&](std::size_t i, fleet::Reachability reach) {
    reaches[i] = std::move(reach);
    progress.oneDone();
  });
  progress.finish();
  const bool allUp =
      std::all_of(reaches.begin(), reaches.end(), [](const auto& reach) { return reach.up(); });
  if (bare) {
    if (!allUp) {
      err << reachabilityText(reaches.front()) << '\n';
    } else if (!options.quiet) {
      out << reachabilityText(reaches.front()) << '\n';
    }
  } else {
    out << (options.json ? reachabilityJson(hosts, reaches, options.quiet)
                         : reachabilityLines(hosts, reaches, options.quiet));
    if (!(options.quiet && allUp)) {
      out.flush();
      err << downSummary(reaches) << '\n';
    }
  }
  if (stop->stopped()) {
    err << "pacmd: interrupted\n";
    return ExitStatus::Interrupted;
  }
  return allUp ? ExitStatus::Success : ExitStatus::Failed;
}

// pacmd messages: each saved message with its first line, by name.
ExitStatus listMessages(const PacmdOptions& options, std::ostream& out, std::ostream& err) {
  if (!options.messagesFolder) {
    err << "pacmd messages: no folder for messages (HOME or XDG_CONFIG_HOME is not set)\n";
    return ExitStatus::Usage;
  }
  std::vector<fleet::SavedMessage> messages;
  try {
    messages = fleet::listMessages(*options.messagesFolder);
  } catch (const fleet::MessageError& error) {
    err << "pacmd messages: " << text::escapeLineText(error.what()) << '\n';
    return ExitStatus::Usage;
  }
  if (messages.empty()) {
    out << "No messages in " << text::escapeLineText(base::utf8FromPath(*options.messagesFolder))
        << '\n';
    return ExitStatus::Success;
  }
  err << "Messages in " << text::escapeLineText(base::utf8FromPath(*options.messagesFolder))
      << ":\n";
  for (const fleet::SavedMessage& message : messages) {
    out << text::escapeLineText(message.name) << ": "
        << escapeDeviceText(text::utf8ToWindows1252(message.firstLine)) << '\n';
  }
  return ExitStatus::Success;
}

// What the command line asks for: a list (groups, messages), a check, or the command to each
// device, after the question before a command to many devices on a terminal.
ExitStatus runParsed(PacmdOptions& options, std::istream& in, std::ostream& out,
                     std::ostream& err, const PacmdContext& context) {
  if (options.command == PacmdOptions::Command::Groups) return listGroups(options, out, err);
  if (options.command == PacmdOptions::Command::Messages) return listMessages(options, out, err);

  fleet::MergedDevices merged = fleet::mergeSameDevices(std::move(options.hosts));
  if (!options.quiet) {
    for (const std::string& note : merged.notes) err << note << '\n';
  }
  options.hosts = std::move(merged.devices);
  if (options.command == PacmdOptions::Command::Check) return runCheck(options, out, err, context);
  if (options.hosts.size() > 1 && !options.yes && context.inIsTerminal && context.errIsTerminal &&
      !confirmed(options, in, err, context)) {
    err << "Nothing sent.\n";
    return ExitStatus::Declined;
  }
  return runCommand(options, out, err, context);
}

}  // namespace

ExitStatus runPacmd(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    const PacmdContext& context) {
  // Schedules and the history have command lines of their own.
  if (!args.empty() && (args[0] == "schedule" || args[0] == "history")) {
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    const ExitStatus status = args[0] == "schedule" ? runSchedule(rest, out, err, context)
                                                    : runHistory(rest, out, err, context);
    if (!out.flush()) {
      err << "pacmd: the results could not be written to standard output\n";
      return ExitStatus::OutputLost;
    }
    return status;
  }
  std::istringstream noInput;
  std::istream& in = context.in ? *context.in : noInput;
  PacmdCommandLine commandLine = parsePacmdOptions(args, out, err, in, context.environment);
  const ExitStatus status = commandLine.options
                                ? runParsed(*commandLine.options, in, out, err, context)
                                : commandLine.exitStatus;
  // Results that nobody can read are no success: say so where it may still be seen.
  if (!out.flush()) {
    err << "pacmd: the results could not be written to standard output\n";
    return ExitStatus::OutputLost;
  }
  return status;
}

}  // namespace pa::pacmd
