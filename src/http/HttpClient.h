#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/CookieStore.h"
#include "http/ExchangeFailure.h"
#include "http/HttpSettings.h"
#include "http/Url.h"
#include "net/Connection.h"

namespace pa::http {

class ReplyReader;
struct ReplyHead;

enum class WireDirection { Sent, Received };
// Sees every byte that crosses the wire, in order (for a verbose front end).
using WireTap = std::function<void(WireDirection, std::string_view)>;

// The device's HTTP client: posts command texts, follows redirects, keeps the device's cookies
// and at most one open connection, for as long as it lives.
class HttpClient {
 public:
  explicit HttpClient(HttpSettings settings = {}, std::shared_ptr<net::Connector> connector = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpSettings& settings() { return settings_; }

  // The Referer of the next requests, as the caller forms it (sent without any credentials).
  void setReferer(std::string referer) { referer_ = std::move(referer); }

  // Posts the command text to url and returns the final reply's body; responseCode() then holds
  // its status. Throws ExchangeError (SocketError for socket failures) when the exchange fails.
  std::string post(std::string_view url, std::string_view commandText);

  int responseCode() const { return responseCode_; }
  // The last post ended at the redirect limit: its empty body is not the device's answer.
  bool stoppedAtRedirectLimit() const { return stoppedAtRedirectLimit_; }
  // Where the last post that threw stood when it failed, and the time limit that ended it.
  const ExchangeFailure& lastFailure() const { return lastFailure_; }
  const CookieStore& cookies() const { return cookies_; }
  void setWireTap(WireTap tap) { wireTap_ = std::move(tap); }

  // Closes the open connection, if any.
  void disconnect();

  // Gives up the client from any thread, also while post() runs on another: the running post()
  // ends at once with SocketError 10004 (a name lookup in progress first runs to its end), and so
  // does every later one. For a front end that closes while a command runs.
  void abort() { connector_->abort(); }

 private:
  enum class Method { Get, Post };
  struct Request {
    Method method;
    Url url;
    std::string body;  // sent with a POST only
  };

  std::string exchange(Request request, net::Deadline commandEnd);
  // Sends request, on the open connection when it leads to the request's server, else on a new
  // one, and reads the reply's head. A kept connection that fails before any byte of the reply
  // has come (the device closed it meanwhile) is replaced once and the request sent again.
  ReplyHead sendAndReadHead(const Request& request, net::Deadline commandEnd);
  // Sends request on the open connection and reads the reply's head, keeping the phase.
  ReplyHead sendAndAwaitHead(const Request& request, net::Deadline commandEnd);
  // The request that a redirect reply leads to. Reads the reply's body first and lets the
  // connection go when it cannot carry the next request.
  Request redirected(Request request, const ReplyHead& head, const std::string& commandBody,
                     net::Deadline commandEnd);
  void connectTo(const Url& url, net::Deadline commandEnd);
  void sendRequest(const Request& request, net::Deadline commandEnd);
  ExchangeFailure failureNow(bool timedOut, net::Deadline commandEnd) const;
  HeaderList requestHeaders(const Request& request);

  HttpSettings settings_;
  std::shared_ptr<net::Connector> connector_;
  std::string referer_;
  int responseCode_ = -1;
  bool stoppedAtRedirectLimit_ = false;
  // How far the running post has come: its phase, and the reply bytes received before and since
  // the last request went out.
  ExchangePhase phase_ = ExchangePhase::Connect;
  std::size_t receivedBytes_ = 0;
  std::size_t receivedBeforeReply_ = 0;
  // Whether a byte of a request of the running post may have left this machine.
  bool requestSent_ = false;
  ExchangeFailure lastFailure_;
  CookieStore cookies_;
  WireTap wireTap_;

  // The open connection, the server it leads to and the reader of its replies.
  std::unique_ptr<net::Connection> connection_;
  std::optional<Url> connectedTo_;
  std::unique_ptr<ReplyReader> reader_;
};

}  // namespace pa::http
