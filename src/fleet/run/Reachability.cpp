#include "fleet/run/Reachability.h"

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
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

}  // namespace

Reachability reachabilityOf(const std::string& address, const http::HttpSettings& settings,
                            const std::shared_ptr<net::Connector>& connector) {
  Reachability reach;
  reach.started = std::chrono::system_clock::now();
  const auto start = std::chrono::steady_clock::now();
  // The messages are the system's or the client's own, in Windows-1252 as the client keeps them.
  auto down = [&reach](const std::string& windows1252, const std::string& note) {
    reach.message = text::windows1252ToUtf8(windows1252) + note;
    reach.shown = text::escapeDeviceText(windows1252) + note;
  };
  try {
    const http::Url url = http::parseUrl(text::utf8ToWindows1252(address));
    const std::shared_ptr<net::Connector> opener =
        connector ? connector : std::make_shared<net::TcpConnector>();
    const auto connected = opener->connect(url.endpoint(), net::Clock::now() + settings.connectTimeout);
    reach.up = true;
    reach.message = reach.shown = "up";
  } catch (const net::SocketError& error) {
    down(error.message(), error.code() == net::kWsaTimedOut
                              ? "\nThe connect limit (" + limitText(settings.connectTimeout) +
                                    ") ran out before the device took the connection."
                              : "");
  } catch (const ExchangeError& error) {
    down(error.message(), "");
  } catch (const std::exception& error) {
    down(error.what(), "");
  }
  reach.milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
  return reach;
}

}  // namespace pa::fleet
