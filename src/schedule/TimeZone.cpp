#include "schedule/TimeZone.h"

namespace pa::schedule {

using std::chrono::local_seconds;
using std::chrono::seconds;
using std::chrono::sys_seconds;

local_seconds toLocal(const TimeZone& zone, sys_seconds instant) {
  return local_seconds(instant.time_since_epoch() + zone.offsetAt(instant));
}

LocalInstant resolveLocal(const TimeZone& zone, local_seconds local) {
  // The offsets a day before and a day after: a local time maps to an instant under each offset
  // that is in force at that instant.
  const sys_seconds naive(local.time_since_epoch());
  const seconds before = zone.offsetAt(naive - std::chrono::hours(24));
  const seconds after = zone.offsetAt(naive + std::chrono::hours(24));
  const sys_seconds underBefore = naive - before, underAfter = naive - after;
  const bool beforeHolds = zone.offsetAt(underBefore) == before;
  const bool afterHolds = zone.offsetAt(underAfter) == after;
  if (beforeHolds && afterHolds && underBefore != underAfter)
    return {std::min(underBefore, underAfter), LocalInstant::Kind::Repeated};
  if (beforeHolds) return {underBefore, LocalInstant::Kind::Exact};
  if (afterHolds) return {underAfter, LocalInstant::Kind::Exact};
  // In the gap: the clocks went forward from `before` to `after` at an instant between the two
  // readings; the first moment after the gap is that instant, found by halving.
  sys_seconds low = std::min(underBefore, underAfter), high = std::max(underBefore, underAfter);
  while (high - low > seconds(1)) {
    const sys_seconds middle = low + (high - low) / 2;
    if (zone.offsetAt(middle) == before) low = middle; else high = middle;
  }
  return {high, LocalInstant::Kind::Skipped};
}

}  // namespace pa::schedule
