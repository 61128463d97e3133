// A device that misbehaves: cut and reset replies, broken framing, oversized replies, hostile
// cookies and redirects, devices that stall or trickle. Each must end the command with a clear
// result or message in bounded time and memory, and leave the channel as it was: the next command
// works and still carries the cookies stored before.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <thread>

#include "device/PAcmdU.h"
#include "http/CookieStore.h"
#include "http/HttpError.h"
#include "http/SetCookieParser.h"
#include "net/TcpConnector.h"
#include "support/ExpectedRequest.h"
#include "support/FakeDevice.h"
#include "support/FakeNameService.h"
#include "support/TestPlatform.h"

namespace pa::device {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::FakeConnection;
using testing::FakeDevice;
using testing::FakeExchange;
using testing::okReply;
using End = FakeConnection::End;
using Read = FakeExchange::Read;

const std::string kClosed = http::kConnectionClosedGracefully;
const std::string kTooLarge = http::kReplyTooLarge;
const std::string kLongLine = http::kMaxLineLengthExceeded;
const std::string kBadChunk = http::kInvalidChunkSize;
const std::string kReset = "Socket Error # 10054\r\nConnection reset by peer.";
const std::string kTimedOut = "Socket Error # 10060\r\nConnection timed out.";
const std::string kHostNotFound = "Socket Error # 11001\r\nHost not found.";

constexpr std::size_t kHeaderCap = 256 * 1024;
constexpr std::size_t kBodyCap = 16 * 1024 * 1024;
constexpr std::size_t kLineLimit = 16384;

// The only name the tests know; everything else does not resolve. "stuck.lan" is asked of a name
// server that does not answer: the lookup gives up only after 3 s, far past every time limit.
std::shared_ptr<testing::FakeNameService> oneName() {
  auto names = std::make_shared<testing::FakeNameService>(
      testing::FakeNameService::Table{{"pa.lan", {127, 0, 0, 1}}});
  names->hold("stuck.lan", 3s);
  return names;
}

// Short enough that a stalling device ends its row in seconds, long enough that a loaded machine
// (the sanitized build, the whole suite in parallel) still moves the 16 MiB rows in time.
http::HttpSettings shortLimits() {
  http::HttpSettings settings;
  settings.connectTimeout = 1000ms;
  settings.idleTimeout = 1000ms;
  settings.commandTimeout = 4000ms;
  return settings;
}

// Big payloads are written "{<count>*<byte>}" in the table and made only when their row runs, so
// that building the table (in every test process) stays cheap.
std::string repeat(std::size_t count, char byte) {
  return "{" + std::to_string(count) + "*" + std::string(1, byte) + "}";
}

std::string expandRepeats(const std::string& text) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t open = text.find('{'); open != std::string::npos; open = text.find('{', at)) {
    const std::size_t star = text.find('*', open);
    const std::size_t close = star == std::string::npos ? star : star + 2;
    const std::string digits = text.substr(open + 1, star - open - 1);
    if (close >= text.size() || text[close] != '}' || digits.empty() ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      out.append(text, at, open + 1 - at);
      at = open + 1;
      continue;
    }
    out.append(text, at, open - at);
    out.append(std::stoull(digits), text[star + 1]);
    at = close + 1;
  }
  return out.append(text, at);
}

// okReply with header lines as the device sends them, each ending in CR LF (hostile bytes too).
std::string okWith(const std::string& body, const std::string& headerLines) {
  std::string reply = okReply(body);
  return reply.insert(reply.find("\r\n") + 2, headerLines);
}

std::string chunked(const std::string& rest) {
  return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + rest;
}

FakeConnection once(std::string reply, End end = End::Close, Read read = Read::Request) {
  return FakeConnection{{FakeExchange{read, std::move(reply)}}, end};
}

FakeConnection slowly(std::string reply, std::size_t piece, std::chrono::milliseconds interval) {
  FakeExchange exchange{Read::Request, std::move(reply), interval};
  exchange.tricklePiece = piece;
  return FakeConnection{{exchange}, End::Close};
}

// A redirect that leaves the connection open; the device then reads the next request on it and
// answers only `partial` before it ends the connection as `end` says.
FakeConnection keptThenGone(End end, std::string partial = "") {
  return FakeConnection{
      {FakeExchange{Read::Request,
                    "HTTP/1.1 302 Found\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n"},
       FakeExchange{Read::Request, std::move(partial)}},
      end};
}

// A complete reply whose header block (status line to blank line) is exactly `total` bytes.
std::string headerBlockOf(std::size_t total) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
  const std::string prefix = "X-Fill: ";
  while (head.size() + 2 < total) {
    const std::size_t room = total - head.size() - 2;  // what is left before the blank line
    // Each filler line is prefix + filler + CR LF; keep it within the line limit and leave no
    // remainder too short for a line of its own.
    std::size_t line = std::min(room, std::size_t{8000});
    if (room - line != 0 && room - line < prefix.size() + 3) line -= prefix.size() + 3;
    head += prefix + std::string(line - prefix.size() - 2, 'f') + "\r\n";
  }
  return head + "\r\nok";
}

std::string setCookieLines(const std::string& prefix, int count, const std::string& value) {
  std::string lines;
  for (int i = 0; i < count; ++i) {
    lines +=
        "Set-Cookie: " + prefix + (i < 10 ? "0" : "") + std::to_string(i) + "=" + value + "\r\n";
  }
  return lines;
}

std::string cookiePairs(const std::string& prefix, int from, int to, const std::string& value) {
  std::string pairs;
  for (int i = from; i < to; ++i) {
    pairs += "; " + prefix + (i < 10 ? "0" : "") + std::to_string(i) + "=" + value;
  }
  return pairs;
}

// What the command ends with: an exception's message, or a result and the LastResponse it leaves.
struct Outcome {
  std::optional<std::string> error;
  bool accepted = false;
  std::string lastResponse;
};
Outcome fails(std::string message) { return {std::move(message), false, ""}; }
Outcome returns(bool accepted, std::string lastResponse) {
  return {std::nullopt, accepted, std::move(lastResponse)};
}

struct HostileCase {
  std::string name;
  std::vector<FakeConnection> hostile;  // the device's side of the hostile command's connections
  Outcome outcome;
  // The Cookie header that the next command carries.
  std::string cookieAfter = "session=abc";
  std::string speak = "hello";
  bool byName = false;    // address the device as "pa.lan" rather than 127.0.0.1
  int receiveBuffer = 0;  // the device's receive buffer, 0 for the system's
  // Exact bytes the hostile connection receives, unchecked when empty. "{host}" stands for the
  // device's address, "{cookie}" for a Cookie line carrying "session=abc".
  std::string received{};
  // A second device on another port that a redirect leads to ("{other}" in the replies), and the
  // exact bytes it receives ("{other}" again for its port).
  std::vector<FakeConnection> other{};
  std::string otherReceived{};
};

// Test names show the row's name rather than its bytes.
void PrintTo(const HostileCase& row, std::ostream* out) { *out << row.name; }

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A request as the device receives it; "{host}" stands for the fake device's address.
std::string request(const std::string& method, const std::string& target, const std::string& host,
                    const std::string& body, const std::string& cookie) {
  return testing::expectedRequest(method, target, host, "http://{host}/", body, cookie);
}

std::string post(const std::string& cookie = "session=abc", const std::string& target = "/") {
  return request("POST", target, "{host}", "speaknow=hello", cookie);
}
std::string get(const std::string& target, const std::string& cookie = "session=abc") {
  return request("GET", target, "{host}", "", cookie);
}

// Long Cookie lines go out folded onto continuation lines; this joins them again.
std::string unfolded(const std::string& bytes) { return replaceAll(bytes, "\r\n ", " "); }

// Big replies make gtest's diff useless; this says enough to see what differs.
std::string describe(const std::string& bytes) {
  return std::to_string(bytes.size()) + " bytes: " + bytes.substr(0, 120);
}

std::vector<HostileCase> hostileCases() {
  const std::string value100(100, 'v');
  const std::string chunkedOverCap = [] {
    std::string chunks;
    const std::string chunk = "10000\r\n" + repeat(0x10000, 'c') + "\r\n";
    for (std::size_t sent = 0; sent <= kBodyCap; sent += 0x10000) chunks += chunk;
    return chunked(chunks + "0\r\n\r\n");
  }();
  FakeConnection redirectLoop;
  for (int i = 0; i < 15; ++i) {
    redirectLoop.exchanges.push_back(
        {Read::Request, "HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\n\r\n"});
  }
  std::string loopRequests = post();
  for (int i = 0; i < 14; ++i) loopRequests += get("/loop");

  FakeConnection cookieFlood;
  for (int reply = 0; reply < 4; ++reply) {
    cookieFlood.exchanges.push_back(
        {Read::Request, "HTTP/1.1 307 Temporary Redirect\r\nLocation: /\r\n" +
                            setCookieLines("r" + std::to_string(reply) + "c", 50, value100) +
                            "Content-Length: 0\r\n\r\n"});
  }
  cookieFlood.exchanges.push_back({Read::Request, okReply("flooded")});

  const std::string longTarget = "/" + std::string(15999, 'a');
  FakeConnection longLocation;
  longLocation.exchanges.push_back({Read::Request, "HTTP/1.1 302 Found\r\nLocation: " + longTarget +
                                                       "\r\nContent-Length: 0\r\n\r\n"});
  longLocation.exchanges.push_back({Read::Request, okReply("long")});

  const std::string padding16384 = std::string(kLineLimit - std::string("X-Long: ").size(), 'p');

  return {
      // Replies cut short by a close.
      {.name = "ClosedBeforeAnyByte", .hostile = {once("")}, .outcome = fails(kClosed)},
      {.name = "ClosedMidStatusLine", .hostile = {once("HTTP/1.1 20")}, .outcome = fails(kClosed)},
      {.name = "ClosedMidFirstHeader",
       .hostile = {once("HTTP/1.1 200 OK\r\nContent-Len")},
       .outcome = fails(kClosed)},
      // A complete header line ends the block when the device closes: no body, a false result.
      {.name = "ClosedMidLaterHeader",
       .hostile = {once("HTTP/1.1 200 OK\r\nServer: pa\r\nContent-Len")},
       .outcome = returns(false, "")},
      {.name = "ClosedMidChunk", .hostile = {once(chunked("5\r\nhel"))}, .outcome = fails(kClosed)},
      {.name = "ClosedMidChunkSizeLine",
       .hostile = {once(chunked("5\r\nhello\r\n1"))},
       .outcome = fails(kClosed)},
      // The same points ended by a reset.
      {.name = "ResetBeforeAnyByte", .hostile = {once("", End::Reset)}, .outcome = fails(kReset)},
      {.name = "ResetMidStatusLine",
       .hostile = {once("HTTP/1.1 20", End::Reset)},
       .outcome = fails(kReset)},
      {.name = "ResetMidHeader",
       .hostile = {once("HTTP/1.1 200 OK\r\nServer: pa\r\nContent-Len", End::Reset)},
       .outcome = fails(kReset)},
      {.name = "ResetMidChunk",
       .hostile = {once(chunked("5\r\nhel"), End::Reset)},
       .outcome = fails(kReset)},
      {.name = "ResetMidCountedBody",
       .hostile = {once("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhel", End::Reset)},
       .outcome = fails(kReset)},

      // Chunk sizes.
      {.name = "ChunkSizeNotHex",
       .hostile = {once(chunked("zz\r\nhello\r\n0\r\n\r\n"))},
       .outcome = fails(kBadChunk)},
      {.name = "ChunkSizeNegative",
       .hostile = {once(chunked("-5\r\nhello\r\n0\r\n\r\n"))},
       .outcome = fails(kBadChunk)},
      {.name = "ChunkSizeEmpty",
       .hostile = {once(chunked("\r\nhello\r\n0\r\n\r\n"))},
       .outcome = fails(kBadChunk)},
      {.name = "ChunkSizeOver64Bits",
       .hostile = {once(chunked("10000000000000000\r\nhello\r\n0\r\n\r\n"))},
       .outcome = fails(kBadChunk)},
      // A chunk is counted as it arrives: this one is cut short by the close.
      {.name = "ChunkSizeLargest64Bit",
       .hostile = {once(chunked("FFFFFFFFFFFFFFFF\r\nhello\r\n0\r\n\r\n"))},
       .outcome = fails(kClosed)},

      // Content-Length. A length is a promise, not a size: what arrives is counted.
      {.name = "ContentLengthOver64Bits",
       .hostile = {once("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nhello")},
       .outcome = returns(true, "hello")},
      {.name = "ContentLengthFarAboveTheCapThenClose",
       .hostile = {once("HTTP/1.1 200 OK\r\nContent-Length: 80000000\r\n\r\nhello")},
       .outcome = returns(true, "hello")},
      {.name = "ContentLengthWithPlusSign",
       .hostile = {once("HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhelloworld")},
       .outcome = returns(true, "hello")},
      {.name = "ContentLengthWithBlanks",
       .hostile = {once("HTTP/1.1 200 OK\r\nContent-Length: \t 5 \t\r\n\r\nhelloworld")},
       .outcome = returns(true, "hello")},
      // A negative length is no length: the body runs until the device closes.
      {.name = "ContentLengthNegative",
       .hostile = {once("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nhello")},
       .outcome = returns(true, "hello")},
      // Of two different lengths the first counts, like any repeated header.
      {.name = "ContentLengthTwice",
       .hostile = {once(
           "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 10\r\n\r\nhelloworld")},
       .outcome = returns(true, "hello")},
      {.name = "BodyShorterThanContentLength",
       .hostile = {once("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello")},
       .outcome = returns(true, "hello")},

      // The caps on the header block and the body.
      {.name = "HeaderBlockAtCap",
       .hostile = {once(headerBlockOf(kHeaderCap))},
       .outcome = returns(true, "ok")},
      {.name = "HeaderBlockOverCapAtOnce",
       .hostile = {once(headerBlockOf(kHeaderCap + 1))},
       .outcome = fails(kTooLarge)},
      {.name = "HeaderBlockOverCapSlowly",
       .hostile = {slowly(headerBlockOf(kHeaderCap + 40000), 4096, 2ms)},
       .outcome = fails(kTooLarge)},
      {.name = "EndlessInterimReplies",
       .hostile = {once([] {
         std::string replies;
         while (replies.size() <= kHeaderCap) replies += "HTTP/1.1 100 Continue\r\n\r\n";
         return replies;
       }())},
       .outcome = fails(kTooLarge)},
      {.name = "BodyAtCap",
       .hostile = {once("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodyCap) +
                        "\r\n\r\n" + repeat(kBodyCap, 'b'))},
       .outcome = returns(true, repeat(kBodyCap, 'b'))},
      {.name = "BodyOverCapDeclaredAndSent",
       .hostile = {once("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodyCap + 1) +
                        "\r\n\r\n" + repeat(kBodyCap + 1, 'b'))},
       .outcome = fails(kTooLarge)},
      {.name = "BodyOverCapUntilClose",
       .hostile = {once("HTTP/1.1 200 OK\r\n\r\n" + repeat(kBodyCap + 1, 'b'))},
       .outcome = fails(kTooLarge)},
      {.name = "BodyOverCapSlowlyChunked",
       .hostile = {slowly(chunkedOverCap, 256 * 1024, 1ms)},
       .outcome = fails(kTooLarge)},

      // The line limit: 16384 bytes without the line end.
      {.name = "HeaderLineAtLimit",
       .hostile = {once(okWith("ok", "X-Long: " + padding16384 + "\r\n"))},
       .outcome = returns(true, "ok")},
      {.name = "HeaderLineOverLimit",
       .hostile = {once(okWith("ok", "X-Long: " + padding16384 + "p\r\n"))},
       .outcome = fails(kLongLine)},
      {.name = "StatusLineOverLimit",
       .hostile = {once("HTTP/1.1 200 " + std::string(kLineLimit - 12, 'S') + "\r\n\r\n")},
       .outcome = fails(kLongLine)},
      {.name = "LineWithoutEnd",
       .hostile = {once("HTTP/1.1 200 OK\r\nX-Endless: " + std::string(100000, 'e'))},
       .outcome = fails(kLongLine)},
      {.name = "ChunkSizeLineOverLimit",
       .hostile = {once(
           chunked("5;" + std::string(kLineLimit - 1, 'x') + "\r\nhello\r\n0\r\n\r\n"))},
       .outcome = fails(kLongLine)},

      // NUL bytes, bare CRs and bare LFs.
      {.name = "NulInStatusCode",
       .hostile = {once(okReply("ok").replace(12, 0, std::string(1, '\0')))},
       .outcome = fails("HTTP/1.1 200\0 OK"s)},
      {.name = "NulInReasonPhrase",
       .hostile = {once(okReply("ok").replace(14, 0, std::string(1, '\0')))},
       .outcome = returns(true, "ok")},
      {.name = "BareCrInStatusLine",
       .hostile = {once("HTTP/1.1 404\rNot Found\r\nContent-Length: 0\r\n\r\n")},
       .outcome = fails("HTTP/1.1 404\rNot Found")},
      // A bare CR does not end a header line, so nothing can hide a header behind one.
      {.name = "BareCrInHeader",
       .hostile = {once("HTTP/1.1 200 OK\r\nX-A: 1\rContent-Length: 2\r\n\r\nhello")},
       .outcome = returns(true, "hello")},
      {.name = "NulInHeaderName",
       .hostile = {once("HTTP/1.1 200 OK\r\nContent\0-Length: 2\r\n\r\nhello"s)},
       .outcome = returns(true, "hello")},
      {.name = "BareLineFeeds",
       .hostile = {once("HTTP/1.1 200 OK\nContent-Length: 2\n\nok")},
       .outcome = returns(true, "ok")},

      // Set-Cookie headers the store must not take, and ones it must take as they are.
      {.name = "SetCookieWithoutName",
       .hostile = {once(okWith("done", "Set-Cookie: =v\r\n"))},
       .outcome = returns(true, "done")},
      {.name = "SetCookieWithoutEquals",
       .hostile = {once(okWith("done", "Set-Cookie: lonely\r\n"))},
       .outcome = returns(true, "done")},
      {.name = "SetCookieUnreadableExpires",
       .hostile = {once(okWith("done", "Set-Cookie: b=2; Expires=someday\r\n"))},
       .outcome = returns(true, "done"),
       .cookieAfter = "session=abc; b=2"},
      {.name = "SetCookieMaxAgeZero",
       .hostile = {once(okWith("done", "Set-Cookie: b=2; Max-Age=0\r\n"))},
       .outcome = returns(true, "done")},
      {.name = "SetCookieMaxAgeZeroDeletes",
       .hostile = {once(okWith("done", "Set-Cookie: session=abc; Max-Age=0\r\n"))},
       .outcome = returns(true, "done"),
       .cookieAfter = ""},
      {.name = "SetCookieHugeMaxAge",
       .hostile = {once(okWith("done", "Set-Cookie: b=2; Max-Age=99999999999999999999999\r\n"))},
       .outcome = returns(true, "done"),
       .cookieAfter = "session=abc; b=2"},
      {.name = "SetCookieHugeNegativeMaxAge",
       .hostile = {once(okWith("done", "Set-Cookie: b=2; Max-Age=-99999999999999999999999\r\n"))},
       .outcome = returns(true, "done")},
      {.name = "SetCookieExpiresLongAgo",
       .hostile = {once(
           okWith("done", "Set-Cookie: b=2; Expires=Mon, 01 Jan 1601 00:00:00 GMT\r\n"))},
       .outcome = returns(true, "done")},
      {.name = "SetCookieExpiresFarAhead",
       .hostile = {once(
           okWith("done", "Set-Cookie: b=2; Expires=Fri, 31 Dec 9999 23:59:59 GMT\r\n"))},
       .outcome = returns(true, "done"),
       .cookieAfter = "session=abc; b=2"},
      {.name = "SetCookieDomainParentOfIp",
       .hostile = {once(okWith("done", "Set-Cookie: b=2; Domain=0.0.1\r\n"))},
       .outcome = returns(true, "done")},
      {.name = "SetCookieDomainTopLevel",
       .hostile = {once(
           okWith("done", "Set-Cookie: b=2; Domain=lan\r\nSet-Cookie: c=3; Domain=.pa.lan\r\n"))},
       .outcome = returns(true, "done"),
       .cookieAfter = "session=abc; c=3",
       .byName = true},
      {.name = "SetCookieFlood",
       .hostile = {once(okWith("done", setCookieLines("c", 1000, "v")))},
       .outcome = returns(true, "done"),
       .cookieAfter = "session=abc" + cookiePairs("c", 0, 50, "v")},
      // 200 cookies over four redirect replies: the store keeps the newest 150, and the Cookie
      // header takes as many as fit in 8000 bytes.
      {.name = "SetCookieFloodFillsTheStore",
       .hostile = {cookieFlood},
       .outcome = returns(true, "flooded"),
       .cookieAfter =
           cookiePairs("r1c", 0, 50, value100).substr(2) + cookiePairs("r2c", 0, 24, value100)},
      {.name = "SetCookieValue10KB",
       .hostile = {once(okWith("done", "Set-Cookie: big=" + std::string(10240, 'x') + "\r\n"))},
       .outcome = returns(true, "done")},
      {.name = "SetCookieValueAtLimit",
       .hostile = {once(okWith(
           "done", "Set-Cookie: big=" + std::string(http::kMaxCookieFieldLength, 'x') + "\r\n"))},
       .outcome = returns(true, "done"),
       .cookieAfter = "session=abc; big=" + std::string(http::kMaxCookieFieldLength, 'x')},
      {.name = "SetCookieNameOverLimit",
       .hostile = {once(okWith(
           "done", "Set-Cookie: " + std::string(http::kMaxCookieFieldLength + 1, 'n') + "=1\r\n"))},
       .outcome = returns(true, "done")},
      {.name = "SetCookieControlByteInValue",
       .hostile = {once(
           okWith("done", "Set-Cookie: b=1\x01\r\nSet-Cookie: c=a\tb\r\nSet-Cookie: d=\x7f\r\n"))},
       .outcome = returns(true, "done")},
      {.name = "SetCookieNulInValue",
       .hostile = {once(okWith("done", "Set-Cookie: b=1\0 2\r\n"s))},
       .outcome = returns(true, "done")},

      // Redirects.
      {.name = "RedirectLoop",
       .hostile = {redirectLoop},
       .outcome = returns(false, ""),
       .received = loopRequests},
      {.name = "RedirectToUnknownHost",
       .hostile = {once(
           "HTTP/1.1 302 Found\r\nLocation: http://nowhere.lan/\r\nContent-Length: 0\r\n\r\n")},
       .outcome = fails(kHostNotFound)},
      {.name = "RedirectToAnotherPort",
       .hostile = {once(
           "HTTP/1.1 307 Temporary Redirect\r\nLocation: http://127.0.0.1:{other}/moved\r\n"
           "Content-Length: 0\r\n\r\n")},
       .outcome = returns(true, "moved"),
       .received = post(),
       .other = {once(okReply("moved"))},
       .otherReceived =
           request("POST", "/moved", "127.0.0.1:{other}", "speaknow=hello", "session=abc")},
      {.name = "RedirectWithLongLocation",
       .hostile = {longLocation},
       .outcome = returns(true, "long"),
       .received = post() + get(longTarget)},
      // A name that never resolves holds the command no longer than the connect limit.
      {.name = "RedirectToANameThatNeverResolves",
       .hostile = {once(
           "HTTP/1.1 302 Found\r\nLocation: http://stuck.lan/\r\nContent-Length: 0\r\n\r\n")},
       .outcome = fails(kTimedOut)},
      {.name = "RedirectLocationWithControlByte",
       .hostile = {once("HTTP/1.1 302 Found\r\nLocation: /a\x01z\r\nContent-Length: 0\r\n\r\n")},
       .outcome = fails(http::kInvalidRedirect)},
      // A kept connection that the device ends after a redirect, before any byte of the next
      // reply: the request goes out once more on a new connection, and only once.
      {.name = "RedirectKeptConnectionClosedBeforeTheReply",
       .hostile = {keptThenGone(End::Close), once(okReply("moved"))},
       .outcome = returns(true, "moved"),
       .received = post() + get("/b")},
      {.name = "RedirectKeptConnectionResetBeforeTheReply",
       .hostile = {keptThenGone(End::Reset), once(okReply("moved"))},
       .outcome = returns(true, "moved"),
       .received = post() + get("/b")},
      {.name = "RedirectNewConnectionClosedTooIsNotRetriedAgain",
       .hostile = {keptThenGone(End::Close), once("")},
       .outcome = fails(kClosed)},
      {.name = "RedirectKeptConnectionClosedMidReplyIsNotRetried",
       .hostile = {keptThenGone(End::Close, "HTTP/1.1 20")},
       .outcome = fails(kClosed)},

      // Kept as the device has always been treated, on purpose: a Location on any status is
      // followed (2xx included), a 3xx without Location leads to the same URL, only 100 is skipped
      // (103 raises), "chunked" counts only in lower case, a cookie's path is a plain prefix, and
      // the connection is closed at once after an error status (its body is never waited for).
      {.name = "KeptLocationOnSuccessIsFollowed",
       .hostile = {FakeConnection{{{Read::Request, okWith("ignored", "Location: /next\r\n")},
                                   {Read::Request, okReply("final")}}}},
       .outcome = returns(true, "final"),
       .received = post() + post("session=abc", "/next")},
      {.name = "KeptRedirectWithoutLocationIsTheSameUrl",
       .hostile = {FakeConnection{
           {{Read::Request, "HTTP/1.1 303 See Other\r\nContent-Length: 0\r\n\r\n"},
            {Read::Request, okReply("same")}}}},
       .outcome = returns(true, "same"),
       .received = post() + get("/")},
      {.name = "KeptOnlyContinueIsSkipped",
       .hostile = {once("HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n" + okReply("late"))},
       .outcome = fails("HTTP/1.1 103 Early Hints")},
      {.name = "KeptChunkedOnlyInLowerCase",
       .hostile = {once(
           "HTTP/1.1 200 OK\r\nTransfer-Encoding: CHUNKED\r\n\r\n5\r\nhello\r\n0\r\n\r\n")},
       .outcome = returns(true, "5\r\nhello\r\n0\r\n\r\n")},
      {.name = "KeptCookiePathIsAPlainPrefix",
       .hostile = {FakeConnection{
           {{Read::Request,
             "HTTP/1.1 302 Found\r\nSet-Cookie: p=1; Path=/ab\r\nLocation: /abc\r\n"
             "Content-Length: 0\r\n\r\n"},
            {Read::Request, okReply("done")}}}},
       .outcome = returns(true, "done"),
       .received = post() + get("/abc", "session=abc; p=1")},
      {.name = "KeptErrorStatusClosesAtOnce",
       .hostile = {once("HTTP/1.1 404 Not Found\r\n\r\nbody that never ends", End::KeepOpen)},
       .outcome = fails("HTTP/1.1 404 Not Found")},

      // Devices that stall or dawdle.
      {.name = "NeverReads",
       .hostile = {FakeConnection{{}, End::Stall}},
       .outcome = fails(kTimedOut),
       .speak = repeat(8 << 20, 's'),
       .receiveBuffer = 4096},
      {.name = "NeverAnswers",
       .hostile = {FakeConnection{{FakeExchange{Read::Request, ""}}, End::Stall}},
       .outcome = fails(kTimedOut),
       .received = post()},
      {.name = "TrickleOutlastsTheCommand",
       .hostile = {FakeConnection{
           {FakeExchange{Read::Request, okReply(std::string(200, 't')), 50ms}}, End::Close}},
       .outcome = fails(kTimedOut)},
      {.name = "AnswersBeforeReadingTheBody",
       .hostile = {once(okReply("early"), End::KeepOpen, Read::HeadOnly)},
       .outcome = returns(true, "early"),
       .received = post()},
  };
}

class HostileDevice : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileDevice, EndsTheCommandCleanlyAndTheChannelCarriesOn) {
  const HostileCase& row = GetParam();
  const bool resets = std::any_of(row.hostile.begin(), row.hostile.end(), [](const auto& c) {
    return c.end == FakeConnection::End::Reset;
  });
  if (resets && testing::runningUnderWine()) GTEST_SKIP() << testing::kWineReportsResetAsClose;

  std::unique_ptr<FakeDevice> other;
  if (!row.other.empty()) other = std::make_unique<FakeDevice>(row.other);
  const std::string otherPort = other ? std::to_string(other->port()) : "";

  std::vector<FakeConnection> scripts = {once(okWith("seeded", "Set-Cookie: session=abc\r\n"))};
  for (FakeConnection connection : row.hostile) {
    for (FakeExchange& exchange : connection.exchanges) {
      exchange.reply = expandRepeats(replaceAll(exchange.reply, "{other}", otherPort));
    }
    scripts.push_back(std::move(connection));
  }
  scripts.push_back(once(okReply("ok")));
  FakeDevice device(scripts, row.receiveBuffer);
  const std::string host = (row.byName ? "pa.lan:" : "127.0.0.1:") + std::to_string(device.port());
  auto expand = [&](const std::string& text) {
    return replaceAll(replaceAll(text, "{host}", host), "{other}", otherPort);
  };

  TPaCmdDevice channel(std::make_shared<net::TcpConnector>(oneName()), shortLimits());
  ASSERT_TRUE(channel.SendSpeakNow(host, "seed"));

  if (row.outcome.error) {
    try {
      channel.SendSpeakNow(host, expandRepeats(row.speak));
      ADD_FAILURE() << "the command did not fail";
    } catch (const ExchangeError& error) {
      EXPECT_EQ(error.message(), *row.outcome.error);
    }
    EXPECT_EQ(channel.LastResponse(), "seeded");
  } else {
    EXPECT_EQ(channel.SendSpeakNow(host, expandRepeats(row.speak)), row.outcome.accepted);
    EXPECT_TRUE(channel.LastResponse() == expandRepeats(row.outcome.lastResponse))
        << describe(channel.LastResponse());
  }

  // The store stays within its bounds whatever the device sent.
  const auto& stored = channel.IdHTTP1.cookies().cookies();
  EXPECT_LE(stored.size(), http::CookieStore::kMaxStored);
  for (const http::Cookie& cookie : stored) {
    EXPECT_LE(cookie.name.size(), http::kMaxCookieFieldLength);
    EXPECT_LE(cookie.value.size(), http::kMaxCookieFieldLength);
  }

  // The next command on the same channel works and carries the cookies stored before.
  const std::size_t next = 1 + row.hostile.size();
  EXPECT_TRUE(channel.SendSpeakNow(host, "again"));
  EXPECT_EQ(channel.LastResponse(), "ok");
  const std::string nextRequest = device.receivedWhenDone(next);
  EXPECT_EQ(unfolded(nextRequest),
            expand(request("POST", "/", "{host}", "speaknow=again", row.cookieAfter)));
  const std::size_t cookieLine = nextRequest.find("\r\nCookie: ");
  if (cookieLine != std::string::npos) {
    EXPECT_LT(nextRequest.find("\r\n\r\n") - cookieLine, 8192u);
  }

  if (!row.received.empty()) {
    EXPECT_TRUE(device.receivedWhenDone(1) == expand(row.received)) << describe(device.received(1));
  }
  if (other) {
    EXPECT_EQ(other->receivedWhenDone(0), expand(row.otherReceived));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileDevice, ::testing::ValuesIn(hostileCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pa::device
