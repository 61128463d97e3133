#include "schedule/Plan.h"

#include <algorithm>

#include "schedule/Calendar.h"

namespace pa::schedule {
namespace {

using std::chrono::sys_days;

bool within(Date date, Date first, Date last) {
  return sys_days(first) <= sys_days(date) && sys_days(date) <= sys_days(last);
}

// Whether event plays on date, played as weekday under plan (empty: the regular plan).
bool plays(const Event& event, Date date, std::chrono::weekday weekday, const std::string& plan) {
  if (!event.days[weekday.c_encoding()]) return false;
  if (event.first && sys_days(date) < sys_days(*event.first)) return false;
  if (event.last && sys_days(*event.last) < sys_days(date)) return false;
  if (plan.empty()) return event.plans.empty();
  return std::find(event.plans.begin(), event.plans.end(), plan) != event.plans.end();
}

// The local time of day of an instant, as a note says it.
std::string localTimeOfDay(std::chrono::sys_seconds at, const TimeZone& zone) {
  const auto local = toLocal(zone, at);
  return formatTimeOfDay(std::chrono::floor<std::chrono::minutes>(local - std::chrono::floor<std::chrono::days>(local)));
}

// Whether the clocks go forward or back within a day of date's midnight, as a note says it.
std::string clockWay(const TimeZone& zone, std::chrono::sys_seconds at) {
  const auto before = zone.offsetAt(at - std::chrono::hours(24));
  const auto after = zone.offsetAt(at);
  return after > before ? "the clocks go forward" : "the clocks go back";
}

std::string clockNote(const PlannedSend& send, Date date, const TimeZone& zone) {
  const std::string time = formatTimeOfDay(send.timeOfDay);
  if (send.repeat > 1) {
    // A round keeps its spacing in real time: said when a change of the clocks puts it at another
    // time of day than its spacing would.
    const auto spaced = send.timeOfDay + std::chrono::duration_cast<std::chrono::minutes>(
                                             send.event->every * (send.repeat - 1));
    const std::string at = localTimeOfDay(send.at, zone);
    if (at == formatTimeOfDay(spaced % std::chrono::days(1))) return {};
    return "round " + std::to_string(send.repeat) + " of " + time + ": sent at " + at + " (" +
           clockWay(zone, send.at) + " on " + formatDate(date) + ")";
  }
  if (send.clockChange == LocalInstant::Kind::Skipped) {
    return time + " does not happen on " + formatDate(date) +
           " (the clocks go forward): sent at " + localTimeOfDay(send.at, zone);
  }
  if (send.clockChange == LocalInstant::Kind::Repeated)
    return time + " happens twice on " + formatDate(date) + " (the clocks go back): sent once, at the first";
  return {};
}

// A day rule as an overlap names it: its name, else what it gives.
bool sameDevices(const DeviceChoice& a, const DeviceChoice& b) {
  return a.groups == b.groups && a.hostsFiles == b.hostsFiles && a.hosts == b.hosts;
}

bool sameCommand(const EventCommand& a, const EventCommand& b) {
  return a.kind == b.kind && a.text == b.text && a.message == b.message && a.phone == b.phone &&
         a.delay == b.delay;
}

// Sends that a change of the clocks makes meet at one moment, to the same devices: each is told
// the first it meets, and merged into it when both say the same.
void markMeetings(std::vector<PlannedSend>& sends) {
  for (std::size_t j = 1; j < sends.size(); ++j) {
    PlannedSend& later = sends[j];
    for (std::size_t i = j; i-- > 0 && sends[i].at == later.at;) {
      const PlannedSend& first = sends[i];
      const bool moved = first.clockChange == LocalInstant::Kind::Skipped ||
                         later.clockChange == LocalInstant::Kind::Skipped;
      if (!moved || first.merged || !sameDevices(first.event->devices, later.event->devices)) continue;
      later.meets = first.event->name + "'s " + formatTimeOfDay(first.timeOfDay);
      if (first.repeat > 1) later.meets += " (round " + std::to_string(first.repeat) + ")";
      later.merged = sameCommand(first.event->command, later.event->command);
    }
  }
}

std::string ruleName(const DayRule& rule) {
  if (!rule.name.empty()) return rule.name;
  return rule.like ? "plan: " + weekdayName(*rule.like) + "'s" : "plan: " + rule.plan;
}

}  // namespace

Date localDate(std::chrono::sys_seconds instant, const TimeZone& zone) {
  return Date(std::chrono::floor<std::chrono::days>(toLocal(zone, instant)).time_since_epoch() +
              sys_days());
}

DayPlan planDay(const Schedule& schedule, Date date, const TimeZone& zone) {
  DayPlan plan;
  plan.date = date;
  std::chrono::weekday weekday{sys_days(date)};
  std::string planName;
  const DayRule* rule = nullptr;
  for (const DayRule& candidate : schedule.days) {
    if (!within(date, candidate.first, candidate.last)) continue;
    if (rule) {
      plan.overridden.push_back(ruleName(candidate) + " overridden by " + ruleName(*rule));
      continue;
    }
    rule = &candidate;
    const std::string named = rule->name.empty() ? "" : " (" + rule->name + ")";
    if (rule->like) {
      weekday = *rule->like;
      plan.reason = "plan: " + weekdayName(weekday) + "'s" + named;
    } else {
      planName = rule->plan;
      plan.reason = "plan: " + rule->plan + named;
    }
  }
  const Holiday* holiday = nullptr;
  for (const Holiday& candidate : schedule.holidays) {
    if (!within(date, candidate.first, candidate.last)) continue;
    if (holiday) {
      plan.overridden.push_back(candidate.name + " overridden by " + holiday->name);
      continue;
    }
    holiday = &candidate;
    // A day rule still decides which plan the holiday's `only` events are taken from.
    plan.reason = "holiday: " + candidate.name + (plan.reason.empty() ? "" : ", " + plan.reason);
  }
  const std::chrono::local_days midnight{sys_days(date).time_since_epoch()};
  for (const Event& event : schedule.events) {
    if (!plays(event, date, weekday, planName)) continue;
    if (holiday && std::find(holiday->only.begin(), holiday->only.end(), event.name) == holiday->only.end())
      continue;
    for (std::chrono::minutes time : event.times) {
      const LocalInstant first = resolveLocal(zone, midnight + time);
      for (int k = 0; k < event.repeat; ++k) {
        PlannedSend send;
        send.event = &event;
        send.timeOfDay = time;
        send.repeat = k + 1;
        send.at = first.at + event.every * k;
        send.clockChange = first.kind;
        send.note = clockNote(send, date, zone);
        plan.sends.push_back(std::move(send));
      }
    }
  }
  // By time; the file's order among equals (events are in file order already).
  std::stable_sort(plan.sends.begin(), plan.sends.end(),
                   [](const PlannedSend& a, const PlannedSend& b) { return a.at < b.at; });
  markMeetings(plan.sends);
  for (PlannedSend& send : plan.sends) {
    if (send.meets.empty()) continue;
    const std::string outcome = send.merged ? "sent once, as one" : "both go out at once";
    // Said on the later of the two: moved itself, or met by one moved to its time.
    send.note = send.note.empty()
                    ? formatTimeOfDay(send.timeOfDay) + " meets " + send.meets + ", moved there as " +
                          clockWay(zone, send.at) + " on " + formatDate(date) + ", to the same devices: " + outcome
                    : send.note + ", where it meets " + send.meets + " to the same devices: " + outcome;
  }
  return plan;
}

std::vector<PlannedSend> sendsBetween(const Schedule& schedule, std::chrono::sys_seconds from,
                                      std::chrono::sys_seconds to, const TimeZone& zone) {
  std::vector<PlannedSend> sends;
  if (to <= from) return sends;
  // A day's sends lie within a day (and a repeat's length) of its local midnight.
  const sys_days firstDay = sys_days(localDate(from, zone)) - std::chrono::days(1);
  const sys_days lastDay = sys_days(localDate(to, zone)) + std::chrono::days(1);
  for (sys_days day = firstDay; day <= lastDay; day += std::chrono::days(1)) {
    for (PlannedSend& send : planDay(schedule, Date(day), zone).sends)
      if (send.at >= from && send.at < to) sends.push_back(std::move(send));
  }
  return sends;
}

std::vector<PlannedSend> clockMeetings(const Schedule& schedule, std::chrono::sys_seconds from,
                                       const TimeZone& zone) {
  std::vector<PlannedSend> meetings;
  const sys_days start = sys_days(localDate(from, zone));
  for (long i = 0; i <= kPlanHorizon.count(); ++i) {
    const sys_days day = start + std::chrono::days(i);
    // A day whose offset differs from the next day's, at noon (UTC) of each: its clocks change.
    const auto noon = std::chrono::sys_seconds(day) + std::chrono::hours(12);
    if (zone.offsetAt(noon - std::chrono::days(1)) == zone.offsetAt(noon) &&
        zone.offsetAt(noon) == zone.offsetAt(noon + std::chrono::days(1)))
      continue;
    for (PlannedSend& send : planDay(schedule, Date(day), zone).sends)
      if (!send.meets.empty() && send.at >= from) meetings.push_back(std::move(send));
  }
  return meetings;
}

std::optional<PlannedSend> nextSend(const Schedule& schedule, std::chrono::sys_seconds from,
                                    const TimeZone& zone) {
  const sys_days start = sys_days(localDate(from, zone)) - std::chrono::days(1);
  for (long i = 0; i <= kPlanHorizon.count(); ++i) {
    for (PlannedSend& send : planDay(schedule, Date(start + std::chrono::days(i)), zone).sends)
      if (send.at >= from) return std::move(send);
  }
  return std::nullopt;
}

}  // namespace pa::schedule
