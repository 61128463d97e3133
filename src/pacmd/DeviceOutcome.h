#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "http/ExchangeFailure.h"
#include "pacmd/HostList.h"
#include "pacmd/ExitStatus.h"

namespace pa::pacmd {

// The most of a device's answer a run keeps, and prints, per device; the rest is left out with
// a marker that says how many bytes it held.
inline constexpr std::size_t kMaxKeptBody = 16 * 1024;

// How one device took the command.
struct DeviceOutcome {
  enum class Kind { Sent, Refused, Failed };
  Kind kind = Kind::Failed;
  std::optional<int> status;  // the final reply's status code, when the device answered
  std::string body;           // the final reply's body, as UTF-8
  std::string message;        // "Command sent", "Command failed: ..." or the failure's message
  std::string shown;          // message as printed: device text made safe for a terminal
  std::int64_t milliseconds = 0;
  // Where a failed exchange stood when it failed, and the time limit that ended it, if one did.
  std::optional<http::ExchangePhase> phase;
  std::optional<http::ExpiredLimit> expired;
};

// The exit status of a run: Success when every device took the command, else Failed when any
// exchange failed, else Refused.
ExitStatus exitStatusOf(const std::vector<DeviceOutcome>& outcomes);

// One line per device, in the order given: "ADDRESS: " (or "NAME (ADDRESS): " for a named device)
// and the shown message, its lines joined with a blank. Names and addresses are shown as given,
// with control characters escaped.
std::string fleetLines(const std::vector<HostEntry>& devices,
                       const std::vector<DeviceOutcome>& outcomes);

// One JSON array, an object per device in the order given: name (null without one), address,
// outcome ("sent", "refused", "failed"), status (null without a reply), body (cut after
// kMaxKeptBody bytes), message, milliseconds, and for a failed exchange the phase it failed in
// ("connect", "send", "wait-reply", "read-reply"; else null) and the time limit that ended it
// ("connect", "silence", "command"; else null). Plain ASCII: every other character is a \u
// escape, so that no device text reaches a terminal as it was sent.
std::string fleetJson(const std::vector<HostEntry>& devices,
                      const std::vector<DeviceOutcome>& outcomes);

}  // namespace pa::pacmd
