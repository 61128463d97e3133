#pragma once

#include <cstddef>
#include <functional>

namespace pa::net {

// A function that runs on a stack of its own and can be put aside in the middle and taken up
// again later on the same thread: thousands of commands wait for their devices on one thread,
// each written as plain blocking code. A fiber is resumed only from the thread's own stack (never
// from another fiber) and only on the thread that first resumed it; it hands control back by
// suspend() or by ending. Each fiber keeps its own record of the exceptions it is handling, so a
// fiber put aside inside a catch block is not disturbed by the others throwing and catching.
class Fiber {
 public:
  // Makes the fiber with a stack of stackBytes (the last page of it a guard); body runs at the
  // first resume(). body must not throw: an exception that leaves it ends the program. Throws
  // std::bad_alloc when the system has no memory for the stack.
  Fiber(std::function<void()> body, std::size_t stackBytes);
  ~Fiber();
  Fiber(const Fiber&) = delete;
  Fiber& operator=(const Fiber&) = delete;

  // Runs the fiber until it suspends or ends. Not for a fiber that has ended.
  void resume();
  // From the running fiber: hands control back to the resume() that ran it.
  static void suspend();
  bool finished() const { return finished_; }
  // The fiber that runs now on this thread; nullptr on the thread's own stack.
  static Fiber* current();

 private:
  struct Platform;
  static void enter();  // the first frame on the fiber's own stack
  void swapExceptionRecord();

  std::function<void()> body_;
  Platform* platform_ = nullptr;
  bool started_ = false;
  bool finished_ = false;
  // The exceptions this fiber is handling while the others run (the runtime's per-thread record,
  // swapped in and out with the fiber).
  void* caughtExceptions_ = nullptr;
  unsigned int uncaughtExceptions_ = 0;
};

}  // namespace pa::net
