#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/SystemPlatform.h"
#include "device/Command.h"
#include "fleet/record/CommandLog.h"
#include "fleet/record/RecordLine.h"
#include "fleet/record/RecordWriter.h"

namespace pa::schedule {

// A running schedule's part of the command record: the record's own line per device and command,
// with the schedule (its absolute path), the event and when it was due added; and a line per
// event as it begins ("sending"), or instead of being sent ("missed", "held", "failed"). What the
// record holds tells a restarted runner which events were handled already. The lines are written
// by the record's own thread (fleet::RecordWriter), so devices reported from a run's loop threads
// never wait for the file.

// One event at one time: its name and when it was due.
using Occurrence = std::pair<std::string, std::int64_t>;  // name, due (seconds since 1970, UTC)

class RunRecord {
 public:
  // Opens the record for appending. Throws base::AppendFileError when it cannot.
  RunRecord(const std::string& path, std::string schedule, fleet::RecordSource source);

  // Before an event's commands go out: its devices' number. Returns once the line is written (or
  // given up): after it the event is never sent again, whatever happens to the runner.
  void starting(const std::string& event, std::chrono::sys_seconds due, std::size_t devices);
  // The log of an event's commands: each device's line is the record's own, with the event's
  // fields added.
  fleet::CommandLog commands(const std::string& event, std::chrono::sys_seconds due,
                             const device::SentCommand& command);
  // An event not sent: outcome "missed", "held" or "failed", and why.
  void notSent(const std::string& event, std::chrono::sys_seconds due, const std::string& outcome,
               const std::string& message);

  // Why the first line that could not be written was lost; nothing while every line was written.
  std::optional<std::string> failure();

 private:
  // The fields that name the event in each of its lines.
  fleet::RecordLine eventFields(const std::string& event, std::chrono::sys_seconds due) const;

  const std::string schedule_;
  const fleet::RecordSource source_;
  std::shared_ptr<fleet::RecordWriter> writer_;
};

// What the record at path holds of the schedule: the occurrences due at or after `since` that
// were handled (sent, begun, missed, held or failed), and the latest time one was due. Lines of
// other schedules, and lines that are not JSON (a line cut by a crash), are passed over. The
// record is read from its end back (fleet::visitRecordBackwards, across the files set aside)
// until the schedule's lines, or other commands' lines, are a day older than since. A record
// that does not exist, or cannot be read, holds nothing.
struct Recorded {
  std::set<Occurrence> handled;
  std::optional<std::chrono::sys_seconds> latestDue;
};
Recorded readRecorded(const std::string& path, const std::string& schedule,
                      std::chrono::sys_seconds since);

// Where `pacmd schedule run` keeps its record without --log: the user's one command record
// (fleet::defaultRecordPath), which pacmd and the operators' window write too. Nothing when the
// variables it needs are not set.
std::optional<std::filesystem::path> defaultRecordPath(const base::Environment& environment);

}  // namespace pa::schedule
