#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace pa::schedule {

// One runner per schedule: the first runner of a schedule takes its lock, and a second one (the
// service and a run started by hand, say) is refused, told which process holds it. The lock, the
// pause and the runner name a schedule by its real path, so that a symbolic link to it or another
// spelling of its path is the same schedule.

// The schedule at path by its real path: absolute, with its symbolic links resolved; when it
// cannot be resolved (it does not exist), absolute as given.
std::string realSchedulePath(const std::string& path);

// The lock file of the schedule at path: beside its real path, its name and ".lock".
std::string lockFilePath(const std::string& schedulePath);

// Another process holds the schedule's lock: the message names the schedule, the process when it
// can be told, and the lock file.
class ScheduleHeld : public std::runtime_error {
 public:
  ScheduleHeld(const std::string& message, std::optional<long long> holder)
      : std::runtime_error(message), holder_(holder) {}
  std::optional<long long> holder() const { return holder_; }

 private:
  std::optional<long long> holder_;
};

class FileLock;

// Whether a runner runs the schedule at path now: the process holding its lock (its id when it can
// be told), looked at without taking the lock; nothing when none does. Throws std::system_error
// when its lock file is there but cannot be read or is not a regular file.
std::optional<std::optional<long long>> scheduleRunner(const std::string& schedulePath);

// The lock of one schedule, held while it lives (and never past its process).
class ScheduleLock {
 public:
  // Takes the lock without waiting. Throws ScheduleHeld when another process holds it, and
  // std::system_error when its lock file can be neither made nor opened.
  explicit ScheduleLock(const std::string& schedulePath);
  ~ScheduleLock();
  ScheduleLock(const ScheduleLock&) = delete;
  ScheduleLock& operator=(const ScheduleLock&) = delete;

 private:
  std::unique_ptr<FileLock> lock_;
};

}  // namespace pa::schedule
