#include "http/HttpClient.h"

#include <algorithm>

#include "http/Base64.h"
#include "http/HttpError.h"
#include "http/ReplyReader.h"
#include "http/RequestWriter.h"
#include "net/SocketError.h"
#include "net/TcpConnector.h"
#include "net/WinsockErrors.h"
#include "text/AsciiText.h"

namespace pa::http {
namespace {

// Counts the bytes received (so that a failure can tell whether the reply had begun), notes
// whether a byte of a request may have left (so that a failure can tell whether the device may
// have the command), and passes every byte through to the wire tap, when there is one, on its way.
class TappedConnection : public net::Connection {
 public:
  TappedConnection(std::unique_ptr<net::Connection> inner, const WireTap& tap,
                   std::size_t& received, bool& requestSent)
      : inner_(std::move(inner)), tap_(tap), received_(received), requestSent_(requestSent) {}

  void send(std::string_view bytes, net::Deadline deadline) override {
    if (tap_) tap_(WireDirection::Sent, bytes);
    const std::optional<std::uint64_t> before = inner_->bytesSent();
    try {
      inner_->send(bytes, deadline);
    } catch (...) {
      const std::optional<std::uint64_t> after = inner_->bytesSent();
      if (!bytes.empty() && (!before || !after || *after != *before)) requestSent_ = true;
      throw;
    }
    if (!bytes.empty()) requestSent_ = true;
  }

  std::optional<std::uint64_t> bytesSent() const override { return inner_->bytesSent(); }

  std::size_t receive(char* buffer, std::size_t capacity, net::Deadline deadline) override {
    const std::size_t received = inner_->receive(buffer, capacity, deadline);
    received_ += received;
    if (tap_) tap_(WireDirection::Received, std::string_view(buffer, received));
    return received;
  }

 private:
  std::unique_ptr<net::Connection> inner_;
  const WireTap& tap_;
  std::size_t& received_;
  bool& requestSent_;
};

// A failure of the connection itself, which a new connection may not have: the device closed it,
// or a socket error other than a time-out or an abort. Told by the error's kind and code, never
// by its message.
bool connectionLost(const ExchangeError& error) {
  if (const auto* socketError = dynamic_cast<const net::SocketError*>(&error)) {
    return socketError->code() != net::kWsaTimedOut && socketError->code() != net::kWsaInterrupted;
  }
  return dynamic_cast<const ConnectionClosedError*>(&error) != nullptr;
}

bool isRedirect(const ReplyHead& head) {
  const int code = head.statusCode;
  return (code >= 300 && code <= 399 && code != 304) || !head.headers.value("Location").empty();
}

}  // namespace

HttpClient::HttpClient(HttpSettings settings, std::shared_ptr<net::Connector> connector)
    : settings_(std::move(settings)), connector_(std::move(connector)) {
  if (!connector_) connector_ = std::make_shared<net::TcpConnector>();
}

HttpClient::~HttpClient() = default;

void HttpClient::disconnect() {
  reader_.reset();
  connection_.reset();
  connectedTo_.reset();
}

std::string HttpClient::post(std::string_view url, std::string_view commandText) {
  const net::Deadline commandEnd = net::Clock::now() + settings_.commandTimeout;
  // Every command starts on a new connection.
  disconnect();
  stoppedAtRedirectLimit_ = false;
  if (text::hasControlCharacters(referer_)) throw ExchangeError(kAddressHasControlCharacters);
  phase_ = ExchangePhase::Connect;
  requestSent_ = false;
  try {
    Request request{Method::Post, parseUrl(url), formRequestBody(commandText)};
    return exchange(std::move(request), commandEnd);
  } catch (const net::SocketError& error) {
    lastFailure_ = failureNow(error.code() == net::kWsaTimedOut, commandEnd);
    disconnect();
    throw;
  } catch (...) {
    lastFailure_ = failureNow(false, commandEnd);
    disconnect();
    throw;
  }
}

ExchangeFailure HttpClient::failureNow(bool timedOut, net::Deadline commandEnd) const {
  ExchangeFailure failure;
  failure.phase = phase_ == ExchangePhase::AwaitReply && receivedBytes_ > receivedBeforeReply_
                      ? ExchangePhase::ReadReply
                      : phase_;
  failure.requestSent = requestSent_;
  if (timedOut) {
    // Every wait ends at its own limit or at the command's, whichever comes first.
    if (net::Clock::now() >= commandEnd || failure.phase == ExchangePhase::Send)
      failure.expired = ExpiredLimit::Command;
    else if (failure.phase == ExchangePhase::Connect)
      failure.expired = ExpiredLimit::Connect;
    else
      failure.expired = ExpiredLimit::Silence;
  }
  return failure;
}

std::string HttpClient::exchange(Request request, net::Deadline commandEnd) {
  const std::string commandBody = request.body;
  for (int redirects = 0;;) {
    const ReplyHead head = sendAndReadHead(request, commandEnd);
    responseCode_ = head.statusCode;
    if (settings_.allowCookies)
      cookies_.storeFromReply(head.headers, request.url.host, WallClock::now());

    if (settings_.handleRedirects && isRedirect(head)) {
      if (++redirects >= settings_.maxRedirects) {
        disconnect();
        stoppedAtRedirectLimit_ = true;
        return {};
      }
      request = redirected(std::move(request), head, commandBody, commandEnd);
      continue;
    }

    if (head.statusCode < 200 || head.statusCode > 299) {
      disconnect();
      throw StatusLineError(head.statusLine);
    }
    std::string body = reader_->readBody(head);
    if (reader_->peerClosed() || head.asksToClose()) disconnect();
    return body;
  }
}

ReplyHead HttpClient::sendAndReadHead(const Request& request, net::Deadline commandEnd) {
  const bool kept = connection_ && connectedTo_ && connectedTo_->sameServer(request.url);
  if (kept) {
    const bool replyMayHaveStarted = reader_->hasUnreadBytes();
    const unsigned long long arrivedBefore = reader_->bytesArrived();
    try {
      return sendAndAwaitHead(request, commandEnd);
    } catch (const ExchangeError& error) {
      if (replyMayHaveStarted || reader_->bytesArrived() != arrivedBefore ||
          !connectionLost(error)) {
        throw;
      }
    }
  }
  phase_ = ExchangePhase::Connect;
  connectTo(request.url, commandEnd);
  return sendAndAwaitHead(request, commandEnd);
}

ReplyHead HttpClient::sendAndAwaitHead(const Request& request, net::Deadline commandEnd) {
  phase_ = ExchangePhase::Send;
  sendRequest(request, commandEnd);
  phase_ = ExchangePhase::AwaitReply;
  receivedBeforeReply_ = receivedBytes_;
  return reader_->readHead();
}

HttpClient::Request HttpClient::redirected(Request request, const ReplyHead& head,
                                           const std::string& commandBody,
                                           net::Deadline commandEnd) {
  const net::Deadline discardEnd = net::Clock::now() + settings_.redirectDiscardTimeout;
  if (!reader_->discardBody(head, std::min(discardEnd, commandEnd))) disconnect();

  Url next = resolveLocation(request.url, head.headers.value("Location"));
  // Credentials named in the address stay with the server they were given for.
  if (!next.credentials && next.sameServer(request.url)) next.credentials = request.url.credentials;
  // 302 and 303 turn the request into a GET; every other redirect sends the command's POST
  // again, even after an earlier 302 or 303 in the same command.
  if (head.statusCode == 302 || head.statusCode == 303) {
    request.method = Method::Get;
    request.body.clear();
  } else {
    request.method = Method::Post;
    request.body = commandBody;
  }
  request.url = std::move(next);
  return request;
}

void HttpClient::connectTo(const Url& url, net::Deadline commandEnd) {
  disconnect();
  const net::Deadline connectEnd =
      std::min(net::Clock::now() + settings_.connectTimeout, commandEnd);
  std::unique_ptr<net::Connection> connection =
      connector_->connect(url.endpoint(), connectEnd);
  connection = std::make_unique<TappedConnection>(std::move(connection), wireTap_, receivedBytes_,
                                                  requestSent_);
  connection_ = std::move(connection);
  connectedTo_ = url;
  reader_ = std::make_unique<ReplyReader>(*connection_, settings_, commandEnd);
}

HeaderList HttpClient::requestHeaders(const Request& request) {
  const bool hasBody = request.method == Method::Post;
  HeaderList headers;
  headers.add("Content-Type", settings_.contentType);
  if (hasBody) headers.add("Content-Length", std::to_string(request.body.size()));
  headers.add("Host", request.url.hostHeader());
  headers.add("Accept", settings_.accept);
  headers.add("Accept-Encoding", settings_.acceptEncoding);
  // The address may carry a user name and password; they are never repeated in the Referer.
  headers.add("Referer", removeCredentials(referer_));
  headers.add("User-Agent", settings_.userAgent);
  if (settings_.basicAuthentication) {
    const std::optional<Credentials>& credentials = request.url.credentials;
    headers.add("Authorization", "Basic " + encodeBase64(credentials ? credentials->user + ":" +
                                                                           credentials->password
                                                                     : std::string(":")));
  }
  if (settings_.allowCookies) {
    headers.add("Cookie",
                cookies_.cookieHeaderFor(request.url.host, request.url.target, WallClock::now()));
  }
  return headers;
}

void HttpClient::sendRequest(const Request& request, net::Deadline commandEnd) {
  const std::string head = writeRequestHead(request.method == Method::Post ? "POST" : "GET",
                                            request.url.target, requestHeaders(request));
  // Head and body go out in two sends, as the device has always received them.
  connection_->send(head, commandEnd);
  if (request.method == Method::Post && !request.body.empty())
    connection_->send(request.body, commandEnd);
}

}  // namespace pa::http
