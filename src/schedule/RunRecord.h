#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <map>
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
// with the schedule (its absolute path), the event and when it was due (and its round, when it is
// sent more than once) added; and a line per event as it begins ("sending") and as it ends
// ("ended", with its counts and the devices that did not take it), or instead of being sent
// ("missed", "held", "failed", "merged"). What the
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
  // given up): after it the event never goes again to a device it may have reached, whatever
  // happens to the runner.
  // round: the round of an event sent more than once (1, 2 ...); 0 for one sent once.
  void starting(const std::string& event, std::chrono::sys_seconds due, std::size_t devices,
                int round = 0);
  // The log of an event's commands: each device's line is the record's own, with the event's
  // fields added.
  fleet::CommandLog commands(const std::string& event, std::chrono::sys_seconds due,
                             const device::SentCommand& command, int round = 0);
  // After an event's devices have all ended: how many took it, refused it or failed, and the
  // message that names those that did not take it.
  struct Counts {
    std::size_t devices = 0, sent = 0, refused = 0, failed = 0;
  };
  void ended(const std::string& event, std::chrono::sys_seconds due, int round, const Counts& counts,
             const std::string& message);
  // After a check's devices have all answered (or not): its line is an ended event's, with
  // command "check", and sent, refused and failed counting the devices up, answering another
  // status, and not answering or down.
  void checked(const std::string& check, std::chrono::sys_seconds due, const Counts& counts,
               const std::string& message);
  // After the schedule's [notify] program was run about an event: outcome "notified" when it
  // ended well, else "notify-failed", and what became of it.
  void notified(const std::string& event, std::chrono::sys_seconds due, int round, bool ok,
                const std::string& message);
  // An event not sent: outcome "missed", "held", "failed" or "merged", and why.
  void notSent(const std::string& event, std::chrono::sys_seconds due, const std::string& outcome,
               const std::string& message, int round = 0);

  // Why the first line that could not be written was lost; nothing while every line was written.
  std::optional<std::string> failure();

 private:
  // The fields that name the event in each of its lines.
  fleet::RecordLine eventFields(const std::string& event, std::chrono::sys_seconds due,
                                int round) const;
  // An "ended" line of counts; command names a line that is not a command's ("check"), or null.
  void writeEnded(const std::string& event, std::chrono::sys_seconds due, int round,
                  const Counts& counts, const std::string& message, const char* command);

  const std::string schedule_;
  const fleet::RecordSource source_;
  std::shared_ptr<fleet::RecordWriter> writer_;
};

// What the record at path holds of the schedule: the occurrences due at or after `since` that
// were handled (sent, begun, missed, held or failed), and the latest time one was due. Lines of
// other schedules, and lines that are not JSON (a line cut by a crash), are passed over. The
// record is read from its end back (fleet::visitRecordBackwards, across the files set aside)
// until the schedule's lines, or other commands' lines, are a day older than since, and never more
// than its last 64 MiB. A record
// that does not exist, or cannot be read, holds nothing.
//
// An event stopped half-way (the runner stopped during it) has devices whose newest line says
// they were never started ("not sent: interrupted"): they certainly did not get it, and are kept
// in unsent by their address as recorded.
struct Recorded {
  std::set<Occurrence> handled;
  std::optional<std::chrono::sys_seconds> latestDue;
  std::map<Occurrence, std::set<std::string>> unsent;
};
Recorded readRecorded(const std::string& path, const std::string& schedule,
                      std::chrono::sys_seconds since);

// Where `pacmd schedule run` keeps its record without --log: the user's one command record
// (fleet::defaultRecordPath), which pacmd and the operators' window write too. Nothing when the
// variables it needs are not set.
std::optional<std::filesystem::path> defaultRecordPath(const base::Environment& environment);

}  // namespace pa::schedule
