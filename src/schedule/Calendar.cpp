/*
 * Converts dates, times of day and weekdays between text and chrono types. The date and time
 * parsers check the shape first, read fixed runs of digits through digits(), then check the
 * ranges; a mismatch gives nothing, not an exception. The formatters pad with zeros, so what they
 * write for values in range can be parsed again.
 */
#include "schedule/Calendar.h"

#include <array>
#include <cstdio>

#include "text/AsciiText.h"

namespace pa::schedule {
namespace {

// Both tables start at Sunday, because their index is the weekday's C encoding, 0 to 6.
constexpr std::array<const char*, 7> kShort = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 7> kLong = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                              "Thursday", "Friday", "Saturday"};

// Exactly `width` decimal digits at text[from...].
std::optional<int> digits(std::string_view text, std::size_t from, std::size_t width) {
  if (from + width > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = from; i < from + width; ++i) {
    // Signs and spaces are refused too, so "+8" is not a number here.
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<Date> parseDate(std::string_view text) {
  // The length is tested first, which keeps the two index reads inside the text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  if (!year || !month || !day) return std::nullopt;
  const Date date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                  std::chrono::day(static_cast<unsigned>(*day))};
  // The digits may still name no real day: 2026-02-30 fails here, as does month 13.
  if (!date.ok()) return std::nullopt;
  return date;
}

std::string formatDate(Date date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

std::optional<std::chrono::minutes> parseTimeOfDay(std::string_view text) {
  const std::size_t colon = text.find(':');
  // The colon's index is also the number of hour digits; npos, for no colon, fails both tests.
  if (colon != 1 && colon != 2) return std::nullopt;
  // Exactly two minute digits must follow: "8:00" has its colon at 1 and length 4, while "8:0" is
  // refused.
  if (text.size() != colon + 3) return std::nullopt;
  const auto hour = digits(text, 0, colon), minute = digits(text, colon + 1, 2);
  if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
  return std::chrono::minutes(*hour * 60 + *minute);
}

std::string formatTimeOfDay(std::chrono::minutes sinceMidnight) {
  char text[8];
  const long long minutes = sinceMidnight.count();
  // Hours wrap at a day: 1500 minutes are 25 hours and print as "01:00".
  std::snprintf(text, sizeof text, "%02lld:%02lld", minutes / 60 % 24, minutes % 60);
  return text;
}

std::optional<std::chrono::weekday> parseWeekday(std::string_view text) {
  for (unsigned i = 0; i < 7; ++i) {
    if (text::equalsIgnoringCase(text, kShort[i]) || text::equalsIgnoringCase(text, kLong[i]))
      return std::chrono::weekday(i);
  }
  return std::nullopt;
}

// The day must be a valid weekday, since its encoding indexes the table unchecked.
std::string weekdayShort(std::chrono::weekday day) { return kShort[day.c_encoding()]; }
std::string weekdayName(std::chrono::weekday day) { return kLong[day.c_encoding()]; }

}  // namespace pa::schedule
