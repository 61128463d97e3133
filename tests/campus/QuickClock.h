#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "fleet/run/Clock.h"

namespace pa::campus::test {

// Rounds without waiting: each wait between rounds moves the clock on at once (after a moment, so
// that the window's thread sees each round), and ends at once when stopped.
class QuickClock : public fleet::Clock {
 public:
  SteadyTime steadyNow() override { return now_.load(); }
  WallTime wallNow() override {
    return WallTime{} + std::chrono::duration_cast<WallTime::duration>(now_.load() - SteadyTime{});
  }
  Waking sleepUntil(SteadyTime until, net::StopSignal& stop) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (stop.stopped()) return Waking::Stopped;
    now_.store(until);
    return Waking::TimeCame;
  }
  Waking sleepUntilWall(WallTime until, net::StopSignal& stop) override {
    return sleepUntil(SteadyTime{} + std::chrono::duration_cast<SteadyTime::duration>(until - WallTime{}), stop);
  }

 private:
  std::atomic<SteadyTime> now_{SteadyTime{} + std::chrono::hours(1000)};
};

}  // namespace pa::campus::test
