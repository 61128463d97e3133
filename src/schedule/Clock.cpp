#include "schedule/Clock.h"

#include "schedule/SchedulePlatform.h"

namespace pa::schedule {

void Wakeup::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
}

void Wakeup::reload() {
  {
    std::lock_guard lock(mutex_);
    reload_ = true;
  }
  changed_.notify_all();
}

void Wakeup::alarm() {
  {
    std::lock_guard lock(mutex_);
    alarm_ = true;
  }
  changed_.notify_all();
}

bool Wakeup::stopped() const {
  std::lock_guard lock(mutex_);
  return stop_;
}

bool Wakeup::takeReload() {
  std::lock_guard lock(mutex_);
  const bool asked = reload_;
  reload_ = false;
  return asked;
}

bool Wakeup::waitUntil(std::chrono::system_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  const auto woken = [this] { return stop_ || reload_ || alarm_; };
  alarm_ = false;  // one the last wait's alarm rang as that wait ended
  bool early = true;
  if (deadline == std::chrono::system_clock::time_point::max()) changed_.wait(lock, woken);
  else early = changed_.wait_until(lock, deadline, woken);
  alarm_ = false;
  return early;
}

Clock::TimePoint SystemClock::now() { return std::chrono::system_clock::now(); }

void SystemClock::sleepUntil(TimePoint until, Wakeup& wakeup) {
  if (until <= std::chrono::system_clock::now()) return;
  // Where the wait itself may not follow the wall clock (across a sleep of the machine, a change
  // of the time), the system's own alarm at that wall time ends it.
  const WallClockAlarm alarm(until, [&wakeup] { wakeup.alarm(); });
  wakeup.waitUntil(until);
}

}  // namespace pa::schedule
