/*
 * Gives a connection's task to a waiting thread or a newly started one, and otherwise runs it on
 * the caller's thread with a flag set. The queue, the idle count and the stop flag change under
 * one mutex, and threads sleep on wake_ until a task or the stop arrives. Shutdown joins the
 * threads, so none of them may call it.
 */
#include "padevice/ConnectionWorkers.h"

#include <system_error>

namespace pa::padevice {
namespace {

thread_local bool runningRejected = false;

}  // namespace

ConnectionWorkers::ConnectionWorkers(std::size_t maxThreads) : maxThreads_(maxThreads) {}

ConnectionWorkers::~ConnectionWorkers() { shutdown(); }

bool ConnectionWorkers::rejecting() { return runningRejected; }

void ConnectionWorkers::enqueue(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    // A woken thread still counts as idle until it has the lock again, so the queue is weighed
    // against it: with 2 idle and 2 queued, none is free.
    if (tasks_.size() < idle_) {
      tasks_.push_back(std::move(task));
      wake_.notify_one();
      return;
    }
    if (threads_.size() < maxThreads_ && !stopping_) {
      try {
        // The new thread blocks on mutex_ until the task below is queued, so its first wait finds
        // work.
        threads_.emplace_back([this] { work(); });
        tasks_.push_back(std::move(task));
        wake_.notify_one();
        return;
      } catch (const std::system_error&) {
        // No thread to be had (a process limit, say): this connection is turned away below.
      }
    }
  }
  runningRejected = true;
  task();
  runningRejected = false;
}

void ConnectionWorkers::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void ConnectionWorkers::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    --idle_;
    // An empty queue ends the wait only on a stop, so tasks already queued are run before the
    // thread returns.
    if (tasks_.empty()) return;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace pa::padevice
