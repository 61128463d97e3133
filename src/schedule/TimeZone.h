#pragma once

#include <chrono>

namespace pa::schedule {

// Where a schedule's local times meet real time. The system's zone (SchedulePlatform) in use;
// tests put zones of their own in its place, so that a change of the clocks in any zone can be
// tried on any machine.
class TimeZone {
 public:
  virtual ~TimeZone() = default;
  // How far local time is ahead of UTC at instant (negative west of Greenwich).
  virtual std::chrono::seconds offsetAt(std::chrono::sys_seconds instant) const = 0;
};

// The local time at instant.
std::chrono::local_seconds toLocal(const TimeZone& zone, std::chrono::sys_seconds instant);

// A local time as real time, on a day the clocks may change.
struct LocalInstant {
  enum class Kind {
    Exact,     // the local time happens once
    Skipped,   // it does not happen (the clocks go forward over it): `at` is the first moment after
    Repeated,  // it happens twice (the clocks go back over it): `at` is the first of the two
  };
  std::chrono::sys_seconds at;
  Kind kind = Kind::Exact;
};

// The instant of a local time. Changes of the clocks are taken to be at least a day apart.
LocalInstant resolveLocal(const TimeZone& zone, std::chrono::local_seconds local);

}  // namespace pa::schedule
