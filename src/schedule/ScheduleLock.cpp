/*
 * Derives the lock file's name from the schedule's resolved path in one place, so that taking the
 * lock and asking who holds it meet on the same file.
 */
#include "schedule/ScheduleLock.h"

#include <filesystem>
#include <system_error>

#include "base/SystemPlatform.h"
#include "schedule/SchedulePlatform.h"

namespace pa::schedule {

std::string realSchedulePath(const std::string& path) {
  const std::filesystem::path given = base::pathFromUtf8(path);
  std::error_code error;
  std::filesystem::path real = std::filesystem::canonical(given, error);
  if (error) {
    real = std::filesystem::absolute(given, error);
    if (error) return path;
  }
  return base::utf8FromPath(real.lexically_normal());
}

std::string lockFilePath(const std::string& schedulePath) {
  return realSchedulePath(schedulePath) + ".lock";
}

ScheduleLock::ScheduleLock(const std::string& schedulePath) {
  const std::string file = lockFilePath(schedulePath);
  lock_ = std::make_unique<FileLock>(base::pathFromUtf8(file));
  if (lock_->taken()) return;
  const auto holder = lock_->holder();
  throw ScheduleHeld(realSchedulePath(schedulePath) + " is run already, by " +
                         (holder ? "process " + std::to_string(*holder) : std::string("another process")) +
                         " (its lock: " + file + ")",
                     holder);
}

// Defaulted here because unique_ptr needs the complete FileLock to delete it, and the header only
// declares that class.
ScheduleLock::~ScheduleLock() = default;

std::optional<std::optional<long long>> scheduleRunner(const std::string& schedulePath) {
  const auto holder = lockHolder(base::pathFromUtf8(lockFilePath(schedulePath)));
  // The outer optional says whether a runner exists, the inner one whether its id is known: an
  // unknown id still counts as running.
  if (!holder) return std::nullopt;
  return holder->process;
}

}  // namespace pa::schedule
