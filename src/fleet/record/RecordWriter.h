#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/SystemPlatform.h"
#include "fleet/record/RecordFiles.h"

namespace pa::fleet {

// Whole lines appended to a record file by one thread of the writer's own, in the order they were
// handed over, even while other processes append to the same file (AppendFile): a lock held
// elsewhere, a slow or full disk never holds up whoever hands a line over, such as a run's loop
// threads. When the lock stays held elsewhere for lockWait, that line and every later one are
// given up.
class RecordWriter {
 public:
  // How long a line waits for the file's lock, held by another program, unless told otherwise.
  static constexpr std::chrono::milliseconds kDefaultLockWait{60000};

  // Opens the file for appending, creating it when it is missing. Throws AppendFileError with the
  // system's reason when that is not possible (or saying what the file is when it is not a regular
  // file).
  // Once the file holds rotation.maxBytes it is set aside and a new one started
  // (RecordRotation), by whichever writer of it, in any process, comes first.
  explicit RecordWriter(const std::string& path,
                        std::chrono::milliseconds lockWait = kDefaultLockWait,
                        RecordRotation rotation = {});
  // Writes what is still waiting (finish()) and ends the writing thread.
  ~RecordWriter();
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // Hands line (ending in LF) over to be written. Never waits for the file and never throws: a
  // line that cannot be handed over (no memory left) is counted as lost.
  void add(std::string line) noexcept;
  // Counts a line its caller could not even make (no memory left) as lost.
  void addLost() noexcept;

  // How the lines handed over so far went, once each has been written or given up.
  struct Summary {
    std::size_t records = 0;  // handed over
    std::size_t lost = 0;     // not in the file
    // Why the first lost line was lost; nothing while every line was written.
    std::optional<std::string> failure;
  };
  // Waits until every line handed over has been written or given up (as long as the disk takes;
  // the lock is waited for at most lockWait), then says how it went.
  Summary finish();

 private:
  void writeUntilClosed();
  // Writes the oldest waiting lines, whole and in order, in one append; called with the lock
  // held, which it lets go while writing.
  void writeWaiting(std::unique_lock<std::mutex>& lock);
  // Appends whole lines to the file, setting aside a full one; never throws.
  base::AppendFile::Result append(std::string_view lines);

  base::AppendFile file_;
  const std::chrono::milliseconds lockWait_;
  const std::filesystem::path path_;
  const RecordRotation rotation_;
  const base::AppendFile::Rotation setAside_;
  std::mutex mutex_;
  std::condition_variable wake_;  // a line waits, or the writer closes
  std::condition_variable idle_;  // nothing waits and nothing is being written
  std::deque<std::string> waiting_;
  bool writing_ = false;
  bool closing_ = false;
  bool gaveUp_ = false;    // the lock stayed held elsewhere: nothing more is written
  bool noMemory_ = false;  // a line could not be made or handed over
  std::size_t records_ = 0;
  std::size_t lost_ = 0;
  std::optional<std::string> failure_;
  std::thread writer_;
};

}  // namespace pa::fleet
