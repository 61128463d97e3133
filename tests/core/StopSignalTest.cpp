// The one stop: its two steps, the give-up callbacks registered for as long as they are wanted,
// and the sleeps it ends: a thread's, a fiber's among others that go on, on the steady clock and
// on the wall clock, by a stop or by a wake-up that stops nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/FiberLoop.h"
#include "net/StopSignal.h"

namespace pa::net {
namespace {

using namespace std::chrono_literals;
using Waking = StopSignal::Waking;

TEST(StopSignal, TheFirstRequestStopsTheSecondGivesUpOnceAndOnlyWhatIsStillRegistered) {
  StopSignal stop;
  int wire = 0, gone = 0, late = 0;
  auto registration = stop.onGiveUp([&] { ++wire; });
  {
    auto ended = stop.onGiveUp([&] { ++gone; });  // the run it stood for is over
  }
  stop.request();
  EXPECT_TRUE(stop.stopped());
  EXPECT_FALSE(stop.givenUp());
  EXPECT_EQ(wire, 0);
  stop.request();
  EXPECT_TRUE(stop.givenUp());
  EXPECT_EQ(wire, 1);
  EXPECT_EQ(gone, 0);
  {
    auto afterwards = stop.onGiveUp([&] { ++late; });  // registered too late: runs at once
  }
  EXPECT_EQ(late, 1);
  stop.request();  // a third does nothing more
  stop.giveUp();
  EXPECT_EQ(wire, 1);
}

TEST(StopSignal, ACallbackMayUseTheSignalSinceNoneRunsUnderItsLock) {
  StopSignal stop;
  std::optional<StopSignal::GiveUpRegistration> other = stop.onGiveUp([] {});
  bool ran = false;
  auto registration = stop.onGiveUp([&] {
    ran = stop.givenUp() && stop.stopped();
    other.reset();                     // ends another registration
    auto more = stop.onGiveUp([] {});  // and makes one
  });
  std::thread giving([&] { stop.giveUp(); });
  giving.join();
  EXPECT_TRUE(ran);
}

// Runs sleep on a thread of its own; once it has begun (and a moment more), calls during(). Returns
// how the sleep ended and how long it took.
template <typename Sleep, typename During>
std::pair<Waking, std::chrono::steady_clock::duration> sleepWhile(Sleep sleep, During during) {
  std::atomic<bool> sleeping{false};
  Waking waking = Waking::TimeCame;
  const auto start = std::chrono::steady_clock::now();
  std::thread sleeper([&] {
    sleeping = true;
    waking = sleep();
  });
  while (!sleeping) std::this_thread::yield();
  std::this_thread::sleep_for(100ms);  // well into the sleep
  during();
  sleeper.join();
  return {waking, std::chrono::steady_clock::now() - start};
}

TEST(StopSignal, AStopOrAWakeUpDuringASleepEndsItAtOnceOnEitherClock) {
  for (const bool wall : {false, true}) {
    for (const bool byStop : {true, false}) {
      SCOPED_TRACE(std::string(wall ? "wall clock, " : "steady clock, ") + (byStop ? "stop" : "wake-up"));
      StopSignal signal;
      const auto [waking, took] = sleepWhile(
          [&] {
            return wall ? signal.sleepUntil(std::chrono::system_clock::now() + 1h)
                        : signal.sleepUntil(std::chrono::steady_clock::now() + 1h);
          },
          [&] {
            if (byStop) signal.stop();
            else signal.wake();
          });
      EXPECT_EQ(waking, byStop ? Waking::Stopped : Waking::WokenUp);
      EXPECT_LT(took, 30s);
      EXPECT_EQ(signal.stopped(), byStop);
    }
  }
}

TEST(StopSignal, AWakeUpBeforeASleepEndsTheNextSleepOnlyAndAStopEndsEveryOne) {
  StopSignal signal;
  signal.wake();
  EXPECT_EQ(signal.sleepUntil(std::chrono::steady_clock::now() + 1h), Waking::WokenUp);
  EXPECT_EQ(signal.sleepUntil(std::chrono::steady_clock::now() + 20ms), Waking::TimeCame);
  EXPECT_EQ(signal.sleepUntil(std::chrono::system_clock::now() + 20ms), Waking::TimeCame);
  signal.stop();
  EXPECT_EQ(signal.sleepUntil(std::chrono::steady_clock::now() + 1h), Waking::Stopped);
  EXPECT_EQ(signal.sleepUntil(std::chrono::system_clock::now() + 1h), Waking::Stopped);
}

TEST(StopSignal, AFibersSleepEndsAtTheStopWhileTheLoopsOtherFibersGoOn) {
  StopSignal stop;
  std::vector<std::string> done;
  FiberLoop loop(256 * 1024);
  std::atomic<bool> shortDone{false};
  loop.spawn([&] {
    done.push_back(stop.sleepUntil(std::chrono::steady_clock::now() + 1h) == Waking::Stopped
                       ? "stopped"
                       : "slept");
  });
  loop.spawn([&] {
    // Sleeps a little, as a fiber, while the first one sleeps: its own time ends it.
    StopSignal own;
    done.push_back(own.sleepUntil(std::chrono::steady_clock::now() + 50ms) == Waking::TimeCame
                       ? "short"
                       : "woken");
    shortDone = true;
  });
  // The stop comes only once the other fiber has ended, however slowly the machine runs: the
  // first is still asleep then, and only the stop ends its hour.
  std::thread stopper([&] {
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (!shortDone && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(1ms);
    stop.stop();
  });
  const auto start = std::chrono::steady_clock::now();
  loop.run();
  stopper.join();
  EXPECT_EQ(done, (std::vector<std::string>{"short", "stopped"}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

}  // namespace
}  // namespace pa::net
