#include "schedule/Clock.h"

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
  const auto woken = [this] { return stop_ || reload_; };
  if (deadline == std::chrono::system_clock::time_point::max()) {
    changed_.wait(lock, woken);
    return true;
  }
  // A wait for a wall-clock time: the library waits on the system's real-time clock, which the
  // system keeps right across a change of the time and a sleep of the machine.
  return changed_.wait_until(lock, deadline, woken);
}

Clock::TimePoint SystemClock::now() { return std::chrono::system_clock::now(); }

void SystemClock::sleepUntil(TimePoint until, Wakeup& wakeup) {
  if (until <= std::chrono::system_clock::now()) return;
  wakeup.waitUntil(until);
}

}  // namespace pa::schedule
