#pragma once

// Time zones for the schedule tests that do not depend on the machine's own zone data: a
// standard offset, and summer time between two yearly rules, as zones state them ("the last
// Sunday of March at 01:00 UTC").

#include <chrono>

#include "schedule/TimeZone.h"

namespace pa::testing {

class RuleTimeZone : public schedule::TimeZone {
 public:
  // The n-th (1 to 4, or 5 for the last) given weekday of a month, at a time of day in UTC.
  struct Rule {
    unsigned month;
    unsigned nth;
    std::chrono::weekday weekday;
    std::chrono::minutes utcTime;
  };
  RuleTimeZone(std::chrono::minutes standard, std::chrono::minutes summer, Rule start, Rule end)
      : standard_(standard), summer_(summer), start_(start), end_(end) {}

  std::chrono::seconds offsetAt(std::chrono::sys_seconds instant) const override {
    const std::chrono::year year =
        std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(instant)).year();
    const bool summer = instant >= at(year, start_) && instant < at(year, end_);
    return summer ? summer_ : standard_;
  }

  // UTC all year: the schedule tests' zone when the clocks' changes do not matter.
  static RuleTimeZone utc() {
    using namespace std::chrono;
    return {hours(0), hours(0), {3, 5, Sunday, hours(1)}, {10, 5, Sunday, hours(1)}};
  }
  // Central Europe: +1 h, +2 h from the last Sunday of March to the last of October, 01:00 UTC.
  static RuleTimeZone berlin() {
    using namespace std::chrono;
    return {hours(1), hours(2), {3, 5, Sunday, hours(1)}, {10, 5, Sunday, hours(1)}};
  }
  // US Eastern: -5 h, -4 h from the second Sunday of March (02:00 local, 07:00 UTC) to the
  // first Sunday of November (02:00 local summer time, 06:00 UTC).
  static RuleTimeZone newYork() {
    using namespace std::chrono;
    return {hours(-5), hours(-4), {3, 2, Sunday, hours(7)}, {11, 1, Sunday, hours(6)}};
  }

 private:
  static std::chrono::sys_seconds at(std::chrono::year year, const Rule& rule) {
    using namespace std::chrono;
    const month m{rule.month};
    const sys_days day = rule.nth == 5 ? sys_days(year_month_weekday_last(year, m, weekday_last(rule.weekday)))
                                       : sys_days(year_month_weekday(year, m, weekday_indexed(rule.weekday, rule.nth)));
    return sys_seconds(day) + rule.utcTime;
  }

  std::chrono::minutes standard_, summer_;
  Rule start_, end_;
};

}  // namespace pa::testing
