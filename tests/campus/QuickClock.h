#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "fleet/run/RoundSchedule.h"

namespace pa::campus::test {

// Rounds without waiting: each wait between rounds moves the clock on at once (after a moment, so
// that the window's thread sees each round), and ends at once when stopped.
class QuickClock : public fleet::ScheduleClock {
 public:
  Steady now() override { return now_.load(); }
  Wall wallNow() override {
    return Wall{} + std::chrono::duration_cast<Wall::duration>(now_.load() - Steady{});
  }
  bool sleepUntil(Steady until, net::StopSignal& stop) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (stop.stopped()) return false;
    now_.store(until);
    return true;
  }

 private:
  std::atomic<Steady> now_{Steady{} + std::chrono::hours(1000)};
};

}  // namespace pa::campus::test
