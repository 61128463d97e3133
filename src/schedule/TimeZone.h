#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// A zone as the zone database writes it down (a TZif file, RFC 8536): the offsets in force
// between its recorded changes and, after the last one, by the rule its footer states ("CET-1CEST,
// M3.5.0,M10.5.0/3"), or else its last offset. Nothing when bytes are not such a file.
std::unique_ptr<TimeZone> zoneFromTzif(std::string_view bytes);

// A zone as a POSIX TZ rule states it ("CET-1CEST,M3.5.0,M10.5.0/3", "AEST-10AEDT,M10.1.0,M4.1.0/3",
// "UTC0"), with changes given as the n-th weekday of a month; nothing for any other rule.
std::unique_ptr<TimeZone> zoneFromRule(std::string_view rule);

// Whether name may name a zone of the database: parts of letters, digits, "_", "-", "+" and "."
// joined by "/", never ".." nor an absolute path, so that it never names a file elsewhere.
bool isZoneName(std::string_view name);

}  // namespace pa::schedule
