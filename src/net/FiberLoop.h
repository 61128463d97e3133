#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "net/Connection.h"
#include "net/Fiber.h"
#include "net/SocketPlatform.h"

namespace pa::net {

// Runs many fibers on the thread that calls run(). A fiber that waits for a socket (waitFor) is
// put aside; the loop waits for every such socket at once, with one system call, and takes up each
// fiber whose socket is ready, whose wake signal is raised or whose time is up. So code written as
// plain blocking calls (TcpConnection, the name lookup) drives thousands of devices on one thread.
class FiberLoop {
 public:
  // Each fiber gets a stack of stackBytes.
  explicit FiberLoop(std::size_t stackBytes) : stackBytes_(stackBytes) {}
  // Fibers put aside and not ended (run() was left by an exception of whenIdle) are unwound
  // (Fiber::unwind), so that everything on their stacks is destroyed.
  ~FiberLoop();
  FiberLoop(const FiberLoop&) = delete;
  FiberLoop& operator=(const FiberLoop&) = delete;

  // Adds a fiber that runs task (which must not throw), before run() or from one of the loop's
  // fibers. Throws std::bad_alloc when the system has no stack or memory for it; the loop is then
  // as it was. Everything the fiber may need in the loop's rounds is set aside here, so that the
  // loop itself allocates nothing while it runs: a thread short of memory fails only the fibers'
  // own allocations, never the loop.
  void spawn(std::function<void()> task);

  // Runs until every fiber has ended. whenIdle, when given, is asked whenever every fiber waits and
  // no socket is ready yet: it may spawn more fibers, and returns whether it should be asked again.
  void run(const std::function<bool()>& whenIdle = {});

  // For measuring how deep the fibers' code goes: the stacks of fibers spawned from now on are
  // marked (Fiber::markStack), and peakStackBytes() tells the most any of them has used, once
  // they have ended (0 where it cannot be measured).
  void measureStacks() { measureStacks_ = true; }
  std::size_t peakStackBytes() const { return peakStackBytes_; }

  // The loop whose fiber runs now on this thread (the innermost, when a fiber runs a loop of its
  // own); nullptr outside fibers.
  static FiberLoop* current();

  // From one of this loop's fibers: puts it aside until the socket is ready, wake (when given) is
  // raised, or deadline has come. Answers as platform::waitFor with a wake signal: WokenUp before
  // any readiness of the socket; TimedOut only once deadline has passed; after Failed,
  // lastError() tells why.
  platform::Readiness waitFor(platform::NativeSocket socket, bool forWriting,
                              const platform::WakeSignal* wake, Deadline deadline);

 private:
  struct Waiter;

  // One wait for every waiting fiber's socket; moves those that are done to the runnable ones.
  // Returns whether any was.
  bool waitRound(int timeoutMs);
  int msUntilFirstDeadline() const;
  // Makes room in every list below for `fibers` fibers. Throws std::bad_alloc.
  void reserveFor(std::size_t fibers);

  std::size_t stackBytes_;
  bool measureStacks_ = false;
  std::size_t peakStackBytes_ = 0;
  std::vector<std::unique_ptr<Fiber>> fibers_;
  // The fibers to take up next, in order, and those being taken up now.
  std::vector<Fiber*> runnable_;
  std::vector<Fiber*> running_;
  std::vector<Waiter*> waiting_;
  // Scratch of each round: the waiters' sockets, then the distinct wake signals they watch.
  std::vector<platform::SocketWait> sockets_;
  std::vector<platform::NativeSocket> wakes_;
  platform::WaitScratch waitScratch_;
};

}  // namespace pa::net
