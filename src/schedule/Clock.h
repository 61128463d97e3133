#pragma once

#include <chrono>

#include "net/StopSignal.h"

namespace pa::schedule {

// Where a running schedule gets its time: the wall clock, and a sleep until a wall time. Tests put
// a clock of their own in its place, so that a term of events runs in milliseconds.
class Clock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  // Returns at `until`, or earlier when stop is stopped or woken (at once when it already is).
  virtual void sleepUntil(TimePoint until, net::StopSignal& stop) = 0;
};

// The system's clock. A sleep ends when the wall clock reads its end: a wall clock set forward or
// back, or a machine that slept meanwhile, ends it at the right time, with no wake-up before.
class SystemClock : public Clock {
 public:
  TimePoint now() override;
  void sleepUntil(TimePoint until, net::StopSignal& stop) override;
};

}  // namespace pa::schedule
