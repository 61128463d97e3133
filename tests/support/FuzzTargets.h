#pragma once

// What the fuzzers feed their inputs through, shared with the regression test that replays the
// inputs they once failed on. A broken promise of the code under test aborts, so the fuzzer
// reports it like a crash.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "device/PAcmdU.h"
#include "http/CookieDate.h"
#include "http/CookieStore.h"
#include "http/HttpError.h"
#include "http/ReplyReader.h"
#include "http/SetCookieParser.h"
#include "http/Url.h"
#include "support/MemoryConnection.h"
#include "support/RecordingConnector.h"
#include "text/AsciiText.h"

namespace pa::fuzz {

using namespace std::string_literals;

inline void require(bool holds, const char* promise) {
  if (!holds) {
    std::fprintf(stderr, "broken promise: %s\n", promise);
    std::abort();
  }
}

// Input: a mode byte, a piece-size byte, then the bytes a device sends.
// Mode bit 0: small limits (so the fuzzer reaches every cap); bit 1: bodies are thrown away as
// after a redirect rather than kept. Each head's cookies are stored and its Location resolved. The
// device's bytes arrive in pieces of 1 to 256 bytes, and up to four replies are read from them, as
// on a connection that a redirect reuses.
inline void replyReaderInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  const std::uint8_t mode = data[0];
  const std::size_t piece = std::size_t{data[1]} + 1;
  http::HttpSettings settings;
  if (mode & 1) {
    settings.maxLineLength = 40;
    settings.maxHeaderBytes = 300;
    settings.maxBodyBytes = 500;
    settings.receiveBufferSize = 7;
  }
  testing::MemoryConnection connection(
      std::string(reinterpret_cast<const char*>(data) + 2, size - 2), piece);
  const net::Deadline inAnHour = net::Clock::now() + std::chrono::hours(1);
  http::ReplyReader reader(connection, settings, inAnHour);
  const http::Url base = http::parseUrl("http://127.0.0.1:8080/dev/config.htm");
  for (int reply = 0; reply < 4; ++reply) {
    try {
      const http::ReplyHead head = reader.readHead();
      require(head.statusLine.size() <= settings.maxLineLength, "status line within the limit");
      require(head.statusCode == http::parseStatusCode(head.statusLine), "status code of its line");
      require(head.statusCode != 100, "interim replies skipped");
      std::size_t headerBytes = head.statusLine.size();
      for (const auto& [name, value] : head.headers.fields())
        headerBytes += name.size() + value.size();
      require(headerBytes <= settings.maxHeaderBytes, "header block within the cap");
      (void)head.asksToClose();
      // What the client does with a reply's head: store its cookies, follow its Location.
      http::CookieStore cookies;
      cookies.storeFromReply(head.headers, "127.0.0.1", http::WallClock::now());
      if (const auto location = head.headers.find("Location")) {
        try {
          const http::Url next = http::resolveLocation(base, *location);
          require(!next.host.empty(), "a redirect leads to a host");
          require(!text::hasControlCharacters(next.hostHeader() + next.target),
                  "no control bytes in the next request line or Host header");
        } catch (const ExchangeError&) {
        }
      }
      if (mode & 2) {
        if (!reader.discardBody(head, inAnHour)) return;
      } else {
        const std::string body = reader.readBody(head);
        require(body.size() <= settings.maxBodyBytes, "body within the cap");
      }
    } catch (const ExchangeError&) {
      return;
    }
    if (reader.peerClosed()) return;
  }
}

// Input: a flags byte, the request's host up to the first LF, then one Set-Cookie value per line.
// Flags bit 0: the values are Set-Cookie2 values. The lines are parsed on their own, stored as one
// reply and then again as a second, and the store's Cookie headers are formed now and a century
// later.
inline void setCookieInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  const bool setCookie2 = (data[0] & 1) != 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t newline = input.find('\n');
  std::string host(input.substr(0, newline));
  input = newline == std::string_view::npos ? std::string_view{} : input.substr(newline + 1);
  // A host reaches the store only from a parsed address: never empty, never with control bytes.
  if (host.empty() || text::hasControlCharacters(host)) host = "127.0.0.1";

  const http::WallClock::time_point now{std::chrono::seconds(1'800'000'000)};
  http::HeaderList headers;
  for (int lines = 0; lines < 2000; ++lines) {
    const std::size_t end = input.find('\n');
    const std::string_view value = input.substr(0, end);
    headers.add(setCookie2 ? "Set-Cookie2" : "Set-Cookie", std::string(value));
    (void)http::parseCookieDate(value);
    for (const http::Cookie& cookie : http::parseSetCookie(value, setCookie2, now)) {
      require(!cookie.name.empty(), "a cookie has a name");
      require(cookie.name.size() <= http::kMaxCookieFieldLength, "name within the limit");
      require(cookie.value.size() <= http::kMaxCookieFieldLength, "value within the limit");
      require(!text::hasControlCharacters(cookie.name + cookie.value), "no control bytes");
      (void)http::domainMatches(host, cookie.domain);
    }
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }

  http::CookieStore store;
  store.storeFromReply(headers, host, now);
  store.storeFromReply(headers, host, now + std::chrono::seconds(1));
  require(store.cookies().size() <= http::CookieStore::kMaxStored, "store within its bound");
  for (const http::Cookie& cookie : store.cookies()) {
    require(host.front() == '.' || http::domainMatches(host, cookie.domain), "domain fits host");
    require(!cookie.path.empty(), "a stored cookie has a path");
  }
  for (const http::WallClock::time_point when : {now, now + std::chrono::hours(24 * 365 * 100)}) {
    const std::string header = store.cookieHeaderFor(host, "/dev/config.htm?x=1", when);
    require(header.size() <= http::CookieStore::kMaxHeaderLength, "Cookie header within bound");
    require(!text::hasControlCharacters(header), "no control bytes in the Cookie header");
    for (const http::Cookie& cookie : store.cookies()) {
      require(!cookie.expires || *cookie.expires > when, "expired cookies removed");
    }
  }
}

// Input: the bytes the device answers on each connection, one connection after another, separated
// by the byte pair 00 FF. Two speak commands run on one channel over these connections (nothing
// leaves the process). Whatever the device answered, each request that went out must be well
// formed: only the client's own header lines, no control bytes inside a line (a cookie or a
// Location must never forge a header), and no more than 15 requests per command.
inline void exchangeInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> replies;
  for (std::size_t cut = input.find("\0\xff"s); replies.size() < 40; cut = input.find("\0\xff"s)) {
    replies.emplace_back(input.substr(0, cut));
    if (cut == std::string_view::npos) break;
    input.remove_prefix(cut + 2);
  }
  auto connector = std::make_shared<testing::RecordingConnector>(replies);
  http::HttpSettings settings;
  settings.maxBodyBytes = 1 << 16;
  device::TPaCmdDevice channel(connector, settings);
  for (int command = 0; command < 2; ++command) {
    try {
      channel.SendSpeakNow("127.0.0.1:8080", "hello");
    } catch (const ExchangeError&) {
    }
  }

  static constexpr std::string_view kHeaderNames[] = {
      "Content-Type: ", "Content-Length: ", "Host: ",          "Accept: ", "Accept-Encoding: ",
      "Referer: ",      "User-Agent: ",     "Authorization: ", "Cookie: "};
  std::size_t requests = 0;
  for (const testing::RecordingConnector::Record& record : connector->records) {
    for (const std::string& sent : record.sends) {
      if (sent == "speaknow=hello") continue;
      ++requests;
      require(sent.size() >= 4 && sent.compare(sent.size() - 4, 4, "\r\n\r\n") == 0,
              "a request head ends with a blank line");
      std::string_view head(sent.data(), sent.size() - 2);
      bool first = true;
      while (!head.empty()) {
        const std::size_t end = head.find("\r\n");
        const std::string_view line = head.substr(0, end);
        head.remove_prefix(end + 2);
        require(!text::hasControlCharacters(line), "no control bytes inside a request line");
        if (first) {
          require(line.substr(0, 5) == "POST " || line.substr(0, 4) == "GET ", "a request line");
          first = false;
          continue;
        }
        bool known = line.substr(0, 1) == " ";
        for (std::string_view name : kHeaderNames)
          known = known || line.substr(0, name.size()) == name;
        require(known, "only the client's own header lines");
      }
    }
  }
  require(requests <= 2 * 15, "at most 15 requests per command");
}

// The bytes of each request head the channel sent, split into lines (the blank line dropped).
inline std::vector<std::string_view> requestLines(std::string_view head) {
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    const std::size_t end = head.find("\r\n");
    if (end == 0 || end == std::string_view::npos) break;
    lines.push_back(head.substr(0, end));
    head.remove_prefix(end + 2);
  }
  return lines;
}

// Input: the operator's address up to the first LF, then a Location the device answers with.
// The address is parsed, the Location resolved against it, and both go through a settings command
// on a channel (nothing leaves the process). Whatever they hold: parsing never crashes, a request
// target or Host never holds a blank, a control byte or "#", and the operator's "user:password@"
// appears in no request line, Host or Referer, unless the device itself sent it back.
inline void urlInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string address(input.substr(0, newline));
  const std::string location(newline == std::string_view::npos ? std::string_view{}
                                                               : input.substr(newline + 1));
  const auto oneWord = [](std::string_view text) {
    return !text.empty() && text.find_first_of(" #") == std::string_view::npos &&
           !text::hasControlCharacters(text);
  };

  // What the channel makes of the address: "http://" in front unless it is there exactly.
  const std::string url =
      (address.rfind("http://", 0) == 0 ? address : "http://" + address) + "/config.htm";
  std::string secret;  // the operator's "user:password@", when a password was given
  try {
    const http::Url parsed = http::parseUrl(url);
    require(oneWord(parsed.target) && parsed.target.front() == '/', "the target is one word");
    require(oneWord(parsed.hostHeader()), "the Host is one word");
    require(parsed.hostHeader().find('@') == std::string::npos, "no credentials in the Host");
    if (parsed.credentials && !parsed.credentials->password.empty())
      secret = parsed.credentials->user + ":" + parsed.credentials->password + "@";
    require(secret.empty() || parsed.target.find(secret) == std::string::npos,
            "no credentials in the target");
    try {
      const http::Url next = http::resolveLocation(parsed, location);
      require(oneWord(next.target) && next.target.front() == '/',
              "a Location's target is one word");
      require(oneWord(next.hostHeader()), "a Location's Host is one word");
    } catch (const ExchangeError&) {
    }
  } catch (const ExchangeError&) {
  }

  auto connector = std::make_shared<testing::RecordingConnector>(std::vector<std::string>{
      "HTTP/1.1 307 Temporary Redirect\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK"});
  device::TPaCmdDevice channel(connector);
  try {
    channel.SendSettings(address, "1", 2);
  } catch (const ExchangeError&) {
  }
  const bool echoed = !secret.empty() && location.find(secret) != std::string::npos;
  for (const testing::RecordingConnector::Record& record : connector->records) {
    for (const std::string& sent : record.sends) {
      if (sent == "phone=1&delay=2") continue;
      const std::vector<std::string_view> lines = requestLines(sent);
      require(!lines.empty(), "a request line");
      const std::string_view requestLine = lines.front();
      const std::size_t first = requestLine.find(' ');
      const std::size_t last = requestLine.rfind(' ');
      require(first != last && requestLine.substr(last) == " HTTP/1.1" &&
                  oneWord(requestLine.substr(first + 1, last - first - 1)),
              "a request line of three words");
      for (std::string_view line : lines) {
        if (line.rfind("Host: ", 0) == 0) require(oneWord(line.substr(6)), "a Host of one word");
        if (!echoed && !secret.empty())
          require(line.find(secret) == std::string_view::npos, "no credentials on the wire");
      }
    }
  }
}

}  // namespace pa::fuzz
