#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace pa::testing {

// Holds the threads that reach it until the test opens it, each for a bounded time at most: a
// name server, a connector or a device that goes on only when the test says so.
class Gate {
 public:
  // Waits here until the gate is opened or limit has passed; true when it was opened.
  bool pass(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    reached_ = true;
    return opened_.wait_for(lock, limit, [this] { return open_; });
  }

  // True once a thread has come to the gate.
  bool reached() {
    std::lock_guard lock(mutex_);
    return reached_;
  }

  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool reached_ = false;
  bool open_ = false;
};

}  // namespace pa::testing
