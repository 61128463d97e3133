#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "schedule/Schedule.h"

namespace pa::schedule {

// The calendar words of a schedule file and of pacmd's output, read strictly and written one way.

// "2026-09-01": a real date (no 2026-02-30); nothing for anything else.
std::optional<Date> parseDate(std::string_view text);
std::string formatDate(Date date);

// "08:00" or "8:00", from 00:00 to 23:59: minutes from midnight; nothing for anything else.
std::optional<std::chrono::minutes> parseTimeOfDay(std::string_view text);
// "08:00".
std::string formatTimeOfDay(std::chrono::minutes sinceMidnight);

// "mon" or "monday" (any case); nothing for anything else.
std::optional<std::chrono::weekday> parseWeekday(std::string_view text);
// "Mon", "Tue" ...; and the whole name, "Monday".
std::string weekdayShort(std::chrono::weekday day);
std::string weekdayName(std::chrono::weekday day);

}  // namespace pa::schedule
