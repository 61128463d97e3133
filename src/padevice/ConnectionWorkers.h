#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pa::padevice {

// The threads that answer one device's connections. Each device has its own, so a device held up
// by slow clients never holds up another; threads start when connections need them, up to
// maxThreads. A connection that finds them all busy is handed back at once, on the listener's
// thread, with rejecting() true: it is answered "busy" rather than queued behind slow clients.
class ConnectionWorkers : public httplib::TaskQueue {
 public:
  explicit ConnectionWorkers(std::size_t maxThreads);
  ~ConnectionWorkers() override;

  void enqueue(std::function<void()> task) override;
  // Runs the tasks already handed over, then ends every thread.
  void shutdown() override;

  // True on a thread running a task that found no thread free.
  static bool rejecting();

 private:
  void work();

  const std::size_t maxThreads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace pa::padevice
