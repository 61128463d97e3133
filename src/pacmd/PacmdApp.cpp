#include "pacmd/PacmdApp.h"

#include <algorithm>

#include "device/PAcmdU.h"
#include "http/HttpError.h"
#include "net/ExchangeError.h"
#include "pacmd/PacmdOptions.h"
#include "pacmd/TerminalText.h"
#include "pacmd/WireLog.h"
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
// would not read as an answer, so it gets a word of context.
std::string statusLineMessage(const std::string& statusLine) {
  if (statusLine.empty()) return "The device answered with an empty status line.";
  if (!text::startsWithIgnoringCase(statusLine, "HTTP/"))
    return "The device answered with a status line that is not HTTP: " +
           escapeDeviceText(statusLine);
  return escapeDeviceText(statusLine);
}

}  // namespace

int runPacmd(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             std::shared_ptr<net::Connector> connector) {
  const std::optional<PacmdOptions> options = parsePacmdOptions(args);
  if (!options) {
    err << kUsage;
    return kExitUsage;
  }
  switch (options->command) {
    case PacmdOptions::Command::Help:
      out << kUsage;
      return kExitSent;
    case PacmdOptions::Command::Version:
      out << "pacmd 1.0.0\n";
      return kExitSent;
    default:
      break;
  }

  http::HttpSettings settings;
  if (options->timeoutSeconds)
    setTimeLimits(settings, std::chrono::seconds(*options->timeoutSeconds));
  device::TPaCmdDevice device(std::move(connector), settings);
  WireLog wireLog(err);
  if (options->verbose) {
    device.IdHTTP1.setWireTap([&wireLog](http::WireDirection direction, std::string_view bytes) {
      wireLog.onBytes(direction, bytes);
    });
  }

  const std::string host = text::utf8ToWindows1252(options->host);
  try {
    const bool sent =
        options->command == PacmdOptions::Command::Speak
            ? device.SendSpeakNow(host, text::utf8ToWindows1252(options->text))
            : device.SendSettings(host, text::utf8ToWindows1252(options->phone), options->delay);
    wireLog.flush();
    if (sent) {
      out << "Command sent\n";
      return kExitSent;
    }
    if (device.IdHTTP1.stoppedAtRedirectLimit()) {
      err << "Command failed: too many redirects (" << settings.maxRedirects << " in a row)\n";
    } else {
      err << "Command failed: " << escapeDeviceText(device.LastResponse()) << '\n';
    }
    return kExitRefused;
  } catch (const http::StatusLineError& error) {
    wireLog.flush();
    err << statusLineMessage(error.message()) << '\n';
    return kExitFailed;
  } catch (const ExchangeError& error) {
    wireLog.flush();
    // Other messages are the client's own, but they may quote the device (a Location, say).
    err << escapeDeviceText(error.message()) << '\n';
    return kExitFailed;
  }
}

}  // namespace pa::pacmd
