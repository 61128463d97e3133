/*
 * Checks one device and sorts the result by how far the exchange came. A root page check asks for
 * the page and judges its status; a connect-only check ends once the connection opens. Failures
 * arrive as exceptions, and the phase recorded in failure tells a device that was not reached from
 * one that connected and then gave no answer. Both paths fill the same Reachability, and its
 * elapsed time is set last, whatever the outcome.
 */
#include "fleet/run/Reachability.h"

#include "device/PAcmdU.h"
#include "http/PageRequest.h"
#include "http/Url.h"
#include "net/ExchangeError.h"
#include "net/SocketError.h"
#include "net/TcpConnector.h"
#include "net/WinsockErrors.h"
#include "text/DisplayText.h"
#include "text/Windows1252.h"

namespace pa::fleet {
namespace {

// Seconds as pacmd's options give them, milliseconds where a limit is not a whole second.
std::string limitText(std::chrono::milliseconds limit) {
  // 2000 ms gives "2 s"; 1500 ms gives "1500 ms", since dividing would drop the half second.
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

}  // namespace

Reachability reachabilityOf(const std::string& address, const http::HttpSettings& settings,
                            const std::shared_ptr<net::Connector>& connector, CheckKind kind) {
  Reachability reach;
  reach.started = std::chrono::system_clock::now();
  // The elapsed time comes from the steady clock, because a change to the system clock during the
  // check would distort it.
  const auto start = std::chrono::steady_clock::now();
  // The messages are the system's or the client's own, in Windows-1252 as the client keeps them.
  auto ended = [&reach](Reachability::Outcome outcome, const std::string& windows1252,
                        const std::string& note) {
    // Replaces both texts, so anything to be appended must come after this call. The note skips
    // conversion and escaping, so it must be the program's own text.
    reach.outcome = outcome;
    reach.message = text::windows1252ToUtf8(windows1252) + note;
    reach.shown = text::escapeDeviceText(windows1252) + note;
  };
  // Declared outside the try so that the handlers can still read the phase askForPage reached.
  http::ExchangeFailure failure;
  try {
    const std::string host = text::utf8ToWindows1252(address);
    const std::shared_ptr<net::Connector> opener =
        connector ? connector : std::make_shared<net::TcpConnector>();
    if (kind == CheckKind::ConnectOnly) {
      const http::Url url = http::parseUrl(host);
      // The connection is held until this branch ends, then closed by its owner.
      const auto connected =
          opener->connect(url.endpoint(), net::Clock::now() + settings.connectTimeout);
      ended(Reachability::Outcome::Up, "up", "");
    } else {
      // The page the speak command goes to, as the command channel forms it.
      const http::Url url = http::parseUrl(device::CommandUrl(host, ""));
      const http::ReplyHead head = http::askForPage(url, settings, *opener, failure);
      // A negative code marks a reply whose first line is not HTTP. The device did connect, so it
      // counts as NoAnswer rather than Down, and status stays empty.
      if (head.statusCode < 0) {
        ended(Reachability::Outcome::NoAnswer,
              std::string(kNoAnswer) + ": the device answered with a status line that is not HTTP: ",
              "");
        reach.message += text::windows1252ToUtf8(head.statusLine);
        reach.shown += text::escapeDeviceText(head.statusLine);
      } else if (isSuccess(head.statusCode)) {
        ended(Reachability::Outcome::Up, "up", "");
      } else {
        ended(Reachability::Outcome::Answers, "answers " + std::to_string(head.statusCode), "");
      }
      if (head.statusCode >= 0) reach.status = head.statusCode;
    }
  } catch (const ExchangeError& error) {
    // The cast gives null for an error that is not a socket error, which then does not count as a
    // timeout.
    const auto* socketError = dynamic_cast<const net::SocketError*>(&error);
    const bool timedOut = socketError && socketError->code() == net::kWsaTimedOut;
    // A connect-only check goes to the other branch whatever the phase, as it has no reply to wait
    // for.
    if (kind == CheckKind::RootPage && failure.phase != http::ExchangePhase::Connect) {
      // Silence within the limits is the plain case; anything else says what it was.
      if (timedOut && failure.phase == http::ExchangePhase::AwaitReply)
        ended(Reachability::Outcome::NoAnswer, kNoAnswer, "");
      else
        ended(Reachability::Outcome::NoAnswer, std::string(kNoAnswer) + ": " + error.message(), "");
    } else {
      // The limit is named only for a timeout; a refused connection, say, ends sooner and keeps
      // just its own message.
      ended(Reachability::Outcome::Down, error.message(),
            timedOut ? "\nThe connect limit (" + limitText(settings.connectTimeout) +
                           ") ran out before the device took the connection."
                     : "");
    }
  } catch (const std::exception& error) {
    if (failure.phase == http::ExchangePhase::Connect)
      ended(Reachability::Outcome::Down, error.what(), "");
    else
      ended(Reachability::Outcome::NoAnswer, std::string(kNoAnswer) + ": " + error.what(), "");
  }
  reach.milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
  return reach;
}

const char* outcomeWord(Reachability::Outcome outcome) {
  using Outcome = Reachability::Outcome;
  switch (outcome) {
    case Outcome::Up: return "up";
    case Outcome::Answers: return "answers";
    case Outcome::NoAnswer: return "no answer";
    case Outcome::NotChecked: return "not checked";
    case Outcome::Down: break;
  }
  // Down leaves the switch to end here, as would a value outside the enum.
  return "down";
}

}  // namespace pa::fleet
