#include "http/ReplyReader.h"

#include <algorithm>
#include <limits>

#include "http/HttpError.h"
#include "net/SocketError.h"
#include "net/WinsockErrors.h"
#include "text/AsciiText.h"

namespace pa::http {
namespace {

// The room of a reader's first receive; it doubles while replies fill it.
constexpr std::size_t kFirstReceiveBytes = 1024;

using text::trimBlanks;

// A Content-Length: nullopt when missing, negative or not a number (the body then runs until the
// device closes); a leading "+" and surrounding blanks are allowed. A number too large for 64 bits
// saturates: the body then runs until the device closes or the body cap is reached.
std::optional<unsigned long long> parseContentLength(const HeaderList& headers) {
  const auto field = headers.find("Content-Length");
  if (!field) return std::nullopt;
  std::string_view text = trimBlanks(*field);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return text::parseDecimal(text, std::numeric_limits<unsigned long long>::max(),
                            text::Overflow::Saturate);
}

unsigned long long parseChunkSize(std::string_view line) {
  const std::string_view text = trimBlanks(line.substr(0, line.find(';')));
  if (text.empty() || text.size() > 16) throw ExchangeError(kInvalidChunkSize);
  unsigned long long value = 0;
  for (char c : text) {
    const std::optional<unsigned> digit = text::hexDigitValue(c);
    if (!digit) throw ExchangeError(kInvalidChunkSize);
    value = value * 16 + *digit;
  }
  return value;
}

}  // namespace

bool ReplyHead::asksToClose() const {
  const std::string connectionField = headers.value("Connection");
  const std::string_view connection = trimBlanks(connectionField);
  if (text::equalsIgnoringCase(connection, "close") ||
      text::equalsIgnoringCase(trimBlanks(headers.value("Proxy-Connection")), "close")) {
    return true;
  }
  // An HTTP/1.0 device closes after each reply unless it offers to keep the connection.
  return text::startsWithIgnoringCase(statusLine, "HTTP/1.0") &&
         !text::equalsIgnoringCase(connection, "keep-alive");
}

int parseStatusCode(std::string_view statusLine) {
  const std::size_t firstBlank = statusLine.find(' ');
  if (firstBlank == std::string_view::npos) return -1;
  std::string_view word = statusLine.substr(firstBlank + 1);
  word = word.substr(0, word.find(' '));
  bool negative = false;
  if (!word.empty() && (word.front() == '-' || word.front() == '+')) {
    negative = word.front() == '-';
    word.remove_prefix(1);
  }
  // Nine digits at most, leading zeros included: the value then always fits.
  if (word.size() > 9) return -1;
  const std::optional<unsigned long long> value =
      text::parseDecimal(word, 999'999'999, text::Overflow::Fail);
  if (!value) return -1;
  return negative ? -static_cast<int>(*value) : static_cast<int>(*value);
}

ReplyReader::ReplyReader(net::Connection& connection, const HttpSettings& settings,
                         net::Deadline commandEnd)
    : connection_(connection),
      settings_(settings),
      hardLimit_(commandEnd),
      receiveSize_(std::min(kFirstReceiveBytes, settings.receiveBufferSize)) {}

bool ReplyReader::fill() {
  return fill(std::min(net::Clock::now() + settings_.idleTimeout, hardLimit_));
}

bool ReplyReader::fill(net::Deadline deadline) {
  if (closed_) return false;
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  const std::size_t oldSize = buffer_.size();
  buffer_.resize(oldSize + receiveSize_);
  std::size_t received = 0;
  try {
    received = connection_.receive(buffer_.data() + oldSize, receiveSize_, deadline);
  } catch (...) {
    buffer_.resize(oldSize);
    throw;
  }
  buffer_.resize(oldSize + received);
  bytesArrived_ += received;
  if (received == 0) closed_ = true;
  // A reply that fills the room it was given gets more next time, up to the configured size.
  if (received == receiveSize_)
    receiveSize_ = std::min(receiveSize_ * 2, settings_.receiveBufferSize);
  return received > 0;
}

std::optional<std::string> ReplyReader::readLine() {
  std::size_t scanned = 0;
  for (;;) {
    const std::size_t lf = buffer_.find('\n', start_ + scanned);
    if (lf != std::string::npos) {
      std::string line = buffer_.substr(start_, lf - start_);
      start_ = lf + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > settings_.maxLineLength) throw ExchangeError(kMaxLineLengthExceeded);
      return line;
    }
    scanned = buffered();
    // One byte of slack for the CR that may precede the LF.
    if (scanned > settings_.maxLineLength + 1) throw ExchangeError(kMaxLineLengthExceeded);
    if (!fill()) return std::nullopt;
  }
}

ReplyHead ReplyReader::readHead() {
  std::size_t headerBytes = 0;
  auto nextLine = [&]() {
    std::optional<std::string> line = readLine();
    if (line) {
      headerBytes += line->size() + 2;
      if (headerBytes > settings_.maxHeaderBytes) throw ExchangeError(kReplyTooLarge);
    }
    return line;
  };

  for (;;) {
    ReplyHead head;
    std::optional<std::string> statusLine = nextLine();
    if (!statusLine) throw ConnectionClosedError();
    head.statusLine = std::move(*statusLine);
    head.statusCode = parseStatusCode(head.statusLine);

    bool anyLine = false;
    for (;;) {
      std::optional<std::string> line = nextLine();
      if (!line) {
        // A device that closes after at least one header line has ended its header block.
        if (!anyLine) throw ConnectionClosedError();
        // The bytes of an unfinished header line are not the start of a body.
        start_ = buffer_.size();
        break;
      }
      anyLine = true;
      if (line->empty()) break;
      if (line->front() == ' ' || line->front() == '\t') {
        head.headers.continueLast(trimBlanks(*line));
        continue;
      }
      const std::size_t colon = line->find(':');
      if (colon == std::string::npos) continue;
      head.headers.add(std::string(trimBlanks(std::string_view(*line).substr(0, colon))),
                       std::string(trimBlanks(std::string_view(*line).substr(colon + 1))));
    }
    if (head.statusCode != 100) return head;
  }
}

std::string ReplyReader::readBody(const ReplyHead& head) {
  std::string body;
  readBodyInto(head, &body);
  return body;
}

bool ReplyReader::discardBody(const ReplyHead& head, net::Deadline limit) noexcept {
  const net::Deadline saved = hardLimit_;
  hardLimit_ = std::min(hardLimit_, limit);
  bool usable = false;
  try {
    readBodyInto(head, nullptr);
    usable = !head.asksToClose() && !closePending();
  } catch (...) {
    usable = false;
  }
  hardLimit_ = saved;
  return usable;
}

bool ReplyReader::closePending() {
  if (closed_) return true;
  if (buffered() > 0) return false;
  try {
    // A deadline already passed: takes only what has arrived, the close included.
    fill(net::Clock::now());
  } catch (const net::SocketError& error) {
    return error.code() != net::kWsaTimedOut;  // nothing waiting: the connection is open
  }
  return closed_;
}

void ReplyReader::readBodyInto(const ReplyHead& head, std::string* sink) {
  bodyBytes_ = 0;
  if (head.statusCode == 204) return;
  if (head.headers.value("Transfer-Encoding").find("chunked") != std::string::npos) {
    readChunked(sink);
    return;
  }
  const std::optional<unsigned long long> length = parseContentLength(head.headers);
  if (!length) {
    readUntilClose(sink);
  } else if (*length > 0) {
    readCount(*length, sink, false);
  }
}

void ReplyReader::countBodyBytes(unsigned long long more) {
  if (more >
      settings_.maxBodyBytes - std::min<unsigned long long>(bodyBytes_, settings_.maxBodyBytes)) {
    throw ExchangeError(kReplyTooLarge);
  }
  bodyBytes_ += more;
}

void ReplyReader::take(std::size_t count, std::string* sink) {
  if (sink) sink->append(buffer_, start_, count);
  start_ += count;
}

void ReplyReader::readCount(unsigned long long count, std::string* sink, bool closeIsError) {
  // The cap counts what arrives, not what the device announced: a device that closes early has
  // sent a shorter body, whatever length it gave.
  while (count > 0) {
    if (buffered() == 0 && !fill()) {
      if (closeIsError) throw ConnectionClosedError();
      return;
    }
    const std::size_t now =
        static_cast<std::size_t>(std::min<unsigned long long>(count, buffered()));
    countBodyBytes(now);
    take(now, sink);
    count -= now;
  }
}

void ReplyReader::readUntilClose(std::string* sink) {
  for (;;) {
    if (buffered() > 0) {
      countBodyBytes(buffered());
      take(buffered(), sink);
    }
    if (!fill()) return;
  }
}

void ReplyReader::readChunked(std::string* sink) {
  for (;;) {
    std::optional<std::string> sizeLine = readLine();
    if (!sizeLine) throw ConnectionClosedError();
    const unsigned long long size = parseChunkSize(*sizeLine);
    if (size == 0) break;
    readCount(size, sink, true);
    if (!readLine()) throw ConnectionClosedError();  // the CR LF after the data
  }
  // Trailer fields up to the blank line; a device that closes here has sent the whole body.
  for (std::optional<std::string> line = readLine(); line && !line->empty(); line = readLine()) {
  }
}

}  // namespace pa::http
