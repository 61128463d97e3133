#pragma once

#include <filesystem>
#include <optional>

#include "fleet/FleetPlatform.h"
#include "schedule/TimeZone.h"

namespace pa::schedule {

// What a schedule needs of the system, and the one place where it differs between systems
// (SchedulePlatform.cpp holds every branch): the system's time zone, and where a user's record of
// a running schedule is kept.

// The system's own time zone (TZ where the system reads it, else the zone the system is set to),
// through the C library's local time.
class SystemTimeZone : public TimeZone {
 public:
  std::chrono::seconds offsetAt(std::chrono::sys_seconds instant) const override;
};

// Where `pacmd schedule run` keeps its record without --log: %LOCALAPPDATA%\pacmd\schedule.log on
// Windows; $XDG_STATE_HOME/pacmd/schedule.log elsewhere, or ~/.local/state/pacmd/schedule.log
// when XDG_STATE_HOME is not an absolute path. Nothing when the variables it needs are not set.
std::optional<std::filesystem::path> defaultRecordPath(const fleet::Environment& environment);

}  // namespace pa::schedule
