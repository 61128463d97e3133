#pragma once

#include <cstddef>
#include <functional>
#include <thread>

namespace pa::net {

// A function that runs on a stack of its own and can be put aside in the middle and taken up
// again later: thousands of commands wait for their devices on one thread, each written as plain
// blocking code. A fiber runs only on the thread that first resumed it; it hands control back to
// whoever resumed it (the thread's own stack, or another fiber: loops may nest) by suspend() or by
// ending. Each fiber keeps its own record of the exceptions it is handling, so a fiber put aside
// inside a catch block is not disturbed by the others throwing and catching. Breaking a contract
// below (resuming a fiber that runs or has ended, or on another thread; suspending outside a
// fiber) ends the program with a message saying which.
class Fiber {
 public:
  // Makes the fiber with a stack of stackBytes; body runs at the first resume(). body must not
  // throw: an exception that leaves it ends the program. Throws std::bad_alloc when the system has
  // no memory for the stack.
  Fiber(std::function<void()> body, std::size_t stackBytes);
  // A fiber put aside in the middle is unwound first (unwind()).
  ~Fiber();
  Fiber(const Fiber&) = delete;
  Fiber& operator=(const Fiber&) = delete;

  // Runs the fiber until it suspends or ends. Only for a fiber that is neither running nor ended,
  // on the thread that first resumed it.
  void resume();
  // From the running fiber: hands control back to the resume() that ran it. Throws Unwinding when
  // the fiber is being unwound.
  static void suspend();
  // Ends a fiber that was put aside in the middle and will not be taken up otherwise: it is
  // resumed once more, its suspend() throws Unwinding, and so everything on its stack is
  // destroyed (sockets closed, memory freed) up to its body. Nothing for a fiber that has not
  // started or has ended.
  void unwind();
  bool finished() const { return state_ == State::Finished; }

  // For measuring how deep code goes: before the first resume(), fills the whole stack with a
  // pattern (which takes memory for all of it); stackUsed() then tells the most of the stack the
  // fiber has touched so far, or 0 where the system's fibers cannot be measured (Windows).
  void markStack();
  std::size_t stackUsed() const;
  // The fiber that runs now on this thread (the innermost, when fibers resume fibers); nullptr on
  // the thread's own stack.
  static Fiber* current();

  // Below each stack lies a guard of at least this many bytes that no fiber may touch (address
  // space only), and the code is built with stack-clash probes where the compiler has them, so no
  // frame steps over it into another fiber's stack. On POSIX a fiber that overruns its stack ends
  // the program with "PROGRAM: a fiber overran its stack" (PROGRAM: the program's name); on
  // Windows the system's own guard and the compiler's probes of every large frame end it with a
  // stack overflow.
  static constexpr std::size_t kGuardBytes = 64 * 1024;

  // While one lives, the thread that made it resumes fibers without further ado: on Windows, where
  // only a fiber can switch to a fiber, the thread becomes one once (rather than at every resume,
  // which costs the system an allocation each time) and a thread again when it goes. Nothing to do
  // elsewhere. For a loop that resumes many fibers many times.
  class ThreadHost {
   public:
    ThreadHost();
    ~ThreadHost();
    ThreadHost(const ThreadHost&) = delete;
    ThreadHost& operator=(const ThreadHost&) = delete;

   private:
    [[maybe_unused]] bool converted_ = false;  // Windows only
  };

  // What suspend() throws into a fiber being unwound. Not a std::exception, so that handlers of
  // errors let it pass; code that catches everything must throw it on.
  struct Unwinding {};

 private:
  enum class State { New, Running, Suspended, Finished };
  struct Platform;
  struct OverrunReport;  // on POSIX: tells an overrun from other faults
  static void enter();  // the first frame on the fiber's own stack
  void runBody();
  void switchIn();   // from resume(): to the fiber, back when it suspends or ends
  void switchOut();  // from the fiber: back to its resume()
  void releasePlatform();
  void swapExceptionRecord();

  std::function<void()> body_;
  Platform* platform_ = nullptr;
  State state_ = State::New;
  bool unwinding_ = false;
  std::thread::id thread_;  // where it first ran
  // The exceptions this fiber is handling while the others run (the runtime's per-thread record,
  // swapped in and out with the fiber).
  void* caughtExceptions_ = nullptr;
  unsigned int uncaughtExceptions_ = 0;
};

}  // namespace pa::net
