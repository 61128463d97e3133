#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/SystemPlatform.h"
#include "schedule/TimeZone.h"

namespace pa::schedule {

// The bells of the whole machine held at once (`pacmd schedule hold`, `pacmd speak --hold-bells`):
// one file in the machine's configuration folder, which every runner on the machine (the
// service's and each user's) reads before each event, as it reads its schedule's pause. It
// outlives a restart, and the process that set it: only a release or its end lifts it.

struct Hold {
  std::chrono::sys_seconds since;
  std::optional<std::chrono::sys_seconds> until;  // nothing: until released
  std::string user, machine;
  std::string reason;     // "a lockdown", "pacmd speak --hold-bells", or the operator's words
  std::uint64_t pid = 0;  // the process that set it
  // Why the hold file could not be read or understood, naming it; empty when it could.
  std::string problem;
};

inline constexpr const char* kLockdownReason = "a lockdown";

// Why a hold could not be set or released; noRight when the folder does not let this user change
// its files (the hold is the machine's: root or an administrator sets it).
class HoldError : public std::runtime_error {
 public:
  HoldError(const std::string& what, bool noRight) : std::runtime_error(what), noRight_(noRight) {}
  bool noRight() const { return noRight_; }

 private:
  bool noRight_;
};

// The machine's hold file: pacmd/hold in the machine's configuration folder (/etc, %PROGRAMDATA%),
// or in PACMD_SYSTEM_CONFIG when that is set and not empty (a stand-in for the machine's folder).
// Nothing when the system names no such folder.
std::optional<std::string> holdFilePath(const base::Environment& environment);

// The hold in force, if any. A hold file that cannot be read or understood (a FIFO, a file of
// another kind, one that cannot be opened) counts as a hold without end, its problem saying why:
// bells held by mistake are safer than bells that ring through a lockdown. Never waits on the
// file, and reads no more than kMaxHoldBytes of it.
inline constexpr std::size_t kMaxHoldBytes = 4096;
std::optional<Hold> readHold(const std::string& holdPath);

// Whether the bells are held at `when`.
bool heldAt(const std::optional<Hold>& hold, std::chrono::sys_seconds when);

// The hold as every program says it: "held since 09:02 by a lockdown (set by ann on hall-pc;
// pacmd schedule release ends it)", with the day when it is not now's and its end when it has
// one, the times in zone; or "held: the hold file ... cannot be read (...), which counts as a
// hold (...)".
std::string describeHold(const Hold& hold, std::chrono::sys_seconds now, const TimeZone& zone);

// Sets the hold (replacing the file whole, its folder made when missing). Throws HoldError.
void writeHold(const std::string& holdPath, const Hold& hold);

// Lifts the hold; false when there was none. Throws HoldError.
bool removeHold(const std::string& holdPath);

// Lifts the hold only while it is still `mine` (the same setter, process and time): a hold set
// since by someone else is left as it is. True when it was lifted. Throws HoldError.
bool removeHoldIfMine(const std::string& holdPath, const Hold& mine);

}  // namespace pa::schedule
