#pragma once

#include <optional>
#include <string_view>

#include "http/Cookie.h"

namespace pa::http {

// Reads a cookie's Expires date in any of the forms servers use ("Wdy, DD Mon YYYY HH:MM:SS GMT",
// "Weekday, DD-Mon-YY HH:MM:SS GMT", "Wdy Mon D HH:MM:SS YYYY"); the time is taken as UTC.
// Nothing when no day, month, year and time can be found in it.
std::optional<WallClock::time_point> parseCookieDate(std::string_view text);

}  // namespace pa::http
