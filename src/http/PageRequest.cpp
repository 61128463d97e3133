/*
 * Runs a one-shot GET exchange: connect, send the bodiless request, read the reply's head. The
 * phase in failure moves on before the send and again before the wait for the reply, so when a
 * step throws, the handler can tell from it and the reader's byte count where the exchange stood.
 * The handler only completes failure; the exception still reaches the caller.
 */
#include "http/PageRequest.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "http/Base64.h"
#include "http/RequestWriter.h"
#include "net/SocketError.h"
#include "net/WinsockErrors.h"

namespace pa::http {

std::string pageRequest(const Url& url, const HttpSettings& settings) {
  HeaderList headers;
  headers.add("Host", url.hostHeader());
  headers.add("User-Agent", settings.userAgent);
  if (url.credentials) {
    headers.add("Authorization",
                "Basic " + encodeBase64(url.credentials->user + ":" + url.credentials->password));
  }
  headers.add("Connection", "close");
  return writeRequestHead("GET", url.target, headers);
}

ReplyHead askForPage(const Url& url, const HttpSettings& settings, net::Connector& connector,
                     ExchangeFailure& failure) {
  const net::Deadline commandEnd = net::Clock::now() + settings.commandTimeout;
  failure = ExchangeFailure{};
  // The reader reads from the connection: made after it, it goes first.
  std::unique_ptr<net::Connection> connection;
  // Stays empty until there is a connection to read from, so the handler must check it before use.
  std::optional<ReplyReader> reader;
  try {
    connection = connector.connect(url.endpoint(),
                                   std::min(net::Clock::now() + settings.connectTimeout, commandEnd));
    failure.phase = ExchangePhase::Send;
    // Set before the send, because a send that throws may already have let some bytes out.
    failure.requestSent = true;
    connection->send(pageRequest(url, settings), commandEnd);
    failure.phase = ExchangePhase::AwaitReply;
    reader.emplace(*connection, settings, commandEnd);
    return reader->readHead();
  } catch (const ExchangeError& error) {
    if (failure.phase == ExchangePhase::AwaitReply && reader && reader->bytesArrived() > 0)
      failure.phase = ExchangePhase::ReadReply;
    const auto* socketError = dynamic_cast<const net::SocketError*>(&error);
    // With the default settings, 15 seconds of silence after the send give Silence; a send is
    // bounded by the 60-second command end alone, so its time-out is Command.
    if (socketError && socketError->code() == net::kWsaTimedOut) {
      // Every wait ends at its own limit or at the whole command's, whichever comes first.
      failure.expired = net::Clock::now() >= commandEnd || failure.phase == ExchangePhase::Send
                            ? ExpiredLimit::Command
                        : failure.phase == ExchangePhase::Connect ? ExpiredLimit::Connect
                                                                  : ExpiredLimit::Silence;
    }
    throw;
  }
}

}  // namespace pa::http
