/*
 * Expands the variables of a saved message. One scanner, walk, cuts the message into plain runs
 * and variable names and hands each to a callback in order. expandMessage builds the text from
 * both, while namesDevice only watches for one name, so they share one reading of the braces. The
 * values come from clockValuesAt, which localClockValues reaches after turning a moment into local
 * calendar fields; both leave the device for the caller to fill in.
 */
#include "fleet/messages/MessageText.h"

#include <cstdio>
#include <ctime>
#include <optional>

#include "base/SystemPlatform.h"

namespace pa::fleet {
namespace {

// The most of an unknown "{...}" an error quotes.
constexpr std::size_t kMaxQuoted = 40;

// The limit counts bytes of the name without its braces: one of 41 bytes is shown as its first 40
// and "...".
std::string quoted(std::string_view variable) {
  if (variable.size() <= kMaxQuoted) return std::string(variable);
  return std::string(variable.substr(0, kMaxQuoted)) + "...";
}

// Calls onText for each run of plain text and onVariable for each variable's name, in order.
template <typename OnText, typename OnVariable>
void walk(std::string_view message, OnText onText, OnVariable onVariable) {
  // For "a{{b{time}" the callbacks get the text "a", "{" and "b", then the variable "time"; i goes
  // 0, 3, 10 and the loop ends.
  std::size_t i = 0;
  while (i < message.size()) {
    const std::size_t brace = message.find_first_of("{}", i);
    if (brace == std::string_view::npos) {
      onText(message.substr(i));
      return;
    }
    onText(message.substr(i, brace - i));
    const char c = message[brace];
    // Pairs are taken from the left before a single brace is judged, so "{{{time}" is one brace
    // followed by the variable.
    if (brace + 1 < message.size() && message[brace + 1] == c) {  // "{{" or "}}"
      onText(message.substr(brace, 1));
      i = brace + 2;
      continue;
    }
    if (c == '}') {
      throw MessageError("a \"}\" without its \"{\" (character " + std::to_string(brace + 1) +
                         "; \"}}\" stands for one \"}\")");
    }
    const std::size_t close = message.find('}', brace);
    // A second "{" before the "}" means the first was never closed: "{a{time}" is refused at
    // character 1, not read as a variable "a{time".
    const std::size_t open = message.find('{', brace + 1);
    if (close == std::string_view::npos || (open != std::string_view::npos && open < close)) {
      throw MessageError("a \"{\" without its \"}\" (character " + std::to_string(brace + 1) +
                         "; \"{{\" stands for one \"{\")");
    }
    onVariable(message.substr(brace + 1, close - brace - 1));
    i = close + 1;
  }
}
}  // namespace

MessageValues clockValuesAt(std::chrono::year_month_day date, std::chrono::minutes timeOfDay) {
  char time[16];
  char day[32];
  // 125 minutes give 125 / 60 = 2 and 125 % 60 = 5, so "02:05".
  std::snprintf(time, sizeof time, "%02d:%02d", static_cast<int>(timeOfDay.count() / 60),
                static_cast<int>(timeOfDay.count() % 60));
  std::snprintf(day, sizeof day, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return {time, day, ""};
}

MessageValues localClockValues(std::chrono::system_clock::time_point moment) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  const std::optional<std::tm> local = base::localCalendarTime(seconds);
  if (!local) return {};
  // tm_year counts from 1900 and tm_mon from 0: 126 and 4 are May 2026.
  const std::chrono::year_month_day date{std::chrono::year(local->tm_year + 1900),
                                         std::chrono::month(static_cast<unsigned>(local->tm_mon + 1)),
                                         std::chrono::day(static_cast<unsigned>(local->tm_mday))};
  // The seconds are dropped, not rounded: 09:08:59 is "09:08".
  return clockValuesAt(date, std::chrono::hours(local->tm_hour) + std::chrono::minutes(local->tm_min));
}

std::string localTimeOfDay(std::chrono::system_clock::time_point moment) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  const std::optional<std::tm> local = base::localCalendarTime(seconds);
  if (!local) return "--:--:--";
  char time[16];
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", local->tm_hour, local->tm_min, local->tm_sec);
  return time;
}

std::string expandMessage(std::string_view message, const MessageValues& values) {
  // Filled locally, so an exception from walk or from the variable callback leaves the caller
  // without a partial text.
  std::string text;
  walk(
      message, [&text](std::string_view plain) { text += plain; },
      [&](std::string_view variable) {
        if (variable == "time") {
          text += values.time;
        } else if (variable == "date") {
          text += values.date;
        } else if (variable == "device") {
          text += values.device;
        } else {
          throw MessageError("unknown variable {" + quoted(variable) +
                             "} (a message may hold {time}, {date}, {device}, {{ and }})");
        }
      });
  return text;
}

bool namesDevice(std::string_view message) {
  bool names = false;
  try {
    walk(
        message, [](std::string_view) {},
        [&names](std::string_view variable) { names = names || variable == "device"; });
  } catch (const MessageError&) {
    // A message that does not expand names nothing; expandMessage says why.
  }
  return names;
}

}  // namespace pa::fleet
