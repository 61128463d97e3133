#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace pa::fleet {

// The longest time between two rounds of a repeated command.
inline constexpr std::chrono::seconds kMaxDuration{24 * 60 * 60};

// A time as an operator types it for --every: a whole number and its unit, "90s", "2m" or "1h"
// (one unit, no blanks, no sign, no fraction), from 1 s to kMaxDuration. Nothing for anything
// else, a bare number included: "--every 5" may mean seconds or minutes.
std::optional<std::chrono::seconds> parseDuration(std::string_view text);

// A duration (or how long until or since something) as every front end prints it: days, hours
// and minutes, and the seconds under an hour: "2d 15h 30m", "1h 5m", "1m 30s", "45s", "0s". A
// negative one is printed as its length.
std::string formatDuration(std::chrono::seconds duration);

}  // namespace pa::fleet
