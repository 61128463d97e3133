#include "pacmd/PacmdApp.h"

#include <algorithm>

#include "device/PAcmdU.h"
#include "net/ExchangeError.h"
#include "pacmd/PacmdOptions.h"
#include "pacmd/WireLog.h"
#include "text/Windows1252.h"

namespace pa::pacmd {
namespace {

void capTimeLimits(http::HttpSettings& settings, std::chrono::seconds cap) {
  for (std::chrono::milliseconds* limit :
       {&settings.connectTimeout, &settings.idleTimeout, &settings.commandTimeout}) {
    *limit = std::min<std::chrono::milliseconds>(*limit, cap);
  }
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
    capTimeLimits(settings, std::chrono::seconds(*options->timeoutSeconds));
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
    err << "Command failed: " << text::windows1252ToUtf8(device.LastResponse()) << '\n';
    return kExitRefused;
  } catch (const ExchangeError& error) {
    wireLog.flush();
    err << text::windows1252ToUtf8(error.message()) << '\n';
    return kExitFailed;
  }
}

}  // namespace pa::pacmd
