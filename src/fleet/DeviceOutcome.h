#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "http/ExchangeFailure.h"

namespace pa::fleet {

// The most of a device's answer a run keeps, and shows, per device; the rest is left out with a
// marker that says how many bytes it held.
inline constexpr std::size_t kMaxKeptBody = 16 * 1024;
// The most of a device's wire log a run keeps.
inline constexpr std::size_t kMaxKeptLog = 1024 * 1024;

// How one device took the command.
struct DeviceOutcome {
  enum class Kind { Sent, Refused, Failed };
  Kind kind = Kind::Failed;
  std::optional<int> status;  // the final reply's status code, when the device answered
  std::string body;           // the final reply's body, as UTF-8
  std::string message;        // "Command sent", "Command failed: ..." or the failure's message
  std::string shown;          // message as shown: device text made safe (escapeDeviceText)
  std::chrono::system_clock::time_point started;  // when the command to this device began
  std::int64_t milliseconds = 0;
  // Where a failed exchange stood when it failed, and the time limit that ended it, if one did.
  std::optional<http::ExchangePhase> phase;
  std::optional<http::ExpiredLimit> expired;
  // The wire as lines (WireLog), when the run was asked to keep it: whole up to kMaxKeptLog bytes.
  std::string wireLog;
  // The system ran out of memory during the command, before its outcome could even be told: the
  // device may or may not have taken it. Such an outcome comes without a message (none could be
  // made); explainOutOfMemory() gives it one once memory is back.
  bool outOfMemory = false;
};

// Gives an outcome whose command ran out of memory (outOfMemory) its message. Throws
// std::bad_alloc while memory is still short.
void explainOutOfMemory(DeviceOutcome& outcome);

}  // namespace pa::fleet
