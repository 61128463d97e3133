#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "schedule/Plan.h"
#include "schedule/RunRecord.h"

namespace pa::schedule {

// What a schedule's runner keeps of its own to know, after a restart, what it has handled: a
// small file in the user's state folder, one per schedule (by its real path), written whole beside
// its place and renamed over it at each step. Unlike the record, it survives the record being
// moved, set aside or given another place; it names each send by what it is as well as by its
// event's name, so that an event renamed meanwhile is not sent again; and it says up to when the
// runner had looked, so that what fell due while the runner was down is recorded as missed even
// on a record without a line of the schedule.

struct RunnerState {
  // Every send due before this was handled (or is in handled); nothing: no state kept yet.
  std::optional<std::chrono::sys_seconds> lookedUpTo;
  std::set<Occurrence> handled;       // by event name and due time
  std::set<std::string> identities;   // by sendIdentity
};

// A send by what it is rather than by its event's name: "DUE:ROUND:DIGEST", its due time (seconds
// since 1970) and round, and a digest of its devices as the file names them and its command.
std::string sendIdentity(const PlannedSend& send);

// The state file of the schedule at realPath (realSchedulePath) in the user's state folder:
// pacmd/schedules/NAME-DIGEST.json, the digest of the whole path telling two schedules of one name
// apart.
std::filesystem::path runnerStatePath(const std::filesystem::path& stateFolder,
                                      const std::string& realPath);

// The most a state file may hold; a longer one is not read (a day of sends of one schedule is far
// less).
inline constexpr std::size_t kMaxRunnerStateBytes = 4 * 1024 * 1024;

// The state kept for the schedule (its real path, realSchedulePath) at path. Empty when
// there is none, or it is not a regular file (never opened), too long, not a state, or another
// schedule's.
RunnerState readRunnerState(const std::string& path, const std::string& schedule);

// The state as a runner goes, written at each step: a send handed to its lane (queued), handled
// (sent or begun, missed, held, failed or merged) and how far the runner has looked. Safe from the
// runner's thread and its lanes. A state that cannot be written is kept on trying at each step;
// the record still serves a restart.
class RunnerStateKeeper {
 public:
  RunnerStateKeeper(std::string path, std::string schedule, RunnerState state);

  // Whether a send of this identity was handled already (under another name, say).
  bool knows(const PlannedSend& send) const;
  // A send handed to its lane: the state's lookedUpTo stays before it until it is handled, so that
  // a restart finds it again when the runner ends before it goes.
  void queued(const PlannedSend& send);
  // A send handled: written at once, before it goes out.
  void handled(const PlannedSend& send);
  // The runner has looked at every send due before cursor. What was handled more than a day
  // before is forgotten. Written when nothing was yet; else with the next send handled.
  void lookedUpTo(std::chrono::sys_seconds cursor);
  // Why the state could not be written, once; nothing when it was, or when that was said.
  std::optional<std::string> newFailure();

 private:
  void write();  // under mutex_

  const std::string path_, schedule_;
  mutable std::mutex mutex_;
  RunnerState state_;
  std::multiset<std::chrono::sys_seconds> queued_;
  std::optional<std::string> failure_;
  bool failureSaid_ = false;
  bool written_ = false;
};

}  // namespace pa::schedule
