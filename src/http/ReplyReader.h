#pragma once

#include <optional>
#include <string>

#include "http/HeaderList.h"
#include "http/HttpSettings.h"
#include "net/Connection.h"

namespace pa::http {

struct ReplyHead {
  std::string statusLine;  // the whole line as received, CR LF removed
  int statusCode = -1;     // the second blank-separated word, or -1
  HeaderList headers;

  // The device will close the connection after this reply: it says so (Connection or
  // Proxy-Connection: close), or it answers as HTTP/1.0 without "Connection: keep-alive".
  bool asksToClose() const;
};

// The status code of a status line: its second blank-separated word as a decimal number, else -1.
int parseStatusCode(std::string_view statusLine);

// Reads replies from one connection: lines, header blocks and bodies, within the line limit, the
// size caps and the time limits of the settings. Bytes received past one reply stay buffered for
// the next reply on the same connection.
class ReplyReader {
 public:
  ReplyReader(net::Connection& connection, const HttpSettings& settings, net::Deadline commandEnd);

  // Reads a status line and its header block; "100 Continue" replies are skipped.
  ReplyHead readHead();

  // Reads the body by the first rule that applies: chunked, a positive Content-Length, no usable
  // Content-Length (until the device closes), or empty. A 204 reply has none.
  std::string readBody(const ReplyHead& head);

  // Reads the body and throws it away, giving up silently at limit or on any failure. True when
  // the connection can carry another request afterwards: the device neither asked to close it nor
  // has already closed it.
  bool discardBody(const ReplyHead& head, net::Deadline limit) noexcept;

  // The device closed its side of the connection.
  bool peerClosed() const { return closed_; }

  // Bytes that have arrived on the connection so far, and whether some are still unread: together
  // they tell whether any byte of a reply has come.
  unsigned long long bytesArrived() const { return bytesArrived_; }
  bool hasUnreadBytes() const { return buffered() > 0; }

 private:
  std::optional<std::string> readLine();
  bool fill();
  bool fill(net::Deadline deadline);
  // Without waiting: the device has closed the connection (or broken it) since its last bytes.
  bool closePending();
  std::size_t buffered() const { return buffer_.size() - start_; }
  void readBodyInto(const ReplyHead& head, std::string* sink);
  void readChunked(std::string* sink);
  void readCount(unsigned long long count, std::string* sink, bool closeIsError);
  void readUntilClose(std::string* sink);
  void take(std::size_t count, std::string* sink);
  void countBodyBytes(unsigned long long more);

  net::Connection& connection_;
  // A copy: a reader may outlive the settings it was made with (a temporary, or settings that
  // change between commands).
  const HttpSettings settings_;
  net::Deadline hardLimit_;
  std::string buffer_;
  // Bytes asked for by the next receive. A short reply (the usual one) needs only a little room,
  // and thousands of devices at once each hold one reader.
  std::size_t receiveSize_;
  std::size_t start_ = 0;
  bool closed_ = false;
  unsigned long long bytesArrived_ = 0;
  unsigned long long bodyBytes_ = 0;
};

}  // namespace pa::http
