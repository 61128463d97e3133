#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "schedule/Schedule.h"
#include "schedule/TimeZone.h"

namespace pa::schedule {

// What a schedule plays on a day, and why.

// One command of a day: an event at one of its times (and repeat).
struct PlannedSend {
  const Event* event = nullptr;
  std::chrono::minutes timeOfDay{0};  // the time as the file gives it
  int repeat = 1;                     // 1 .. event->repeat
  std::chrono::sys_seconds at;        // when it is sent
  LocalInstant::Kind clockChange = LocalInstant::Kind::Exact;
  // What makes it differ on the day ("02:30 does not happen on 2026-03-29 (the clocks go
  // forward): sent at 03:00"; a round moved by a change of the clocks; a send that meets another
  // there); empty when nothing does.
  std::string note;
  // A change of the clocks made it meet a send before it in the day's order at one moment, to the
  // same devices (02:15 and 02:45 both at 03:00): that send, as "Bell's 02:15" (empty when none).
  // merged when both say the same: then only that one goes out, and this one is recorded as
  // merged into it; else both go out.
  std::string meets;
  bool merged = false;
};

struct DayPlan {
  Date date;
  // Why the day differs: "holiday: Winter break", "plan: short day", "plan: Friday's"; empty on
  // a regular day.
  std::string reason;
  // The holidays and day rules that also cover the day but give way to one before them in the
  // file: "Inner holiday overridden by Winter break".
  std::vector<std::string> overridden;
  std::vector<PlannedSend> sends;  // by time, then by the file's order
};

// The day's plan in zone. The events point into schedule. Of the day rules that cover the date,
// the first in the file decides its plan; of the holidays, the first decides which events play.
DayPlan planDay(const Schedule& schedule, Date date, const TimeZone& zone);

// How far ahead the next command is looked for: a year and then some, so that a yearly event is
// always found.
inline constexpr std::chrono::days kPlanHorizon{400};

// The first command sent at or after `from`, within kPlanHorizon; nothing when there is none.
std::optional<PlannedSend> nextSend(const Schedule& schedule, std::chrono::sys_seconds from,
                                    const TimeZone& zone);

// Every command sent in [from, to), in order.
std::vector<PlannedSend> sendsBetween(const Schedule& schedule, std::chrono::sys_seconds from,
                                      std::chrono::sys_seconds to, const TimeZone& zone);

// The sends within kPlanHorizon from `from` that a change of the clocks makes meet another (their
// meets is set), in order. Only the days on which the clocks change are planned.
std::vector<PlannedSend> clockMeetings(const Schedule& schedule, std::chrono::sys_seconds from,
                                       const TimeZone& zone);

// The local date of an instant.
Date localDate(std::chrono::sys_seconds instant, const TimeZone& zone);

}  // namespace pa::schedule
