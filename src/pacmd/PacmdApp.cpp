#include "pacmd/PacmdApp.h"

#include <algorithm>
#include <optional>
#include <sstream>

#include "device/PAcmdU.h"
#include "http/HttpError.h"
#include "net/ExchangeError.h"
#include "pacmd/DeviceOutcome.h"
#include "pacmd/Console.h"
#include "pacmd/PacmdOptions.h"
#include "pacmd/ProgressLine.h"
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

// Sends the command to one device on a channel of its own and tells how the device took it. The
// wire goes to wireOut when it is given. Throws nothing.
DeviceOutcome commandOn(const std::string& address, const PacmdOptions& options,
                        const http::HttpSettings& settings,
                        const std::shared_ptr<net::Connector>& connector, std::ostream* wireOut) {
  const auto start = std::chrono::steady_clock::now();
  DeviceOutcome outcome;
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
      device.IdHTTP1.setWireTap([&wireLog](http::WireDirection direction, std::string_view bytes) {
        wireLog->onBytes(direction, bytes);
      });
    }
    const std::string host = text::utf8ToWindows1252(address);
    try {
      const bool sent =
          options.command == PacmdOptions::Command::Speak
              ? device.SendSpeakNow(host, text::utf8ToWindows1252(options.text))
              : device.SendSettings(host, text::utf8ToWindows1252(options.phone), options.delay);
      outcome.status = device.IdHTTP1.responseCode();
      outcome.body = text::windows1252ToUtf8(device.LastResponse());
      if (sent) {
        outcome.kind = DeviceOutcome::Kind::Sent;
        outcome.message = outcome.shown = "Command sent";
      } else if (device.IdHTTP1.stoppedAtRedirectLimit()) {
        outcome.kind = DeviceOutcome::Kind::Refused;
        outcome.message = outcome.shown = "Command failed: too many redirects (" +
                                          std::to_string(settings.maxRedirects) + " in a row)";
      } else {
        outcome.kind = DeviceOutcome::Kind::Refused;
        outcome.message = "Command failed: " + outcome.body;
        outcome.shown = "Command failed: " + escapeDeviceText(device.LastResponse());
      }
    } catch (const http::StatusLineError& error) {
      if (device.IdHTTP1.responseCode() != -1) outcome.status = device.IdHTTP1.responseCode();
      failed(statusLineMessage(error.message(), text::windows1252ToUtf8),
             statusLineMessage(error.message(), escapeDeviceText));
    } catch (const ExchangeError& error) {
      // Other messages are the client's own, but they may quote the device (a Location, say).
      failed(text::windows1252ToUtf8(error.message()), escapeDeviceText(error.message()));
    }
  } catch (const std::exception& error) {
    failed(error.what(), escapeDeviceText(error.what()));
  }
  outcome.milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
  return outcome;
}

// Devices at once within the open-file limit: a few files stay for the process itself, and each
// device may hold a second socket for a moment (a name lookup, a redirect to another host).
std::size_t parallelWithin(std::size_t wanted, std::size_t openFiles) {
  constexpr std::size_t kKept = 32;
  const std::size_t room = openFiles > kKept ? (openFiles - kKept) / 2 : 1;
  return std::clamp<std::size_t>(wanted, 1, std::max<std::size_t>(room, 1));
}

// One device: the outcome as pacmd has always printed it.
ExitStatus runOne(const PacmdOptions& options, const http::HttpSettings& settings,
           const std::shared_ptr<net::Connector>& connector, std::ostream& out, std::ostream& err) {
  const DeviceOutcome outcome = commandOn(options.hosts.front(), options, settings, connector,
                                          options.verbose ? &err : nullptr);
  (outcome.kind == DeviceOutcome::Kind::Sent ? out : err) << outcome.shown << '\n';
  return exitStatusOf({outcome});
}

// Many devices, or JSON: every device on a channel of its own, at most --parallel at once, then
// one line (or one JSON object) per device in the order given. Wire logs are kept per device and
// printed in that order too.
ExitStatus runMany(const PacmdOptions& options, const http::HttpSettings& settings,
                   const std::shared_ptr<net::Connector>& connector, std::ostream& out,
                   std::ostream& err, bool errIsTerminal) {
  const std::vector<std::string>& hosts = options.hosts;
  std::vector<DeviceOutcome> outcomes(hosts.size());
  std::vector<std::string> wireLogs(options.verbose ? hosts.size() : 0);
  ProgressLine progress(err, errIsTerminal, hosts.size());
  const std::size_t parallel =
      parallelWithin(static_cast<std::size_t>(options.parallel), openFileLimit());
  runBounded(hosts.size(), parallel, [&](std::size_t i) {
    try {
      std::ostringstream wire;
      outcomes[i] =
          commandOn(hosts[i], options, settings, connector, options.verbose ? &wire : nullptr);
      if (options.verbose) wireLogs[i] = wire.str();
    } catch (const std::exception& error) {  // out of memory for the log, say
      outcomes[i].message = outcomes[i].shown = error.what();
    }
    progress.oneDone();
  });
  progress.finish();
  for (std::size_t i = 0; i < wireLogs.size(); ++i) {
    err << "== " << escapeDeviceText(text::utf8ToWindows1252(hosts[i])) << '\n' << wireLogs[i];
  }
  out << (options.json ? fleetJson(hosts, outcomes) : fleetLines(hosts, outcomes));
  return exitStatusOf(outcomes);
}

}  // namespace

ExitStatus runPacmd(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    const PacmdContext& context) {
  std::istringstream noInput;
  const PacmdCommandLine commandLine =
      parsePacmdOptions(args, out, err, context.in ? *context.in : noInput);
  if (!commandLine.options) return commandLine.exitStatus;
  const PacmdOptions& options = *commandLine.options;

  http::HttpSettings settings;
  if (options.timeoutSeconds)
    setTimeLimits(settings, std::chrono::seconds(*options.timeoutSeconds));
  if (options.hosts.size() == 1 && !options.json) {
    return runOne(options, settings, context.connector, out, err);
  }
  return runMany(options, settings, context.connector, out, err, context.errIsTerminal);
}

}  // namespace pa::pacmd
