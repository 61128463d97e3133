/*
 * Turns the value of a cookie header into Cookie records and leaves out a cookie it cannot use
 * instead of throwing. parseSetCookie picks the route: a Set-Cookie2 value goes through
 * splitCookies first, a plain one straight to parseOne. parseOne reads name and value before the
 * first semicolon, then walks the attributes after it. The helpers pass views into the caller's
 * header text, and text is copied when it enters a Cookie.
 */
#include "http/SetCookieParser.h"

#include <algorithm>

#include "http/CookieDate.h"
#include "text/AsciiText.h"

namespace pa::http {
namespace {

using text::equalsIgnoringCase;
using text::hasControlCharacters;
// The length check keeps a lone quote, which is both first and last character, from counting as a
// pair.
std::string_view unquote(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

// Max-Age in seconds, or nothing when it is not a number. Very large values saturate.
std::optional<long long> parseMaxAge(std::string_view text) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  // The cap is 3,153,600,000 seconds, so neither the cast to a signed type nor the negation below
  // can overflow.
  constexpr unsigned long long kHundredYears = 100ULL * 365 * 24 * 3600;
  const std::optional<unsigned long long> value =
      text::parseDecimal(text, kHundredYears, text::Overflow::Saturate);
  if (!value) return std::nullopt;
  const auto seconds = static_cast<long long>(*value);
  return negative ? -seconds : seconds;
}

// Splits a Set-Cookie2 value at the commas between cookies (not those inside quotes).
std::vector<std::string_view> splitCookies(std::string_view text) {
  std::vector<std::string_view> parts;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Quotes toggle the state, so a="1,2",b=3 gives the two parts a="1,2" and b=3.
    if (text[i] == '"') quoted = !quoted;
    if (text[i] == ',' && !quoted) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // The text after the last comma is a part even when empty; parseOne then drops it for having no
  // "=".
  parts.push_back(text.substr(start));
  return parts;
}

std::optional<Cookie> parseOne(std::string_view text, WallClock::time_point now) {
  const std::size_t firstSemicolon = text.find(';');
  const std::string_view pair = text.substr(0, firstSemicolon);
  // The first "=" splits the pair, so id=a=b has the value a=b. Searching only before the
  // semicolon keeps the "=" of an attribute from standing in for a missing one.
  const std::size_t equals = pair.find('=');
  if (equals == std::string_view::npos) return std::nullopt;

  Cookie cookie;
  cookie.name = std::string(text::trimBlanks(pair.substr(0, equals)));
  cookie.value = std::string(text::trimBlanks(pair.substr(equals + 1)));
  if (cookie.name.empty() || hasControlCharacters(cookie.name) ||
      hasControlCharacters(cookie.value) || cookie.name.size() > kMaxCookieFieldLength ||
      cookie.value.size() > kMaxCookieFieldLength) {
    return std::nullopt;
  }

  std::optional<long long> maxAge;
  std::string_view attributes = firstSemicolon == std::string_view::npos
                                    ? std::string_view{}
                                    : text.substr(firstSemicolon + 1);
  while (!attributes.empty()) {
    const std::size_t semicolon = attributes.find(';');
    const std::string_view attribute = attributes.substr(0, semicolon);
    attributes =
        semicolon == std::string_view::npos ? std::string_view{} : attributes.substr(semicolon + 1);
    // Without "=" the whole attribute is the name and the value is empty, as with a bare Secure.
    const std::size_t eq = attribute.find('=');
    const std::string_view name = text::trimBlanks(attribute.substr(0, eq));
    const std::string_view value = eq == std::string_view::npos
                                       ? std::string_view{}
                                       : unquote(text::trimBlanks(attribute.substr(eq + 1)));

    if (equalsIgnoringCase(name, "path")) {
      cookie.path = std::string(value);
    } else if (equalsIgnoringCase(name, "domain")) {
      cookie.domain = std::string(value);
    } else if (equalsIgnoringCase(name, "expires")) {
      // An unreadable date leaves expires as it was, so Max-Age can still supply the expiry.
      if (auto date = parseCookieDate(value)) cookie.expires = date;
    } else if (equalsIgnoringCase(name, "max-age")) {
      maxAge = parseMaxAge(value);
    } else if (equalsIgnoringCase(name, "secure")) {
      cookie.secure = true;
    }
  }
  // Decided after the loop, so that Expires wins whichever of the two attributes came first.
  if (!cookie.expires && maxAge) cookie.expires = now + std::chrono::seconds(*maxAge);
  return cookie;
}

}  // namespace

std::vector<Cookie> parseSetCookie(std::string_view headerValue, bool setCookie2,
                                   WallClock::time_point now) {
  std::vector<Cookie> cookies;
  // A plain Set-Cookie value is not split: an Expires date such as "Wed, 09 Jun 2021" holds a
  // comma itself.
  if (setCookie2) {
    for (std::string_view part : splitCookies(headerValue)) {
      if (auto cookie = parseOne(part, now)) cookies.push_back(std::move(*cookie));
    }
  } else if (auto cookie = parseOne(headerValue, now)) {
    cookies.push_back(std::move(*cookie));
  }
  return cookies;
}

}  // namespace pa::http
