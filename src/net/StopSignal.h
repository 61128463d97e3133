#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "net/SocketPlatform.h"

namespace pa::net {

// The one way to stop work and to end its sleeps: an operator's stop (Ctrl-C, a Stop button,
// closing a window), a request to read a file again, and the end of a program all go through
// it, and every wait of the work watches it. Stopping has two steps. The first (stop) starts
// nothing new: no device, round or event starts any more, and every sleep ends at once. The
// second (giveUp) gives up what is on the wire: the waits of the connections registered for it
// end at once (onGiveUp). A wake-up (wake) ends a sleep without stopping anything. Safe from any
// thread.
class StopSignal {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;
  ~StopSignal();

  // The first step: nothing new starts, and every sleep ends.
  void stop();
  // The second step, which takes the first with it: what was registered with onGiveUp runs, on
  // this thread, once.
  void giveUp();
  // The operator's next step: the first call stops, the second gives up; later ones do nothing.
  void request();
  // Ends the sleep of a thread under way, or its next one, without stopping: a file to read
  // again, an alarm. The sleeps of a FiberLoop's fibers (a device waiting to try again) end only
  // when stopped.
  void wake();

  bool stopped() const { return stopped_.load(); }
  bool givenUp() const { return givenUp_.load(); }

  // How a sleep ended.
  enum class Waking { TimeCame, Stopped, WokenUp };
  // Sleeps until the steady clock reads until, or until stopped or woken (at once when a wake-up
  // came since the last sleep ended). In a fiber of a FiberLoop only that fiber sleeps, and only
  // a stop ends it early.
  Waking sleepUntil(std::chrono::steady_clock::time_point until);
  // Sleeps until the wall clock reads until (a clock set forward or back moves the end with it),
  // or until stopped or woken. On the calling thread, never in a fiber.
  Waking sleepUntil(std::chrono::system_clock::time_point until);

  // What a wait on the wire watches: raised at the second step (TcpConnection, the name lookup).
  const platform::WakeSignal& givenUpWake() const { return givenUpWake_; }

  // What giving up the wire does for some work while the registration lives (aborting the
  // connector of a run, say). Registered after the second step, it runs at once on this thread.
  // The registration's end waits for its callback when that runs on another thread just then;
  // no callback ever runs under the signal's lock.
  class GiveUpRegistration {
   public:
    GiveUpRegistration() = default;
    GiveUpRegistration(GiveUpRegistration&& other) noexcept;
    GiveUpRegistration& operator=(GiveUpRegistration&& other) noexcept;
    ~GiveUpRegistration();

   private:
    friend class StopSignal;
    GiveUpRegistration(StopSignal* signal, std::uint64_t id) : signal_(signal), id_(id) {}
    void release() noexcept;
    StopSignal* signal_ = nullptr;
    std::uint64_t id_ = 0;
  };
  [[nodiscard]] GiveUpRegistration onGiveUp(std::function<void()> giveUp);

 private:
  struct Callback {
    std::uint64_t id;
    std::function<void()> run;
  };
  // Marks the first step; true when this call made it.
  bool markStopped();
  void unregister(std::uint64_t id) noexcept;
  template <typename TimePoint>
  Waking sleepOnThread(TimePoint until);

  std::atomic<bool> stopped_{false};
  std::atomic<bool> givenUp_{false};
  // Raised at the first step: what a fiber's sleep watches.
  platform::WakeSignal stoppedWake_;
  // Raised at the second step: what the waits on the wire watch.
  platform::WakeSignal givenUpWake_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;  // stopped, woken, or the callbacks have run
  bool woken_ = false;
  std::uint64_t nextId_ = 1;
  std::vector<Callback> callbacks_;
  // The callbacks of the second step are running, on this thread.
  bool runningCallbacks_ = false;
  std::thread::id callbackThread_;
};

}  // namespace pa::net
