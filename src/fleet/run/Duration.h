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

// A duration as parseDuration reads it, in the largest unit that holds it whole: "90s", "2m",
// "1h".
std::string formatDuration(std::chrono::seconds duration);

}  // namespace pa::fleet
