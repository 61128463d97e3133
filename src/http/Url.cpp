#include "http/Url.h"

#include <algorithm>

#include "http/HttpError.h"
#include "text/AsciiText.h"

namespace pa::http {
namespace {

constexpr std::string_view kScheme = "http://";

using text::hasControlCharacters;
using text::startsWithIgnoringCase;

std::string slashesForBackslashes(std::string_view text) {
  std::string result(text);
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

std::uint16_t parsePort(std::string_view text) {
  if (text.empty()) return 80;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') throw ExchangeError(kInvalidPort);
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) throw ExchangeError(kInvalidPort);
  }
  return static_cast<std::uint16_t>(value);
}

// "rest" is what follows the scheme: authority, then the target from its first "/".
Url parseAuthorityAndTarget(std::string_view rest) {
  Url url;
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  url.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));

  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userInfo = authority.substr(0, at);
    const std::size_t colon = userInfo.find(':');
    url.user = std::string(userInfo.substr(0, colon));
    if (colon != std::string_view::npos) url.password = std::string(userInfo.substr(colon + 1));
    url.hasCredentials = true;
    authority.remove_prefix(at + 1);
  }

  std::string_view portPart;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) throw ExchangeError(kNoDeviceAddress);
    url.host = std::string(authority.substr(1, close - 1));
    url.ipv6Literal = true;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() == ':') portPart = after.substr(1);
  } else {
    const std::size_t colon = authority.find(':');
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) portPart = authority.substr(colon + 1);
  }
  if (url.host.empty()) throw ExchangeError(kNoDeviceAddress);
  url.portText = std::string(portPart);
  url.port = parsePort(portPart);
  return url;
}

}  // namespace

std::string Url::hostHeader() const {
  std::string header = ipv6Literal ? "[" + host + "]" : host;
  if (!portText.empty() && portText != "80") header += ":" + portText;
  return header;
}

bool Url::sameServer(const Url& other) const { return host == other.host && port == other.port; }

std::string Url::toStringWithoutCredentials() const {
  return std::string(kScheme) + hostHeader() + target;
}

Url parseUrl(std::string_view text) {
  if (hasControlCharacters(text)) throw ExchangeError(kAddressHasControlCharacters);
  const std::string normalized = slashesForBackslashes(text);
  std::string_view rest = normalized;
  if (startsWithIgnoringCase(rest, kScheme)) {
    rest.remove_prefix(kScheme.size());
  } else if (const std::size_t scheme = rest.find("://");
             scheme != std::string_view::npos && rest.find('/') > scheme) {
    throw ExchangeError(kUnsupportedRedirect);
  }
  return parseAuthorityAndTarget(rest);
}

std::string removeCredentials(std::string_view url) {
  if (!startsWithIgnoringCase(url, kScheme)) return std::string(url);
  const std::size_t authorityStart = kScheme.size();
  std::size_t authorityEnd = url.find_first_of("/\\", authorityStart);
  if (authorityEnd == std::string_view::npos) authorityEnd = url.size();
  const std::size_t at = url.substr(0, authorityEnd).rfind('@');
  if (at == std::string_view::npos || at < authorityStart) return std::string(url);
  return std::string(url.substr(0, authorityStart)) + std::string(url.substr(at + 1));
}

Url resolveLocation(const Url& base, std::string_view location) {
  if (hasControlCharacters(location)) throw ExchangeError(kAddressHasControlCharacters);
  const std::string normalized = slashesForBackslashes(location);
  std::string_view text = normalized;
  if (text.substr(0, 2) == "//")
    return parseUrl(std::string(kScheme) + std::string(text.substr(2)));
  if (const std::size_t scheme = text.find("://");
      scheme != std::string_view::npos && text.find('/') > scheme) {
    return parseUrl(text);
  }
  Url next = base;
  next.user.clear();
  next.password.clear();
  next.hasCredentials = false;
  if (!text.empty() && text.front() == '/') {
    next.target = std::string(text);
  } else {
    const std::string_view basePath =
        std::string_view(base.target).substr(0, base.target.find('?'));
    next.target = std::string(basePath.substr(0, basePath.rfind('/') + 1)) + std::string(text);
  }
  return next;
}

}  // namespace pa::http
