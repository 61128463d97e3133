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
  bool stopped() const;
  // True once after each reload(), and clears it.
  bool takeReload();
  // Waits until deadline or until stop() or reload(); true when woken by one of them.
  bool waitUntil(std::chrono::steady_clock::time_point deadline);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  bool reload_ = false;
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

// The system's clock. The sleep is measured on the steady clock, so it is not lengthened by a
// change of the wall clock after it began; the runner sleeps in bounded steps and looks at the
// wall clock after each.
class SystemClock : public Clock {
 public:
  TimePoint now() override;
  void sleepUntil(TimePoint until, Wakeup& wakeup) override;
};

}  // namespace pa::schedule
