#include "fleet/run/DeviceCommand.h"

#include <algorithm>
#include <new>
#include <optional>

#include "device/PAcmdU.h"
#include "fleet/run/WireLog.h"
#include "http/HttpError.h"
#include "http/ReplyReader.h"
#include "net/ExchangeError.h"
#include "net/SocketError.h"
#include "text/AsciiText.h"
#include "text/DisplayText.h"
#include "text/Windows1252.h"

namespace pa::fleet {
namespace {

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

// Seconds as the options give them, milliseconds where a limit is not a whole second.
std::string durationText(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

// What a run adds to a failure's own message when a time limit ended it: which limit, and, once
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

// The device's answer as a run keeps it: whole up to kMaxKeptBody bytes, else cut there with a
// marker saying how much was left out, so that a run holds no more than that per device once the
// device's exchange has ended.
std::string keptBody(const std::string& body) {
  if (body.size() <= kMaxKeptBody) return body;
  return body.substr(0, kMaxKeptBody) + "[... " + std::to_string(body.size() - kMaxKeptBody) +
         " bytes left out]";
}

}  // namespace

void setTimeLimits(http::HttpSettings& settings, std::chrono::seconds limit) {
  settings.connectTimeout = std::min<std::chrono::milliseconds>(settings.connectTimeout, limit);
  settings.idleTimeout = limit;
  settings.commandTimeout = limit;
}

DeviceOutcome commandOn(const std::string& address, const device::Command& command,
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
          command.kind == device::Command::Kind::Speak
              ? device.SendSpeakNow(host, text::utf8ToWindows1252(command.text))
              : device.SendSettings(host, text::utf8ToWindows1252(command.phone), command.delay);
      const device::CommandResult& result = device.LastResult();
      const std::string body = keptBody(result.body);
      outcome.requestSent = true;  // the device answered it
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
        outcome.shown = "Command failed: " + text::escapeDeviceText(body);
      }
    } catch (const http::StatusLineError& error) {
      if (const int status = http::parseStatusCode(error.message()); status != -1)
        outcome.status = status;
      outcome.phase = device.LastFailure().phase;
      outcome.requestSent = true;  // the device answered it
      failed(statusLineMessage(error.message(), text::windows1252ToUtf8),
             statusLineMessage(error.message(), text::escapeDeviceText));
    } catch (const ExchangeError& error) {
      const http::ExchangeFailure& failure = device.LastFailure();
      outcome.phase = failure.phase;
      outcome.requestSent = failure.requestSent;
      if (const auto* socketError = dynamic_cast<const net::SocketError*>(&error))
        outcome.socketError = socketError->code();
      if (failure.expired != http::ExpiredLimit::None) outcome.expired = failure.expired;
      const std::string note = timeLimitNote(failure, settings);
      // Other messages are the client's own, but they may quote the device (a Location, say).
      failed(text::windows1252ToUtf8(error.message()) + note,
             text::escapeDeviceText(error.message()) + note);
    }
  } catch (const std::bad_alloc&) {
    // Not the device's failure, and maybe no memory to say so: the caller words it.
    outcome.kind = DeviceOutcome::Kind::Failed;
    outcome.outOfMemory = true;
  } catch (const std::exception& error) {
    outcome.requestSent = true;  // nobody can tell how far it came
    failed(error.what(), text::escapeDeviceText(error.what()));
  }
  outcome.milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
  return outcome;
}


}  // namespace pa::fleet
