/*
 * Reads a cookie date without relying on one fixed layout. parseCookieDate cuts the text into
 * tokens and gives each to the first field still unset that accepts it: time, day, month, then
 * year. Tokens that fit none, such as the weekday or "GMT", are passed over. The fields are then
 * checked and turned into seconds since 1970 through daysFromCivil.
 */
#include "http/CookieDate.h"

#include <array>

#include "text/AsciiText.h"

namespace pa::http {
namespace {

// The colon (0x3A) is left out, so "08:49:37" stays one token, while "-" and "," are in, so
// "06-Nov-94" becomes three.
bool isDelimiter(unsigned char c) {
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) ||
         (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// A token of at most maxDigits digits, or nothing.
std::optional<int> number(std::string_view token, std::size_t maxDigits) {
  if (token.size() > maxDigits) return std::nullopt;
  const std::optional<unsigned long long> value =
      text::parseDecimal(token, 9999, text::Overflow::Fail);
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

// Needs three parts of at most two digits: "08:49" fails. The outputs are written only on success,
// so a failed try leaves the caller's values alone.
bool parseTime(std::string_view token, int& hour, int& minute, int& second) {
  std::array<int, 3> parts{};
  std::size_t index = 0;
  while (index < 3) {
    const std::size_t colon = token.find(':');
    const std::optional<int> part = number(token.substr(0, colon), 2);
    if (!part) return false;
    parts[index++] = *part;
    if (colon == std::string_view::npos) break;
    token.remove_prefix(colon + 1);
  }
  if (index != 3) return false;
  hour = parts[0];
  minute = parts[1];
  second = parts[2];
  return true;
}

int monthOf(std::string_view token) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  // The first three letters name the month, in any case ("JANUARY", "Jan").
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (text::startsWithIgnoringCase(token, kMonths[i])) return static_cast<int>(i) + 1;
  }
  return 0;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
long long daysFromCivil(int year, int month, int day) {
  // The year is counted from March, which puts the leap day last. 1970-01-01 becomes year 1969,
  // era 4, year 369 of it, day 306: 4 * 146097 + 135080 - 719468 = 0.
  year -= month <= 2;
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const long long yearOfEra = year - era * 400;
  const long long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

}  // namespace

std::optional<WallClock::time_point> parseCookieDate(std::string_view text) {
  int hour = -1, minute = 0, second = 0, day = -1, month = 0, year = -1;
  std::size_t position = 0;
  while (position < text.size()) {
    while (position < text.size() && isDelimiter(static_cast<unsigned char>(text[position]))) {
      ++position;
    }
    const std::size_t end = [&] {
      std::size_t e = position;
      while (e < text.size() && !isDelimiter(static_cast<unsigned char>(text[e]))) ++e;
      return e;
    }();
    const std::string_view token = text.substr(position, end - position);
    position = end;
    if (token.empty()) continue;

    int h, m, s;
    // The order decides between day and year: in "06-Nov-94" the 06 is taken as the day, so 94
    // falls through to the year and becomes 1994. In "Nov 6 08:49:37 1994" the last token is too
    // long for a day.
    if (hour < 0 && parseTime(token, h, m, s)) {
      hour = h, minute = m, second = s;
    } else if (day < 0 && number(token, 2)) {
      day = *number(token, 2);
    } else if (month == 0 && monthOf(token) != 0) {
      month = monthOf(token);
    } else if (year < 0 && token.size() >= 2 && number(token, 4)) {
      year = *number(token, 4);
      if (year >= 70 && year <= 99)
        year += 1900;
      else if (year >= 0 && year <= 69)
        year += 2000;
    }
  }
  // Unset fields fail here too, as hour, day and year start at -1 and month at 0. Minute and
  // second need no such mark, since they are set together with the hour.
  if (hour < 0 || day < 1 || day > 31 || month == 0 || year < 1601 || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  // The clock's range runs from 1678 to 2262; a later date means "practically never", an earlier
  // one "long ago".
  if (year > 2200) year = 2200;
  if (year < 1700) year = 1700;
  const long long seconds =
      daysFromCivil(year, month, day) * 86400LL + hour * 3600LL + minute * 60LL + second;
  // The clamp above matters here: with a clock that counts nanoseconds in 64 bits, the conversion
  // from seconds would overflow for years after 2262.
  return WallClock::time_point(std::chrono::seconds(seconds));
}

}  // namespace pa::http
