#include "pacmd/PacmdApp.h"

#include <algorithm>
#include <optional>
#include <sstream>

#include "device/PAcmdU.h"
#include "http/HttpError.h"
#include "http/ReplyReader.h"
#include "net/ExchangeError.h"
#include "net/TcpConnector.h"
#include "pacmd/CommandLog.h"
#include "pacmd/Console.h"
#include "pacmd/DeviceOutcome.h"
#include "pacmd/PacmdOptions.h"
#include "pacmd/ProgressLine.h"
#include "pacmd/SameDevice.h"
#include "pacmd/TerminalText.h"
#include "pacmd/WireLog.h"
#include "pacmd/WorkerPool.h"
#include "text/AsciiText.h"
#include "text/Windows1252.h"

namespace pa::pacmd {
namespace {

// --timeout S: the device may stay silent, and the whole command may take, S seconds, longer or
// shorter than the defaults; connecting never waits longer than its own default.
void setTimeLimits(http::HttpSettings& settings, std::chrono::seconds limit) {
  settings.connectTimeout = std::min<std::chrono::milliseconds>(settings.connectTimeout, limit);
  settings.idleTimeout = limit;
  settings.commandTimeout = limit;
}

// A status line is the device's own text, so it stands alone; one that is empty or not HTTP
// would not read as an answer, so it gets a word of context. show turns device text into what is
// printed.
template <typename Show>
std::string statusLineMessage(const std::string& statusLine, Show show) {
  if (statusLine.empty()) return "The device answered with an empty status line.";
  if (!text::startsWithIgnoringCase(statusLine, "HTTP/"))
    return "The device answered with a status line that is not HTTP: " + show(statusLine);
  return show(statusLine);
}

// Seconds as pacmd's options give them, milliseconds where a limit is not a whole second.
std::string durationText(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

// What pacmd adds to a failure's own message when a time limit ended it: which limit, and, once
// the request had gone out, that the device may have taken the command all the same (a device
// that speaks first and answers afterwards).
std::string timeLimitNote(const http::ExchangeFailure& failure,
                          const http::HttpSettings& settings) {
  std::string note;
  switch (failure.expired) {
    case http::ExpiredLimit::None:
      return note;
    case http::ExpiredLimit::Connect:
      note = "The connect limit (" + durationText(settings.connectTimeout) +
             ") ran out before the device took the connection.";
      break;
    case http::ExpiredLimit::Silence:
      note = "The silence limit (" + durationText(settings.idleTimeout) +
             ") ran out: the device sent nothing for that long.";
      break;
    case http::ExpiredLimit::Command:
      note = "The whole-command limit (" + durationText(settings.commandTimeout) + ") ran out.";
      break;
  }
  if (failure.phase == http::ExchangePhase::AwaitReply ||
      failure.phase == http::ExchangePhase::ReadReply) {
    note += " The request had gone out, so the device may have taken the command; check before "
            "sending it again.";
  }
  return "\n" + note;
}

// The device's answer as pacmd keeps it: whole up to kMaxKeptBody bytes, else cut there with a
// marker saying how much was left out, so that a run holds no more than that per device once the
// device's exchange has ended.
std::string keptBody(const std::string& body) {
  if (body.size() <= kMaxKeptBody) return body;
  return body.substr(0, kMaxKeptBody) + "[... " + std::to_string(body.size() - kMaxKeptBody) +
         " bytes left out]";
}

// Sends the command to one device on a channel of its own and tells how the device took it. The
// wire goes to wireOut when it is given. Throws nothing.
DeviceOutcome commandOn(const std::string& address, const PacmdOptions& options,
                        const http::HttpSettings& settings,
                        const std::shared_ptr<net::Connector>& connector, std::ostream* wireOut) {
  const auto start = std::chrono::steady_clock::now();
  DeviceOutcome outcome;
  outcome.started = std::chrono::system_clock::now();
  auto failed = [&outcome](std::string message, std::string shown) {
    outcome.kind = DeviceOutcome::Kind::Failed;
    outcome.message = std::move(message);
    outcome.shown = std::move(shown);
  };
  try {
    // Declared first so that it outlives the device whose tap writes to it; its last line is
    // printed when the command is over.
    std::optional<WireLog> wireLog;
    if (wireOut) wireLog.emplace(*wireOut);
    device::TPaCmdDevice device(connector, settings);
    if (wireLog) {
      device.SetWireTap([&wireLog](http::WireDirection direction, std::string_view bytes) {
        wireLog->onBytes(direction, bytes);
      });
    }
    const std::string host = text::utf8ToWindows1252(address);
    try {
      const bool sent =
          options.command == PacmdOptions::Command::Speak
              ? device.SendSpeakNow(host, text::utf8ToWindows1252(options.text))
              : device.SendSettings(host, text::utf8ToWindows1252(options.phone), options.delay);
      const device::CommandResult& result = device.LastResult();
      const std::string body = keptBody(result.body);
      outcome.status = result.status;
      outcome.body = text::windows1252ToUtf8(body);
      if (sent) {
        outcome.kind = DeviceOutcome::Kind::Sent;
        outcome.message = outcome.shown = "Command sent";
      } else if (result.stoppedAtRedirectLimit) {
        outcome.kind = DeviceOutcome::Kind::Refused;
        outcome.message = outcome.shown = "Command failed: too many redirects (" +
                                          std::to_string(settings.maxRedirects) + " in a row)";
      } else {
        outcome.kind = DeviceOutcome::Kind::Refused;
        outcome.message = "Command failed: " + outcome.body;
        outcome.shown = "Command failed: " + escapeDeviceText(body);
      }
    } catch (const http::StatusLineError& error) {
      if (const int status = http::parseStatusCode(error.message()); status != -1)
        outcome.status = status;
      outcome.phase = device.LastFailure().phase;
      failed(statusLineMessage(error.message(), text::windows1252ToUtf8),
             statusLineMessage(error.message(), escapeDeviceText));
    } catch (const ExchangeError& error) {
      const http::ExchangeFailure& failure = device.LastFailure();
      outcome.phase = failure.phase;
      if (failure.expired != http::ExpiredLimit::None) outcome.expired = failure.expired;
      const std::string note = timeLimitNote(failure, settings);
      // Other messages are the client's own, but they may quote the device (a Location, say).
      failed(text::windows1252ToUtf8(error.message()) + note,
             escapeDeviceText(error.message()) + note);
    }
  } catch (const std::exception& error) {
    failed(error.what(), escapeDeviceText(error.what()));
  }
  outcome.milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
  return outcome;
}

// A device's wire log as a run keeps it until it is printed: whole up to kMaxKeptLog bytes.
constexpr std::size_t kMaxKeptLog = 1024 * 1024;
std::string keptLog(std::string log) {
  if (log.size() <= kMaxKeptLog) return log;
  const std::size_t leftOut = log.size() - kMaxKeptLog;
  log.resize(kMaxKeptLog);
  return log + "\n[... " + std::to_string(leftOut) + " bytes of the log left out]\n";
}

// What the command sends, as the question before a broadcast shows it.
std::string commandSummary(const PacmdOptions& options) {
  if (options.command == PacmdOptions::Command::Settings)
    return "settings: phone \"" + options.phone + "\", delay " + std::to_string(options.delay);
  return "speak \"" + options.text + "\"";
}

// Asks on err whether the command is to go to every device; only "y" or "yes" (any case) sends.
bool confirmed(const PacmdOptions& options, std::istream& in, std::ostream& err) {
  err << "Send " << escapeDeviceText(text::utf8ToWindows1252(commandSummary(options))) << " to "
      << options.hosts.size() << " devices? [y/N] " << std::flush;
  std::string answer;
  if (!std::getline(in, answer)) {
    err << '\n';
    return false;
  }
  const std::string_view word = text::trimBlanks(answer);
  return text::equalsIgnoringCase(word, "y") || text::equalsIgnoringCase(word, "yes");
}

// pacmd groups: each group in the folder with its number of devices, by name; a group that
// cannot be read says why.
ExitStatus listGroups(const PacmdOptions& options, std::ostream& out, std::ostream& err) {
  if (!options.groupsFolder) {
    err << "pacmd groups: no folder for groups (HOME or XDG_CONFIG_HOME is not set)\n";
    return ExitStatus::Usage;
  }
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(*options.groupsFolder, error), end;
       !error && entry != end; entry.increment(error)) {
    if (!entry->is_directory(error)) names.push_back(utf8FromPath(entry->path().filename()));
  }
  std::sort(names.begin(), names.end());
  if (names.empty()) {
    out << "No groups in " << utf8FromPath(*options.groupsFolder) << '\n';
    return ExitStatus::Success;
  }
  ExitStatus status = ExitStatus::Success;
  for (const std::string& name : names) {
    const std::string shown = escapeDeviceText(text::utf8ToWindows1252(name));
    try {
      const std::size_t count = readGroup(name, options.groupsFolder, "pacmd groups").size();
      out << shown << ": " << count << (count == 1 ? " device\n" : " devices\n");
    } catch (const HostListError& failure) {
      err << shown << ": " << escapeDeviceText(text::utf8ToWindows1252(failure.what())) << '\n';
      status = ExitStatus::Failed;
    }
  }
  return status;
}

// Devices at once within the open-file limit: a few files stay for the process itself, and each
// device may hold a second socket for a moment (a name lookup, a redirect to another host).
std::size_t parallelWithin(std::size_t wanted, std::size_t openFiles) {
  constexpr std::size_t kKept = 32;
  const std::size_t room = openFiles > kKept ? (openFiles - kKept) / 2 : 1;
  return std::clamp<std::size_t>(wanted, 1, std::max<std::size_t>(room, 1));
}

// --parallel N, or else as many as the open-file limit allows once raised, up to the ceiling. Says
// what was chosen on log when it is given.
std::size_t chooseParallel(const PacmdOptions& options, std::size_t devices, std::ostream* log) {
  const std::size_t openFiles = raiseOpenFileLimit();
  const std::size_t wanted = options.parallel ? static_cast<std::size_t>(*options.parallel)
                                              : static_cast<std::size_t>(kParallelCeiling);
  const std::size_t parallel = parallelWithin(wanted, openFiles);
  if (log) {
    *log << "pacmd: " << devices << " devices, at most " << std::min(parallel, devices)
         << " at once ("
         << (options.parallel ? "--parallel " + std::to_string(*options.parallel)
                              : "default: up to " + std::to_string(kParallelCeiling))
         << ", within the open-file limit of " << openFiles << ")\n";
  }
  return parallel;
}

// What one run holds for every device.
struct Run {
  const PacmdOptions& options;
  http::HttpSettings settings;
  const PacmdContext& context;
  SentCommand sent;
  CommandLog* log = nullptr;  // when the commands are recorded
  // Opens every device's connections: one for the whole run, so that it needs one wake signal
  // rather than one per device.
  std::shared_ptr<net::Connector> connector = {};
};

// The command as it goes to every device, in UTF-8: characters the code page lacks read "?".
SentCommand sentCommand(const PacmdOptions& options) {
  auto asSent = [](const std::string& utf8) {
    return text::windows1252ToUtf8(text::utf8ToWindows1252(utf8));
  };
  if (options.command == PacmdOptions::Command::Settings) {
    return {"settings", "", asSent(options.phone), options.delay};
  }
  return {"speak", asSent(options.text), "", 0};
}

// One device: the outcome as pacmd has always printed it.
ExitStatus runOne(const Run& run, std::ostream& out, std::ostream& err) {
  const HostEntry& device = run.options.hosts.front();
  const DeviceOutcome outcome = commandOn(device.address, run.options, run.settings, run.connector,
                                          run.options.verbose ? &err : nullptr);
  if (run.log) run.log->record(device, outcome);
  if (outcome.kind != DeviceOutcome::Kind::Sent) {
    err << outcome.shown << '\n';
  } else if (!run.options.quiet) {
    out << outcome.shown << '\n';
  }
  return exitStatusOf({outcome});
}

// Many devices, or JSON: every device on a channel of its own, at most --parallel at once, then
// one line (or one JSON object) per device in the order given, and how many failed. Wire logs are
// kept per device and printed in that order too.
ExitStatus runMany(const Run& run, std::ostream& out, std::ostream& err) {
  const PacmdOptions& options = run.options;
  const std::vector<HostEntry>& hosts = options.hosts;
  std::vector<DeviceOutcome> outcomes(hosts.size());
  std::vector<std::string> wireLogs(options.verbose ? hosts.size() : 0);
  ProgressLine progress(err, run.context.errIsTerminal, hosts.size());
  const std::size_t parallel =
      chooseParallel(options, hosts.size(), options.verbose ? &err : nullptr);
  const std::size_t atOnce = runBounded(hosts.size(), parallel, [&](std::size_t i) {
    try {
      std::ostringstream wire;
      outcomes[i] = commandOn(hosts[i].address, options, run.settings, run.connector,
                              options.verbose ? &wire : nullptr);
      if (options.verbose) wireLogs[i] = keptLog(wire.str());
      if (run.log) run.log->record(hosts[i], outcomes[i]);
    } catch (const std::exception& error) {  // out of memory for the log, say
      outcomes[i].message = outcomes[i].shown = error.what();
    }
    progress.oneDone();
  });
  progress.finish();
  if (options.verbose && atOnce < std::min(parallel, hosts.size())) {
    err << "pacmd: the system gave only enough threads and memory for " << atOnce
        << " devices at once; the devices ran at most " << atOnce << " at once\n";
  }
  for (std::size_t i = 0; i < wireLogs.size(); ++i) {
    err << "== " << escapeDeviceText(text::utf8ToWindows1252(hosts[i].label())) << '\n'
        << wireLogs[i];
  }
  out << (options.json ? fleetJson(hosts, run.sent, outcomes, options.quiet)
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
  Run run{options, {}, context, sentCommand(options)};
  run.connector = context.connector;
  if (!run.connector) {
    try {
      run.connector = std::make_shared<net::TcpConnector>();
    } catch (const std::exception&) {
      // Each device then tries on its own and says why it failed.
    }
  }
  if (options.timeoutSeconds) {
    setTimeLimits(run.settings, std::chrono::seconds(*options.timeoutSeconds));
  }
  std::optional<CommandLog> log;
  if (options.logFile) {
    try {
      log.emplace(*options.logFile, run.sent, context.user ? context.user() : "",
                  context.machine ? context.machine() : "");
    } catch (const AppendFileError& error) {
      err << options.logSource << ": cannot append to " << *options.logFile << ": " << error.what()
          << '\n';
      return ExitStatus::Usage;
    }
    run.log = &*log;
  }
  const ExitStatus status =
      options.hosts.size() == 1 && !options.json ? runOne(run, out, err) : runMany(run, out, err);
  if (log) {
    if (const std::optional<std::string> failure = log->failure()) {
      err << options.logSource << ": could not write to " << *options.logFile << ": " << *failure
          << '\n';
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

  MergedDevices merged = mergeSameDevices(std::move(options.hosts));
  if (!options.quiet) {
    for (const std::string& note : merged.notes) err << note << '\n';
  }
  options.hosts = std::move(merged.devices);
  if (options.hosts.size() > 1 && !options.yes && context.inIsTerminal && context.errIsTerminal &&
      !confirmed(options, in, err)) {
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
