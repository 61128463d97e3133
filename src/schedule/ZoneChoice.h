#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/SystemPlatform.h"
#include "schedule/Schedule.h"
#include "schedule/ScheduleFile.h"
#include "schedule/TimeZone.h"

namespace pa::schedule {

// The zone a schedule's times are in: the file's own (timezone = "Europe/Berlin"), which a server
// kept in UTC needs; else the one TZ names; else the system's. A name that is not known is a fault
// naming it, never a silent UTC.
struct ZoneChoice {
  std::shared_ptr<const TimeZone> zone;  // nothing when a name is not known
  // How show and run say it: "Europe/Berlin (the file's timezone)", "Europe/Berlin (TZ)", "the
  // system's zone".
  std::string said;
  // The file's name not known: a fault at its place. TZ's not known: why.
  std::optional<FileError> fileError;
  std::string error;
};

// systemZone stands for the system's (and TZ's) zone when given, as a test's zone does.
ZoneChoice chooseZone(const Schedule& schedule, const base::Environment& environment,
                      std::shared_ptr<const TimeZone> systemZone = {});

}  // namespace pa::schedule
