#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "device/Command.h"
#include "fleet/devices/HostList.h"
#include "fleet/record/RecordLine.h"
#include "fleet/record/RecordWriter.h"
#include "fleet/run/DeviceOutcome.h"

namespace pa::fleet {

// The record of one command's devices (pacmd's record, the window's, a schedule's events): one
// line per device (commandLine, with the command's id after the line's opening fields, then the
// fields every line of this command adds: a saved message's name, the group, a schedule's
// event), handed over as soon as its outcome is known and appended whole, in the order
// handed over, even while other runs append to the same file. Its RecordWriter's thread does the
// writing, so that a lock held elsewhere, a slow or full disk never holds up the devices:
// record() is safe to call from a run's loop threads and returns at once.
class CommandLog {
 public:
  // How long a line waits for the file's lock, held by another program, unless told otherwise.
  static constexpr std::chrono::milliseconds kDefaultLockWait = RecordWriter::kDefaultLockWait;

  // Opens the file for appending, creating it when it is missing. Throws AppendFileError with the
  // system's reason when that is not possible (or saying what the file is when it is not a regular
  // file). lockWait is how long the log waits for the file's lock held elsewhere: when it runs
  // out, that record and every later one are given up.
  CommandLog(const std::string& path, device::SentCommand command, RecordSource source,
             std::chrono::milliseconds lockWait = kDefaultLockWait, RecordLine added = {});
  // Writes through writer, which other logs may share; every line ends with the fields of added
  // (a schedule's event, say).
  CommandLog(std::shared_ptr<RecordWriter> writer, device::SentCommand command,
             RecordSource source, RecordLine added = {});

  // The command's id (newCommandId): the same in each of its lines, in every round.
  const std::string& id() const { return id_; }

  // Hands the record of device's command over to be written. Never waits for the file and never
  // throws: a record that cannot be made or handed over (no memory left) is counted as lost.
  void record(const HostEntry& device, const DeviceOutcome& outcome) noexcept;

  using Summary = RecordWriter::Summary;
  // Waits until every record handed over to the writer has been written or given up (as long as
  // the disk takes; the lock is waited for at most lockWait), then says how it went.
  Summary finish() { return writer_->finish(); }

  // finish()'s failure: why the first record that could not be written was lost.
  std::optional<std::string> failure() { return finish().failure; }

 private:
  const std::string id_;
  const device::SentCommand command_;
  const RecordSource source_;
  const RecordLine added_;
  std::shared_ptr<RecordWriter> writer_;
};

}  // namespace pa::fleet
