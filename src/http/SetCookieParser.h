#pragma once

#include <string_view>
#include <vector>

#include "http/Cookie.h"

namespace pa::http {

// Longest cookie name or value the store keeps.
inline constexpr std::size_t kMaxCookieFieldLength = 4096;

// Parses one Set-Cookie header value (one cookie) or Set-Cookie2 value (a comma-separated list).
// A cookie without a name, without "=", with a control byte in its name or value, or with a name
// or value over kMaxCookieFieldLength bytes is left out. An expiry comes from Expires, or from
// Max-Age when there is no readable Expires; a Max-Age of 0 or less makes it already expired.
std::vector<Cookie> parseSetCookie(std::string_view headerValue, bool setCookie2,
                                   WallClock::time_point now);

}  // namespace pa::http
