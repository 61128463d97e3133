#include "fleet/run/Clock.h"

#include <atomic>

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
  std::atomic<bool> rang{false};
  const base::WallClockAlarm alarm(until, [&stop, &rang] {
    rang = true;
    stop.wake();
  });
  const Waking waking = stop.sleepUntil(until);
  // The alarm rings at the wall time, perhaps a hair before the wait's own clock reads it (so on
  // Windows): its wake-up is the time come, not another's wake-up.
  if (waking == Waking::WokenUp && rang) return Waking::TimeCame;
  return waking;
}

std::shared_ptr<Clock> systemClock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace pa::fleet
