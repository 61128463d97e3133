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
// (SchedulePlatform.cpp holds every branch): the system's time zone, word of a change of the
// schedule's file and the lock a runner holds on its schedule.

// The system's own time zone (TZ where the system reads it, else the zone the system is set to),
// through the C library's local time.
class SystemTimeZone : public TimeZone {
 public:
  std::chrono::seconds offsetAt(std::chrono::sys_seconds instant) const override;
};

// The zone of the system's zone database named name (isZoneName): the TZif file under TZDIR, else
// /usr/share/zoneinfo. Nothing when there is no such zone, or the system keeps no such database
// (Windows).
std::unique_ptr<TimeZone> databaseZone(const std::string& name, const base::Environment& environment);

// Whether the C library takes TZ's value as a zone, rather than falling back to UTC without a
// word: a zone of its database, a zone file named by its path (":/etc/localtime"), or a rule
// ("CET-1CEST,M3.5.0,M10.5.0/3"). On Windows, whose C library reads only rules, a rule.
bool isKnownTz(const std::string& value, const base::Environment& environment);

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

// An exclusive lock on a file, taken without waiting and held for as long as it lives, or until
// its process ends however it ends (flock; LockFileEx on Windows, on a byte far past the text).
// The file holds the holder's process id when the holder may write it.
class FileLock {
 public:
  // Takes the lock, making the file when it is missing and may be made (opened for reading only
  // when it may not be written). taken() is false when another process holds it. Throws
  // std::system_error when the file can be neither made nor opened, or is not a regular file (a
  // FIFO or a device by that name is never waited on).
  explicit FileLock(const std::filesystem::path& file);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool taken() const;
  // The process that holds the lock, when another does and it can be told.
  std::optional<long long> holder() const;

 private:
  struct System;
  std::unique_ptr<System> system_;
};

// Another process holds the lock of a file: which one, when it can be told.
struct LockHolder {
  std::optional<long long> process;
};

// Whether a process holds the lock of file (as FileLock takes it), looked at without making the
// file and without waiting: nothing when none does or there is no such file. Linux lists its locks
// and is only read; elsewhere a shared lock is tried and let go at once. Throws std::system_error
// when the file is there but cannot be opened, or is not a regular file (never opened, a FIFO).
std::optional<LockHolder> lockHolder(const std::filesystem::path& file);

}  // namespace pa::schedule
