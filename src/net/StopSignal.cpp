/*
 * Keeps two one-way flags, each paired with a wake signal for waits on sockets, and one condition
 * variable for sleeping threads. Each flag is set under the mutex before its signal is raised.
 * giveUp goes through the first step, then takes the callback list out and runs it without the
 * lock, while unregister on another thread waits for that run to end. A steady-clock sleep in a
 * fiber watches the first signal's socket; other sleeps block the thread.
 */
#include "net/StopSignal.h"

#include <algorithm>

#include "net/FiberLoop.h"

namespace pa::net {

StopSignal::~StopSignal() = default;

bool StopSignal::markStopped() {
  bool first = false;
  {
    // Storing the flag under the mutex keeps a sleeper from missing it between checking its
    // condition and blocking.
    std::lock_guard lock(mutex_);
    first = !stopped_.load();
    stopped_.store(true);
  }
  stoppedWake_.raise();
  changed_.notify_all();
  return first;
}

void StopSignal::stop() { markStopped(); }

void StopSignal::giveUp() {
  markStopped();
  std::vector<Callback> due;
  {
    std::lock_guard lock(mutex_);
    if (givenUp_.load()) return;
    givenUp_.store(true);
    // Emptying the list under the lock and running it later lets a callback register or drop a
    // registration without deadlock.
    due.swap(callbacks_);
    runningCallbacks_ = true;
    callbackThread_ = std::this_thread::get_id();
  }
  givenUpWake_.raise();
  for (const Callback& callback : due) {
    if (callback.run) callback.run();
  }
  {
    std::lock_guard lock(mutex_);
    runningCallbacks_ = false;
  }
  changed_.notify_all();
}

void StopSignal::request() {
  if (!markStopped()) giveUp();
}

void StopSignal::wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  changed_.notify_all();
}

template <typename TimePoint>
StopSignal::Waking StopSignal::sleepOnThread(TimePoint until) {
  std::unique_lock lock(mutex_);
  const auto ended = [this] { return stopped_.load() || woken_; };
  // Waiting without a deadline avoids overflow when the library converts the largest time point to
  // another clock.
  if (until == TimePoint::max()) {
    changed_.wait(lock, ended);
  } else {
    changed_.wait_until(lock, until, ended);
  }
  if (stopped_.load()) return Waking::Stopped;
  if (!woken_) return Waking::TimeCame;
  // One wake-up ends one sleep: of two sleeping threads, the second finds the flag cleared and
  // sleeps on.
  woken_ = false;
  return Waking::WokenUp;
}

StopSignal::Waking StopSignal::sleepUntil(std::chrono::steady_clock::time_point until) {
  FiberLoop* const loop = FiberLoop::current();
  // Outside fibers, or without the signal a fiber's wait would watch (the system had no room for
  // it): the thread itself sleeps.
  if (loop == nullptr || stoppedWake_.watched() == platform::kInvalidSocket)
    return sleepOnThread(until);
  while (!stopped()) {
    if (std::chrono::steady_clock::now() >= until) return Waking::TimeCame;
    // The signal's own socket turns readable at the first step.
    const platform::Readiness readiness =
        loop->waitFor(stoppedWake_.watched(), false, nullptr, until);
    if (readiness == platform::Readiness::Failed &&
        !platform::isInterrupted(platform::lastError())) {
      return sleepOnThread(until);  // a wait the system refuses: the thread sleeps instead
    }
  }
  return Waking::Stopped;
}

StopSignal::Waking StopSignal::sleepUntil(std::chrono::system_clock::time_point until) {
  return sleepOnThread(until);
}

StopSignal::GiveUpRegistration StopSignal::onGiveUp(std::function<void()> giveUp) {
  {
    std::lock_guard lock(mutex_);
    if (!givenUp_.load()) {
      const std::uint64_t id = nextId_++;
      callbacks_.push_back({id, std::move(giveUp)});
      return GiveUpRegistration(this, id);
    }
  }
  if (giveUp) giveUp();
  return {};
}

void StopSignal::unregister(std::uint64_t id) noexcept {
  std::unique_lock lock(mutex_);
  // Once the second step has taken the list, this erases nothing, and the wait below covers the
  // whole run, not just this callback.
  std::erase_if(callbacks_, [id](const Callback& callback) { return callback.id == id; });
  // Its callback may be running on the thread of the second step: what it uses must outlive it.
  if (runningCallbacks_ && callbackThread_ != std::this_thread::get_id())
    changed_.wait(lock, [this] { return !runningCallbacks_; });
}

StopSignal::GiveUpRegistration::GiveUpRegistration(GiveUpRegistration&& other) noexcept
    : signal_(std::exchange(other.signal_, nullptr)), id_(other.id_) {}

StopSignal::GiveUpRegistration& StopSignal::GiveUpRegistration::operator=(
    GiveUpRegistration&& other) noexcept {
  if (this != &other) {
    // The old callback is dropped first, or it would stay registered with nothing left to remove
    // it.
    release();
    signal_ = std::exchange(other.signal_, nullptr);
    id_ = other.id_;
  }
  return *this;
}

StopSignal::GiveUpRegistration::~GiveUpRegistration() { release(); }

void StopSignal::GiveUpRegistration::release() noexcept {
  if (signal_ != nullptr) std::exchange(signal_, nullptr)->unregister(id_);
}

}  // namespace pa::net
