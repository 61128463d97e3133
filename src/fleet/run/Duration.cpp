/*
 * Turns an operator's typed interval into seconds, and seconds back into text. Parsing checks the
 * unit first, since the limit on each digit is measured in that unit. The two are not inverses:
 * formatted text can hold several parts, which parsing refuses.
 */
#include "fleet/run/Duration.h"

namespace pa::fleet {

std::optional<std::chrono::seconds> parseDuration(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  long long unit = 0;
  switch (text.back()) {
    case 's':
      unit = 1;
      break;
    case 'm':
      unit = 60;
      break;
    case 'h':
      unit = 60 * 60;
      break;
    default:
      return std::nullopt;
  }
  text.remove_suffix(1);
  long long count = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // count was at most 86400 before this digit, so neither product can overflow. "25h" passes at
    // 2 (7200 s) and is refused at 25 (90000 s).
    count = count * 10 + (c - '0');
    // Anything longer than the longest is refused as it grows, before it can overflow.
    if (count * unit > kMaxDuration.count()) return std::nullopt;
  }
  if (count == 0) return std::nullopt;
  return std::chrono::seconds(count * unit);
}

std::string formatDuration(std::chrono::seconds duration) {
  long long seconds = duration.count() < 0 ? -duration.count() : duration.count();
  const long long days = seconds / 86400, hours = seconds / 3600 % 24, minutes = seconds / 60 % 60;
  seconds %= 60;
  std::string text;
  auto part = [&text](long long value, const char* unit) {
    if (value == 0) return;
    if (!text.empty()) text += ' ';
    text += std::to_string(value) + unit;
  };
  part(days, "d");
  part(hours, "h");
  part(minutes, "m");
  // 3605 s gives just "1h".
  if (days == 0 && hours == 0) part(seconds, "s");
  return text.empty() ? "0s" : text;
}

}  // namespace pa::fleet
