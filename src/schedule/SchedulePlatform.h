#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/SystemPlatform.h"
#include "schedule/TimeZone.h"

namespace pa::schedule {

// What a schedule needs of the system, and the one place where it differs between systems
// (SchedulePlatform.cpp holds every branch): the system's time zone and word of a change of the
// schedule's file.

// The system's own time zone (TZ where the system reads it, else the zone the system is set to),
// through the C library's local time.
class SystemTimeZone : public TimeZone {
 public:
  std::chrono::seconds offsetAt(std::chrono::sys_seconds instant) const override;
};

// Calls onChange, on a thread of its own, each time the file is written or replaced, for as long as
// it lives. It watches the file's folder, since editors save by writing a new file and renaming it
// over the old one (inotify on Linux, ReadDirectoryChangesW on Windows): it waits in the system
// and wakes only when something in the folder changed.
class FileChangeWatch {
 public:
  // Throws std::system_error when the folder cannot be watched.
  FileChangeWatch(const std::string& path, std::function<void()> onChange);
  ~FileChangeWatch();
  FileChangeWatch(const FileChangeWatch&) = delete;
  FileChangeWatch& operator=(const FileChangeWatch&) = delete;

 private:
  struct System;
  std::unique_ptr<System> system_;
};

}  // namespace pa::schedule
