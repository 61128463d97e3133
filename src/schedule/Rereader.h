#pragma once

#include <functional>
#include <mutex>
#include <thread>

namespace pa::schedule {

// A job done on a thread of its own, one at a time: asked again while under way, it is done once
// more after it (the file changed again while it was being read). The runner reads and checks
// each new version of its schedule so, off its way to the next event: a large file saved just
// before a bell never makes the bell late.
class Rereader {
 public:
  explicit Rereader(std::function<void()> job);
  // Waits for the job under way (a read is bounded) and starts no other.
  ~Rereader();
  Rereader(const Rereader&) = delete;
  Rereader& operator=(const Rereader&) = delete;

  // Starts the job, or asks for it once more when it is under way. Without a thread to be had it
  // is done on the caller's. Nothing once closed.
  void ask();
  // Whether the job is under way or asked again.
  bool busy() const;
  // Waits for the job under way and starts no other.
  void close();

 private:
  // The job until it is no longer asked again; whatever escapes it is the job's own to say.
  void work();

  const std::function<void()> job_;
  mutable std::mutex mutex_;
  bool busy_ = false;
  bool again_ = false;
  bool closed_ = false;
  std::thread thread_;
};

}  // namespace pa::schedule
