#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "fleet/Command.h"
#include "fleet/DeviceOutcome.h"
#include "fleet/FleetPlatform.h"
#include "fleet/HostList.h"

namespace pa::fleet {

// The record of every device's command (pacmd's --log, PACMD_LOG): one JSON line per device
// (logLine), handed over as soon as its outcome is known and appended whole, in the order handed
// over, even while other runs append to the same file. One thread of the log's own does the
// writing, so that a lock held elsewhere, a slow or full disk never holds up the devices: record()
// is safe to call from a run's loop threads and returns at once.
class CommandLog {
 public:
  // How long a line waits for the file's lock, held by another program, unless told otherwise.
  static constexpr std::chrono::milliseconds kDefaultLockWait{60000};

  // Opens the file for appending, creating it when it is missing. Throws AppendFileError with the
  // system's reason when that is not possible (or saying what the file is when it is not a regular
  // file). lockWait is how long the log waits for the file's lock held elsewhere: when it runs
  // out, that record and every later one are given up.
  CommandLog(const std::string& path, SentCommand command, std::string user, std::string machine,
             std::chrono::milliseconds lockWait = kDefaultLockWait);
  // Writes what is still waiting (finish()) and ends the writing thread.
  ~CommandLog();
  CommandLog(const CommandLog&) = delete;
  CommandLog& operator=(const CommandLog&) = delete;

  // Hands the record of device's command over to be written. Never waits for the file and never
  // throws: a record that cannot be made or handed over (no memory left) is counted as lost.
  void record(const HostEntry& device, const DeviceOutcome& outcome);

  // How the records handed over so far went, once each has been written or given up.
  struct Summary {
    std::size_t records = 0;  // handed over
    std::size_t lost = 0;     // not in the file
    // Why the first lost record was lost; nothing while every record was written.
    std::optional<std::string> failure;
  };
  // Waits until every record handed over has been written or given up (as long as the disk
  // takes; the lock is waited for at most lockWait), then says how it went.
  Summary finish();

  // finish()'s failure: why the first record that could not be written was lost.
  std::optional<std::string> failure();

 private:
  void writeUntilClosed();
  // Writes the oldest waiting line; called with the lock held, which it lets go while writing.
  void writeOldest(std::unique_lock<std::mutex>& lock);

  AppendFile file_;
  const SentCommand command_;
  const std::string user_;
  const std::string machine_;
  const std::chrono::milliseconds lockWait_;
  std::mutex mutex_;
  std::condition_variable wake_;  // a line waits, or the log closes
  std::condition_variable idle_;  // nothing waits and nothing is being written
  std::deque<std::string> waiting_;
  bool writing_ = false;
  bool closing_ = false;
  bool gaveUp_ = false;     // the lock stayed held elsewhere: nothing more is written
  bool noMemory_ = false;   // a record could not be made or handed over
  std::size_t records_ = 0;
  std::size_t lost_ = 0;
  std::optional<std::string> failure_;
  std::thread writer_;
};

}  // namespace pa::fleet
