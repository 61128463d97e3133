#include "schedule/Clock.h"

#include "schedule/SchedulePlatform.h"

namespace pa::schedule {

Clock::TimePoint SystemClock::now() { return std::chrono::system_clock::now(); }

void SystemClock::sleepUntil(TimePoint until, net::StopSignal& stop) {
  if (until <= std::chrono::system_clock::now()) return;
  // Where the wait itself may not follow the wall clock (across a sleep of the machine, a change
  // of the time), the system's own alarm at that wall time ends it.
  const WallClockAlarm alarm(until, [&stop] { stop.wake(); });
  stop.sleepUntil(until);
}

}  // namespace pa::schedule
