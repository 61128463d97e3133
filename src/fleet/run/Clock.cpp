#include "fleet/run/Clock.h"

#include "base/SystemPlatform.h"

namespace pa::fleet {

Clock::WallTime SystemClock::wallNow() { return std::chrono::system_clock::now(); }

Clock::SteadyTime SystemClock::steadyNow() { return std::chrono::steady_clock::now(); }

Clock::Waking SystemClock::sleepUntil(SteadyTime until, net::StopSignal& stop) {
  return stop.sleepUntil(until);
}

Clock::Waking SystemClock::sleepUntilWall(WallTime until, net::StopSignal& stop) {
  if (until <= wallNow()) return stop.stopped() ? Waking::Stopped : Waking::TimeCame;
  // Where the wait itself may not follow the wall clock (across a sleep of the machine, a change
  // of the time), the system's own alarm at that wall time ends it.
  const base::WallClockAlarm alarm(until, [&stop] { stop.wake(); });
  return stop.sleepUntil(until);
}

std::shared_ptr<Clock> systemClock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace pa::fleet
