/*
 * Takes device addresses and redirect targets apart into Url values, and renders addresses for
 * sending or showing. parseUrl and resolveLocation both turn backslashes into slashes, hand the
 * host part to parseAuthority and pass the target through oneWord; they differ in the messages
 * they throw, and only a Location is resolved against a base. removeCredentials and maskPassword
 * work on the raw text through userInfoSpan instead, so the rest of the address keeps its typed
 * form.
 */
#include "http/Url.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "http/HttpError.h"
#include "text/AsciiText.h"

namespace pa::http {
namespace {

using text::hasControlCharacters;
using text::startsWithIgnoringCase;

// What is wrong with an address, in the words of whoever typed or sent it.
struct Faults {
  const char* noHost;
  // Thrown for an unclosed or empty bracket pair, for text other than a port after "]", and for a
  // host that validHost refuses.
  const char* badHost;
  const char* badPort;
};
// parseAuthority is given one of these sets, so the same check names the exact mistake to an
// operator but reports any bad Location as an invalid redirect.
constexpr Faults kOperatorFaults{kNoDeviceAddress, kInvalidAddress, kInvalidPort};
constexpr Faults kDeviceFaults{kInvalidRedirect, kInvalidRedirect, kInvalidRedirect};

// Callers keep the returned string in a local variable, because the views they parse with point
// into it.
std::string slashesForBackslashes(std::string_view text) {
  std::string result(text);
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

// "scheme://" at the start: letters, digits, "+", "-" and "." before the "://".
bool startsWithScheme(std::string_view text) {
  const auto schemeCharacter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
  };
  const auto end = std::find_if_not(text.begin(), text.end(), schemeCharacter);
  return end != text.begin() && std::string_view(end, text.end()).substr(0, 3) == "://";
}

// A "user:password@" after the host part: a ":" and then an "@" within one path segment.
bool holdsPassword(std::string_view target) {
  bool colon = false;
  for (char c : target) {
    // A slash forgets the colon: "/a:b@c" counts as a password, "/a:b/c@d" and "/a@b:c" do not.
    if (c == '/') colon = false;
    if (c == ':') colon = true;
    if (c == '@' && colon) return true;
  }
  return false;
}

// The request target as one word: a blank or a "#" would end it early.
std::string oneWord(std::string_view target) {
  // "%" passes unchanged, so running this again over a base target that already holds "%20" does
  // not encode it twice.
  std::string word;
  word.reserve(target.size());
  for (char c : target) {
    if (c == ' ')
      word += "%20";
    else if (c == '#')
      word += "%23";
    else
      word += c;
  }
  return word;
}

// Sees the host after user info, port and enclosing brackets are taken off, so a bracket found
// here is a stray one.
bool validHost(std::string_view host) {
  return host.find_first_of(" #?@[]/") == std::string_view::npos;
}

std::uint16_t parsePort(std::string_view text, const Faults& faults) {
  // Covers both "dev" and "dev:", which leave the port text empty.
  if (text.empty()) return 80;
  const std::optional<unsigned long long> value =
      text::parseDecimal(text, 65535, text::Overflow::Fail);
  if (!value) throw ExchangeError(faults.badPort);
  return static_cast<std::uint16_t>(*value);
}

// "[user[:password]@]host[:port]", the host possibly an IPv6 literal in brackets.
void parseAuthority(std::string_view authority, Url& url, const Faults& faults) {
  // The last "@" ends the user info and the first ":" in it ends the user, so "u:a:b@c@dev" gives
  // user "u", password "a:b@c" and host "dev".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userInfo = authority.substr(0, at);
    const std::size_t colon = userInfo.find(':');
    Credentials credentials{std::string(userInfo.substr(0, colon)), {}};
    if (colon != std::string_view::npos) credentials.password = userInfo.substr(colon + 1);
    url.credentials = std::move(credentials);
    authority.remove_prefix(at + 1);
  }

  std::string_view portPart;
  // Brackets come first because an IPv6 literal has colons of its own: "[::1]:8080" gives host
  // "::1" and port text "8080", where the search for the first colon would cut the address.
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) throw ExchangeError(faults.badHost);
    url.host = std::string(authority.substr(1, close - 1));
    url.ipv6Literal = true;
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') throw ExchangeError(faults.badHost);
    if (!after.empty()) portPart = after.substr(1);
    if (url.host.empty()) throw ExchangeError(faults.badHost);
  } else {
    const std::size_t colon = authority.find(':');
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) portPart = authority.substr(colon + 1);
    if (url.host.empty()) throw ExchangeError(faults.noHost);
  }
  if (!validHost(url.host)) throw ExchangeError(faults.badHost);
  // Both forms are kept: hostHeader sends the text as typed, while the connection and sameServer
  // use the number.
  url.portText = std::string(portPart);
  url.port = parsePort(portPart, faults);
}

// Removes "." and ".." segments from a path (RFC 3986, section 5.2.4).
std::string removeDotSegments(std::string_view input) {
  // Each round either drops a dot segment from the front of input or moves one segment to output,
  // until input is empty. For "/a/../c", "/a" moves over, "/../" removes it again and leaves "/c",
  // which then moves over.
  std::string output;
  auto dropLastSegment = [&output] {
    const std::size_t slash = output.rfind('/');
    // With nothing left to drop, output stays empty, so surplus ".." segments stop at the root.
    output.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!input.empty()) {
    if (input.substr(0, 3) == "../") {
      input.remove_prefix(3);
    } else if (input.substr(0, 2) == "./") {
      input.remove_prefix(2);
    } else if (input.substr(0, 3) == "/./") {
      // One slash stays in input, since it begins the next segment.
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.substr(0, 4) == "/../") {
      input.remove_prefix(3);
      dropLastSegment();
    } else if (input == "/..") {
      // A final ".." still leaves a slash: "/a/b/.." becomes "/a/".
      input = "/";
      dropLastSegment();
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      // The search starts at 1 so that the segment's own leading slash does not end it; at least
      // one character is taken, which keeps the loop moving.
      const std::size_t end = input.find('/', 1);
      output.append(input.substr(0, end));
      input.remove_prefix(end == std::string_view::npos ? input.size() : end);
    }
  }
  return output;
}

}  // namespace

std::string Url::hostHeader() const {
  std::string header = ipv6Literal ? "[" + host + "]" : host;
  // "dev:080" keeps its ":080" here, because the text is compared and not the number.
  if (!portText.empty() && portText != "80") header += ":" + portText;
  return header;
}

// Compares the port number, so "dev" and "dev:80" are the same server.
bool Url::sameServer(const Url& other) const { return host == other.host && port == other.port; }

std::string Url::toStringWithoutCredentials() const {
  return std::string(kScheme) + hostHeader() + target;
}

Url parseUrl(std::string_view text) {
  if (hasControlCharacters(text)) throw ExchangeError(kAddressHasControlCharacters);
  const std::string normalized = slashesForBackslashes(text);
  std::string_view rest = normalized;
  if (startsWithIgnoringCase(rest, kScheme)) rest.remove_prefix(kScheme.size());
  // "https://dev", or "HTTP://dev" behind the channel's own prefix: the host would be the scheme's
  // name and everything after it, credentials included, the request target.
  if (startsWithScheme(rest)) throw ExchangeError(kUnsupportedProtocol);

  const std::size_t slash = rest.find('/');
  const std::string_view target = slash == std::string_view::npos ? "/" : rest.substr(slash);
  // Checked before the host part, so this message wins when both are wrong.
  if (holdsPassword(target)) throw ExchangeError(kPasswordOutsideHost);
  Url url;
  parseAuthority(rest.substr(0, slash), url, kOperatorFaults);
  url.target = oneWord(target);
  return url;
}

namespace {

// Where "user[:password]" stands in an address whose host part starts at authorityStart: before
// the last "@" of the host part, which ends at the first "/" (a backslash counts as "/").
std::optional<std::pair<std::size_t, std::size_t>> userInfoSpan(std::string_view address,
                                                                std::size_t authorityStart) {
  // find_first_of gives npos, the largest value, when there is no slash; min then makes the host
  // part run to the end.
  const std::size_t authorityEnd =
      std::min(address.find_first_of("/\\", authorityStart), address.size());
  // Cutting at the end of the host part keeps an "@" in the path or query from being taken for the
  // end of user info. Both positions returned count from the start of address.
  const std::size_t at = address.substr(0, authorityEnd).rfind('@');
  if (at == std::string_view::npos || at < authorityStart) return std::nullopt;
  return std::pair{authorityStart, at};
}

}  // namespace

std::string removeCredentials(std::string_view url) {
  if (!startsWithIgnoringCase(url, kScheme)) return std::string(url);
  const auto userInfo = userInfoSpan(url, kScheme.size());
  if (!userInfo) return std::string(url);
  return std::string(url.substr(0, userInfo->first)) + std::string(url.substr(userInfo->second + 1));
}

std::string maskPassword(std::string_view address) {
  const std::size_t authorityStart =
      startsWithIgnoringCase(address, kScheme) ? kScheme.size() : 0;
  const auto userInfo = userInfoSpan(address, authorityStart);
  if (!userInfo) return std::string(address);
  // The search ends before the "@", so the port colon in "u@dev:80" is not taken for one that
  // starts a password.
  const std::size_t colon = address.substr(0, userInfo->second).find(':', userInfo->first);
  if (colon == std::string_view::npos) return std::string(address);
  return std::string(address.substr(0, colon + 1)) + std::string(kMaskedPassword) +
         std::string(address.substr(userInfo->second));
}

Url resolveLocation(const Url& base, std::string_view location) {
  if (hasControlCharacters(location)) throw ExchangeError(kInvalidRedirect);
  const std::string normalized = slashesForBackslashes(location);
  // The parts of a reference: scheme ":", "//" authority, path, "?" query; "#" fragment dropped.
  std::string_view rest = std::string_view(normalized).substr(0, normalized.find('#'));
  if (const std::size_t colon = rest.find_first_of(":/?");
      colon != std::string_view::npos && colon > 0 && rest[colon] == ':') {
    if (!text::equalsIgnoringCase(rest.substr(0, colon), "http"))
      throw ExchangeError(kUnsupportedRedirect);
    rest.remove_prefix(colon + 1);  // "http:" without "//" is relative to base, like no scheme
  }
  // An optional keeps "no authority" apart from an empty one: "//" followed by a path must fail in
  // parseAuthority, not fall back to base.
  std::optional<std::string_view> authority;
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const std::size_t end = std::min(rest.find_first_of("/?"), rest.size());
    authority = rest.substr(0, end);
    rest.remove_prefix(end);
  }
  const std::size_t question = rest.find('?');
  const std::string_view path = rest.substr(0, question);
  // Likewise, a bare "?" gives an empty query that replaces base's, while no "?" at all lets
  // base's query stand.
  std::optional<std::string_view> query;
  if (question != std::string_view::npos) query = rest.substr(question + 1);

  Url next;
  std::string targetPath;
  if (authority) {
    // next is still a default Url here, so nothing of base, its port included, carries over to the
    // named host.
    parseAuthority(*authority, next, kDeviceFaults);
    targetPath = removeDotSegments(path);
  } else {
    next = base;
    next.credentials.reset();
    const std::size_t baseQuestion = base.target.find('?');
    const std::string_view basePath = std::string_view(base.target).substr(0, baseQuestion);
    if (path.empty()) {
      targetPath = std::string(basePath);
      if (!query && baseQuestion != std::string::npos)
        query = std::string_view(base.target).substr(baseQuestion + 1);
    } else if (path.front() == '/') {
      targetPath = removeDotSegments(path);
    } else {
      // Keeps base's path up to its last slash: with base "/a/b", the Location "../c" becomes
      // "/a/../c" and then "/c".
      const std::string_view directory = basePath.substr(0, basePath.rfind('/') + 1);
      targetPath =
          removeDotSegments(std::string(directory.empty() ? "/" : directory) + std::string(path));
    }
  }
  // push_back rather than assigning "/": GCC 12 at -O3 wrongly warns of overlapping copies there.
  if (targetPath.empty()) targetPath.push_back('/');
  // Added after the dot segments are removed, so dots inside a query stay as they are.
  if (query) targetPath.append("?").append(*query);
  next.target = oneWord(targetPath);
  return next;
}

}  // namespace pa::http
