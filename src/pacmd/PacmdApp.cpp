#include "pacmd/PacmdApp.h"

#include <algorithm>
#include <optional>
#include <sstream>

#include "fleet/CommandLog.h"
#include "fleet/CommandRecord.h"
#include "fleet/DeviceCommand.h"
#include "fleet/DeviceText.h"
#include "fleet/FleetRun.h"
#include "fleet/Groups.h"
#include "fleet/NameLookups.h"
#include "fleet/SameDevice.h"
#include "pacmd/FleetOutput.h"
#include "pacmd/PacmdOptions.h"
#include "pacmd/ProgressLine.h"
#include "text/AsciiText.h"
#include "text/Windows1252.h"

namespace pa::pacmd {
namespace {

using fleet::escapeDeviceText;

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

// pacmd groups: each group in the folder with its number of devices, by name; a group that
// cannot be read says why.
ExitStatus listGroups(const PacmdOptions& options, std::ostream& out, std::ostream& err) {
  if (!options.groupsFolder) {
    err << "pacmd groups: no folder for groups (HOME or XDG_CONFIG_HOME is not set)\n";
    return ExitStatus::Usage;
  }
  std::vector<std::string> names;
  try {
    names = fleet::groupNames(*options.groupsFolder);
  } catch (const fleet::HostListError& failure) {
    err << "pacmd groups: " << fleet::escapeLineText(failure.what()) << '\n';
    return ExitStatus::Failed;
  }
  if (names.empty()) {
    out << "No groups in " << fleet::escapeLineText(fleet::utf8FromPath(*options.groupsFolder))
        << '\n';
    return ExitStatus::Success;
  }
  ExitStatus status = ExitStatus::Success;
  for (const std::string& name : names) {
    const std::string shown = fleet::escapeLineText(name);
    try {
      const std::size_t count =
          fleet::readGroup(name, options.groupsFolder, "pacmd groups").size();
      out << shown << ": " << count << (count == 1 ? " device\n" : " devices\n");
    } catch (const fleet::HostListError& failure) {
      err << shown << ": " << fleet::escapeLineText(failure.what()) << '\n';
      status = ExitStatus::Failed;
    }
  }
  return status;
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
    *log << "pacmd: " << devices << " devices, at most " << std::min(choice.parallel, devices)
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
  fleet::Command command;
  http::HttpSettings settings;
  const PacmdContext& context;
  fleet::SentCommand sent;
  fleet::CommandLog* log = nullptr;  // when the commands are recorded
  // Opens every device's connections: the context's, else one for the whole run
  // (fleet::sharedConnector, made once the run knows how many devices go at once).
  std::shared_ptr<net::Connector> connector = {};
};

// The command the options give.
fleet::Command commandOf(const PacmdOptions& options) {
  fleet::Command command;
  command.kind = options.command == PacmdOptions::Command::Settings ? fleet::Command::Kind::Settings
                                                                     : fleet::Command::Kind::Speak;
  command.text = options.text;
  command.phone = options.phone;
  command.delay = options.delay;
  return command;
}

// One device: the outcome as pacmd has always printed it.
ExitStatus runOne(const Run& run, std::ostream& out, std::ostream& err) {
  const HostEntry& device = run.options.hosts.front();
  DeviceOutcome outcome =
      fleet::commandOn(device.address, run.command, run.settings,
                       run.connector ? run.connector : fleet::sharedConnector(),
                       run.options.verbose ? &err : nullptr);
  if (outcome.outOfMemory) fleet::explainOutOfMemory(outcome);
  if (run.log) run.log->record(device, outcome);
  if (outcome.kind != DeviceOutcome::Kind::Sent) {
    err << outcome.shown << '\n';
  } else if (!run.options.quiet) {
    out << outcome.shown << '\n';
  }
  return exitStatusOf({outcome});
}

// Many devices, or JSON: every device on a channel of its own, at most --parallel at once, each
// recorded as it ends, then one line (or one JSON object) per device in the order given, and how
// many failed. Wire logs are kept per device and printed in that order too.
ExitStatus runMany(const Run& run, std::ostream& out, std::ostream& err) {
  const PacmdOptions& options = run.options;
  const std::vector<HostEntry>& hosts = options.hosts;
  std::vector<DeviceOutcome> outcomes(hosts.size());
  ProgressLine progress(err, run.context.errIsTerminal, hosts.size());
  fleet::RunSettings settings;
  settings.http = run.settings;
  settings.parallel = chooseParallel(options, hosts.size(), options.verbose ? &err : nullptr);
  // Lookups that outlive their devices count against the same open files: no more at once than
  // devices.
  settings.connector = run.connector ? run.connector : fleet::sharedConnector(settings.parallel);
  settings.keepWireLogs = options.verbose;
  const std::size_t parallel = settings.parallel;
  // Each device's own slot: the fibers never write the same one.
  const fleet::RunReport report =
      fleet::sendToAll(hosts, run.command, settings, [&](std::size_t i, DeviceOutcome outcome) {
        // Neither the record nor the count waits for a file or the terminal: both are handed to
        // threads of their own.
        outcomes[i] = std::move(outcome);
        // Out of memory before the outcome could be told: recorded once the run is over.
        if (run.log && !outcomes[i].outOfMemory) run.log->record(hosts[i], outcomes[i]);
        progress.oneDone();
      });
  const std::size_t atOnce = report.atOnce;
  progress.finish();
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    if (!outcomes[i].outOfMemory) continue;
    fleet::explainOutOfMemory(outcomes[i]);
    if (run.log) run.log->record(hosts[i], outcomes[i]);
  }
  if (options.verbose && atOnce < std::min(parallel, hosts.size())) {
    err << "pacmd: the system gave only enough threads and memory for " << atOnce
        << " devices at once; the devices ran at most " << report.mostAtOnce << " at once\n";
  }
  for (std::size_t i = 0; options.verbose && i < hosts.size(); ++i) {
    err << "== " << escapeDeviceText(text::utf8ToWindows1252(hosts[i].label())) << '\n'
        << outcomes[i].wireLog;
  }
  out << (options.json ? fleet::fleetJson(hosts, run.sent, outcomes, options.quiet)
                       : fleetLines(hosts, outcomes, options.quiet));
  const ExitStatus status = exitStatusOf(outcomes);
  if (hosts.size() > 1 && !(options.quiet && status == ExitStatus::Success)) {
    err << failureSummary(outcomes) << '\n';
  }
  return status;
}

// The command to every device, recorded in the log when there is one. A log that cannot be opened
// stops the run before anything is sent.
ExitStatus runCommand(const PacmdOptions& options, std::ostream& out, std::ostream& err,
                      const PacmdContext& context) {
  const fleet::Command command = commandOf(options);
  Run run{options, command, {}, context, fleet::sentCommand(command)};
  run.connector = context.connector;
  if (options.timeoutSeconds) {
    fleet::setTimeLimits(run.settings, std::chrono::seconds(*options.timeoutSeconds));
  }
  std::optional<fleet::CommandLog> log;
  if (options.logFile) {
    try {
      // A lock another program holds on the record is waited for as long as a command may take.
      log.emplace(*options.logFile, run.sent, context.user ? context.user() : "",
                  context.machine ? context.machine() : "",
                  std::chrono::duration_cast<std::chrono::milliseconds>(run.settings.commandTimeout));
    } catch (const fleet::AppendFileError& error) {
      err << options.logSource << ": cannot append to " << *options.logFile << ": " << error.what()
          << '\n';
      return ExitStatus::Usage;
    }
    run.log = &*log;
  }
  const ExitStatus status =
      options.hosts.size() == 1 && !options.json ? runOne(run, out, err) : runMany(run, out, err);
  if (log) {
    const fleet::CommandLog::Summary written = log->finish();
    if (written.failure) {
      err << options.logSource << ": could not write to " << *options.logFile << ": "
          << *written.failure << "; " << written.lost << " of " << written.records
          << (written.records == 1 ? " record was" : " records were") << " not written\n";
      return ExitStatus::OutputLost;
    }
  }
  return status;
}

// What the command line asks for: the list of groups, or the command to each device once, after
// the question before a command to many devices on a terminal.
ExitStatus runParsed(PacmdOptions& options, std::istream& in, std::ostream& out,
                     std::ostream& err, const PacmdContext& context) {
  if (options.command == PacmdOptions::Command::Groups) return listGroups(options, out, err);

  fleet::MergedDevices merged = fleet::mergeSameDevices(std::move(options.hosts));
  if (!options.quiet) {
    for (const std::string& note : merged.notes) err << note << '\n';
  }
  options.hosts = std::move(merged.devices);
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
