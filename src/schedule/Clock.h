#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace pa::schedule {

// What ends a running schedule's sleep early: a request to stop (Ctrl-C, SIGTERM) or to read the
// file again (SIGHUP). Safe from any thread.
class Wakeup {
 public:
  void stop();
  void reload();
  // Ends the wait under way: its time came, as the system's own alarm saw it.
  void alarm();
  bool stopped() const;
  // True once after each reload(), and clears it.
  bool takeReload();
  // Waits until the wall clock reads deadline (time_point::max(): no deadline) or until stop(),
  // reload() or alarm(); true when woken by one of them.
  bool waitUntil(std::chrono::system_clock::time_point deadline);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  bool reload_ = false;
  bool alarm_ = false;
};

// Where a running schedule gets its time: the wall clock, and a sleep until a wall time. Tests put
// a clock of their own in its place, so that a term of events runs in milliseconds.
class Clock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  // Returns at `until`, or earlier when wakeup is stopped or asked to reload (at once when it
  // already is).
  virtual void sleepUntil(TimePoint until, Wakeup& wakeup) = 0;
};

// The system's clock. A sleep ends when the wall clock reads its end: a wall clock set forward or
// back, or a machine that slept meanwhile, ends it at the right time, with no wake-up before.
class SystemClock : public Clock {
 public:
  TimePoint now() override;
  void sleepUntil(TimePoint until, Wakeup& wakeup) override;
};

}  // namespace pa::schedule
