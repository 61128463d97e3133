#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/SystemPlatform.h"
#include "device/Command.h"
#include "fleet/devices/HostList.h"
#include "fleet/record/RecordWriter.h"
#include "fleet/run/DeviceOutcome.h"

namespace pa::schedule {

// A running schedule's part of the command record: the record's own line per device and command,
// with the schedule (its absolute path), the event and when it was due; and a line per event as it
// begins ("sending"), or instead of being sent ("missed", "held", "failed"). What the record holds
// tells a restarted runner which events were handled already. The lines are written by the
// record's own thread (fleet::RecordWriter), so devices reported from a run's loop threads never
// wait for the file.

// One event at one time: its name and when it was due.
using Occurrence = std::pair<std::string, std::int64_t>;  // name, due (seconds since 1970, UTC)

class RunRecord {
 public:
  // Opens the record for appending. Throws base::AppendFileError when it cannot.
  RunRecord(const std::string& path, std::string schedule, std::string user, std::string machine);

  // Before an event's commands go out: its devices' number. Returns once the line is written (or
  // given up): after it the event is never sent again, whatever happens to the runner.
  void starting(const std::string& event, std::chrono::sys_seconds due, std::size_t devices);
  void device(const std::string& event, std::chrono::sys_seconds due, const fleet::HostEntry& device,
              const device::SentCommand& command, const fleet::DeviceOutcome& outcome);
  // An event not sent: outcome "missed", "held" or "failed", and why.
  void notSent(const std::string& event, std::chrono::sys_seconds due, const std::string& outcome,
               const std::string& message);

  // Why the first line that could not be written was lost; nothing while every line was written.
  std::optional<std::string> failure();

 private:
  const std::string schedule_, user_, machine_;
  fleet::RecordWriter writer_;  // last: its thread ends before the rest goes
};

// What the record at path holds of the schedule: the occurrences due at or after `since` that
// were handled (sent, begun, missed, held or failed), and the latest time one was due. Lines of
// other schedules, and lines that are not JSON (a line cut by a crash), are passed over. A record
// that does not exist holds nothing.
struct Recorded {
  std::set<Occurrence> handled;
  std::optional<std::chrono::sys_seconds> latestDue;
};
Recorded readRecorded(const std::string& path, const std::string& schedule,
                      std::chrono::sys_seconds since);

// Where `pacmd schedule run` keeps its record without --log: pacmd/schedule.log in the user's
// state folder (%LOCALAPPDATA% on Windows; $XDG_STATE_HOME, or ~/.local/state, elsewhere).
// Nothing when the variables it needs are not set.
std::optional<std::filesystem::path> defaultRecordPath(const base::Environment& environment);

}  // namespace pa::schedule
