#include "net/FiberLoop.h"

#include <algorithm>
#include <climits>

namespace pa::net {
namespace {

thread_local FiberLoop* runningLoop = nullptr;

}  // namespace

// A fiber put aside by waitFor(); it lives on that fiber's stack until the loop takes it up again.
struct FiberLoop::Waiter {
  Fiber* fiber;
  platform::NativeSocket socket;
  bool forWriting;
  platform::NativeSocket wake;  // kInvalidSocket: none
  Deadline deadline;
  platform::Readiness result = platform::Readiness::TimedOut;
  int error = 0;
};

FiberLoop::~FiberLoop() {
  // Fibers still put aside (run() left early) are unwound, so that what they hold (sockets,
  // memory) is let go. Meanwhile no loop runs them: a wait in a destructor blocks until its own
  // deadline rather than being put aside.
  waiting_.clear();
  runnable_.clear();
  FiberLoop* const outer = runningLoop;
  runningLoop = nullptr;
  for (std::size_t i = 0; i < fibers_.size(); ++i) fibers_[i]->unwind();
  runningLoop = outer;
}

FiberLoop* FiberLoop::current() { return runningLoop; }

void FiberLoop::reserveFor(std::size_t fibers) {
  if (fibers <= fibers_.capacity()) return;
  // Doubling, so that spawning many fibers one by one moves the lists only a few times.
  const std::size_t room = std::max(fibers, 2 * fibers_.capacity());
  fibers_.reserve(room);
  runnable_.reserve(room);
  running_.reserve(room);
  waiting_.reserve(room);
  wakes_.reserve(room);
  // Each waiter's socket, and at most one wake signal for each.
  sockets_.reserve(2 * room);
  waitScratch_.reserve(2 * room);
}

void FiberLoop::spawn(std::function<void()> task) {
  reserveFor(fibers_.size() + 1);
  fibers_.push_back(std::make_unique<Fiber>(std::move(task), stackBytes_));  // room made above
  if (measureStacks_) fibers_.back()->markStack();
  runnable_.push_back(fibers_.back().get());
}

void FiberLoop::run(const std::function<bool()>& whenIdle) {
  const Fiber::ThreadHost host;
  bool askWhenIdle = static_cast<bool>(whenIdle);
  for (;;) {
    while (!runnable_.empty()) {
      // Fibers made runnable meanwhile (by a spawn) are taken up in the next pass, in order.
      running_.swap(runnable_);
      // The loop that runs a fiber may itself run in a fiber of another: it is the current one
      // again when this one is done.
      FiberLoop* const outer = runningLoop;
      runningLoop = this;
      // By index: a fiber that spawns may move the list to make room.
      for (std::size_t i = 0; i < running_.size(); ++i) running_[i]->resume();
      runningLoop = outer;
      running_.clear();
    }
    std::erase_if(fibers_, [this](const std::unique_ptr<Fiber>& fiber) {
      if (!fiber->finished()) return false;
      if (measureStacks_) peakStackBytes_ = std::max(peakStackBytes_, fiber->stackUsed());
      return true;
    });
    if (waiting_.empty()) return;  // a fiber that has not ended waits
    if (askWhenIdle && !waitRound(0)) {
      askWhenIdle = whenIdle();
      if (!runnable_.empty()) continue;
    }
    if (runnable_.empty()) waitRound(msUntilFirstDeadline());
  }
}

platform::Readiness FiberLoop::waitFor(platform::NativeSocket socket, bool forWriting,
                                       const platform::WakeSignal* wake, Deadline deadline) {
  Waiter waiter{Fiber::current(), socket, forWriting,
                wake != nullptr ? wake->watched() : platform::kInvalidSocket, deadline};
  waiting_.push_back(&waiter);
  Fiber::suspend();
  if (waiter.result == platform::Readiness::Failed) platform::setLastError(waiter.error);
  return waiter.result;
}

int FiberLoop::msUntilFirstDeadline() const {
  Deadline first = Deadline::max();
  for (const Waiter* waiter : waiting_) first = std::min(first, waiter->deadline);
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

bool FiberLoop::waitRound(int timeoutMs) {
  sockets_.clear();
  wakes_.clear();
  for (const Waiter* waiter : waiting_) {
    sockets_.push_back({waiter->socket, waiter->forWriting});
    if (waiter->wake != platform::kInvalidSocket &&
        std::find(wakes_.begin(), wakes_.end(), waiter->wake) == wakes_.end()) {
      wakes_.push_back(waiter->wake);
    }
  }
  for (const platform::NativeSocket wake : wakes_) sockets_.push_back({wake, false});

  const platform::Readiness outcome = platform::waitForAny(sockets_, timeoutMs, waitScratch_);
  const int error = outcome == platform::Readiness::Failed ? platform::lastError() : 0;
  if (outcome == platform::Readiness::Failed && platform::isInterrupted(error)) return false;
  const auto wakeOf = [&](const Waiter& waiter) -> const platform::SocketWait* {
    if (waiter.wake == platform::kInvalidSocket) return nullptr;
    const auto found = std::find(wakes_.begin(), wakes_.end(), waiter.wake);
    return &sockets_[waiting_.size() + (found - wakes_.begin())];
  };

  const Deadline now = Clock::now();
  std::size_t stillWaiting = 0;
  for (std::size_t i = 0; i < waiting_.size(); ++i) {
    Waiter& waiter = *waiting_[i];
    const platform::SocketWait* const wake = wakeOf(waiter);
    // A socket the system could not wait for fails only the fibers that wait for it.
    const int ownError = sockets_[i].error != 0            ? sockets_[i].error
                         : wake != nullptr && wake->error != 0 ? wake->error
                                                                : 0;
    if (outcome == platform::Readiness::Failed || ownError != 0) {
      waiter.result = platform::Readiness::Failed;
      waiter.error = ownError != 0 ? ownError : error;
    } else if (wake != nullptr && wake->ready) {
      waiter.result = platform::Readiness::WokenUp;
    } else if (sockets_[i].ready) {
      waiter.result = sockets_[i].broken ? platform::Readiness::Broken : platform::Readiness::Ready;
    } else if (now >= waiter.deadline) {
      waiter.result = platform::Readiness::TimedOut;
    } else {
      waiting_[stillWaiting++] = &waiter;
      continue;
    }
    runnable_.push_back(waiter.fiber);
  }
  const bool anyDone = stillWaiting < waiting_.size();
  waiting_.resize(stillWaiting);
  return anyDone;
}

}  // namespace pa::net
