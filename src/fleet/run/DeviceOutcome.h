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
  // Whether a byte of the request may have left this machine: from then on the device may have
  // taken the command, whatever became of the exchange.
  bool requestSent = false;
  // A socket failure's Winsock code (SocketError::code()); 0 for any other outcome.
  int socketError = 0;
  // How many tries the command took (the last one's outcome is this), when the run allowed more
  // than one.
  std::optional<int> tries;
  // The round of a repeated command (1, 2 ...); nothing for a command sent once.
  std::optional<std::size_t> round;
  // The text this device was sent, when each device hears a text of its own (a saved message
  // naming {device}), as it went ("?" for each character the code page lacks); else the run's.
  std::optional<std::string> sentText;
  // The run was stopped before this device's command started, or gave it up on the wire.
  bool interrupted = false;
  // The system ran out of memory during the command, before its outcome could even be told: the
  // device may or may not have taken it. A run reports such a device once its other devices have
  // ended, with the message that says so (sendToAll).
  bool outOfMemory = false;
};

}  // namespace pa::fleet
