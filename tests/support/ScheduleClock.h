#pragma once

// The schedule's clock in tests: time that passes only when the runner sleeps, so that a term of
// a schedule runs in milliseconds.

#include <algorithm>
#include <atomic>
#include <functional>
#include <utility>
#include <vector>

#include "fleet/run/Clock.h"
#include "net/StopSignal.h"

namespace pa::testing {

// Time that passes only when the runner sleeps: each sleep jumps to its end. The run stops once
// the clock reaches `end`. A change planned with changeAt is made at its time during a sleep,
// which it then ends as the file's watch would: with a request to read the file again (reload).
// Before time moves on, a sleep lets the work the runner has set going off its way end (settle:
// a new version of the file being read), and ends at once when that work woke the runner, as a
// real sleep would have ended at that moment.
class FakeClock : public fleet::Clock {
 public:
  FakeClock(WallTime start, WallTime end) : now_(start), end_(end) {}
  WallTime wallNow() override { return now_.load(); }
  SteadyTime steadyNow() override { return SteadyTime() + (now_.load() - WallTime()); }
  // Time that a send takes: moved on by a sender, on an event's own thread.
  void advanceTo(WallTime time) { now_.store(std::max(now_.load(), time)); }
  Waking sleepUntilWall(WallTime until, net::StopSignal& stop) override {
    ++sleeps;
    if (settle) {
      settle();
      // A wake-up that came meanwhile (or before) ends the sleep before any time passes.
      if (stop.sleepUntil(WallTime()) == Waking::WokenUp && sleeps < 1000000) return Waking::WokenUp;
    }
    Waking waking = Waking::TimeCame;
    if (!changes_.empty() && changes_.front().first < until) {
      advanceTo(changes_.front().first);
      const std::function<void()> change = std::move(changes_.front().second);
      changes_.erase(changes_.begin());
      change();
      if (reload) reload();
      waking = Waking::WokenUp;
    } else {
      advanceTo(until);
    }
    if (now_.load() >= end_ || sleeps > 1000000) stop.stop();
    return stop.stopped() ? Waking::Stopped : waking;
  }
  Waking sleepUntil(SteadyTime until, net::StopSignal& stop) override {
    return sleepUntilWall(WallTime() + (until - SteadyTime()), stop);
  }
  // Changes in the order of their times.
  void changeAt(WallTime time, std::function<void()> change) { changes_.emplace_back(time, std::move(change)); }
  int sleeps = 0;
  // What the file's watch calls.
  std::function<void()> reload;
  // Waits for what the runner does off its way before time moves on.
  std::function<void()> settle;

 private:
  std::atomic<WallTime> now_;
  WallTime end_;
  std::vector<std::pair<WallTime, std::function<void()>>> changes_;
};

}  // namespace pa::testing
