#include "schedule/Rereader.h"

#include <system_error>
#include <utility>

namespace pa::schedule {

Rereader::Rereader(std::function<void()> job) : job_(std::move(job)) {}

Rereader::~Rereader() { close(); }

void Rereader::ask() {
  std::unique_lock lock(mutex_);
  if (closed_) return;
  if (busy_) {
    again_ = true;
    return;
  }
  busy_ = true;
  // The thread of the job before has said it is done, and ends (or has ended).
  if (thread_.joinable()) thread_.join();
  try {
    thread_ = std::thread([this] { work(); });
  } catch (const std::system_error&) {
    lock.unlock();
    work();
  }
}

bool Rereader::busy() const {
  std::lock_guard lock(mutex_);
  return busy_;
}

void Rereader::close() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  again_ = false;
  if (!thread_.joinable()) return;
  std::thread ending = std::move(thread_);
  lock.unlock();
  ending.join();
}

void Rereader::work() {
  for (;;) {
    try {
      job_();
    } catch (...) {
      // The job says its own faults; one that escapes it ends only this turn.
    }
    std::lock_guard lock(mutex_);
    if (again_ && !closed_) {
      again_ = false;
      continue;
    }
    busy_ = false;
    return;
  }
}

}  // namespace pa::schedule
