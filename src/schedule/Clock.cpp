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

bool Wakeup::waitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [this] { return stop_ || reload_; });
}

Clock::TimePoint SystemClock::now() { return std::chrono::system_clock::now(); }

void SystemClock::sleepUntil(TimePoint until, Wakeup& wakeup) {
  const auto left = until - std::chrono::system_clock::now();
  if (left <= TimePoint::duration::zero()) return;
  wakeup.waitUntil(std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(left));
}

}  // namespace pa::schedule
