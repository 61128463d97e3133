#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

namespace pa::schedule {

// A pause of a schedule (`pacmd schedule pause`): kept in a file beside the schedule (its name and
// ".pause"), so that the runner sees it at each event and it outlives a restart of the runner.

struct Pause {
  std::chrono::sys_seconds since;
  std::optional<std::chrono::sys_seconds> until;  // nothing: until resumed
  std::string user;
  // Why the pause file could not be read or understood, naming it; empty when it could.
  std::string problem;
};

// A pause file that cannot be written or removed: the message names it and says why.
class PauseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The pause file of the schedule at schedulePath: beside its real path (realSchedulePath), so that
// a pause made through a symbolic link holds the schedule running under its own name.
std::string pauseFilePath(const std::string& schedulePath);

// The pause in force, if any. A pause file that cannot be read or understood counts as a pause
// without end (its problem says why): a schedule held by mistake is safer than one that rings
// through an emergency. A pause file that is not a regular file (a FIFO, a device) is never
// opened, and no more than kMaxPauseBytes of one are read.
inline constexpr std::size_t kMaxPauseBytes = 4096;
std::optional<Pause> readPause(const std::string& pausePath);

// Whether the schedule is paused at `when`.
bool pausedAt(const std::optional<Pause>& pause, std::chrono::sys_seconds when);

// Writes the pause (replacing the file whole). Throws PauseError with the reason when it cannot be
// written.
void writePause(const std::string& pausePath, const Pause& pause);

// Removes the pause; false when there was none. Throws PauseError when it cannot.
bool removePause(const std::string& pausePath);

}  // namespace pa::schedule
