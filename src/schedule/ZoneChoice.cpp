/*
 * Picks the zone a schedule's times are read in: the file's own timezone, else the zone passed in,
 * else TZ, else the system's. The result holds either a zone with words saying where it came from,
 * or an error.
 */
#include "schedule/ZoneChoice.h"

#include "schedule/SchedulePlatform.h"

namespace pa::schedule {

ZoneChoice chooseZone(const Schedule& schedule, const base::Environment& environment,
                      std::shared_ptr<const TimeZone> systemZone) {
  ZoneChoice choice;
  if (!schedule.timezone.empty()) {
    choice.zone = databaseZone(schedule.timezone, environment);
    if (!choice.zone) {
      choice.fileError = FileError{schedule.timezoneAt, "timezone: unknown time zone \"" +
                                                            schedule.timezone + "\""};
      // An unknown name ends the choice here; no other zone stands in for it.
      return choice;
    }
    choice.said = schedule.timezone + " (the file's timezone)";
    return choice;
  }
  if (systemZone) {
    choice.zone = std::move(systemZone);
    choice.said = "the system's zone";
    return choice;
  }
  const auto tz = environment ? environment("TZ") : std::nullopt;
  if (tz && !tz->empty()) {
    // TZ is tested before it is relied on; an empty one counts as unset.
    if (!isKnownTz(*tz, environment)) {
      choice.error = "TZ: unknown time zone \"" + *tz + "\"";
      return choice;
    }
    choice.zone = std::make_shared<SystemTimeZone>();
    choice.said = (tz->front() == ':' ? tz->substr(1) : *tz) + " (TZ)";
    return choice;
  }
  choice.zone = std::make_shared<SystemTimeZone>();
  choice.said = "the system's zone";
  return choice;
}

}  // namespace pa::schedule
