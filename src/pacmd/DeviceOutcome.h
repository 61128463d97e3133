#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pacmd/ExitStatus.h"

namespace pa::pacmd {

// How one device took the command.
struct DeviceOutcome {
  enum class Kind { Sent, Refused, Failed };
  Kind kind = Kind::Failed;
  std::optional<int> status;  // the final reply's status code, when the device answered
  std::string body;           // the final reply's body, as UTF-8
  std::string message;        // "Command sent", "Command failed: ..." or the failure's message
  std::string shown;          // message as printed: device text made safe for a terminal
  std::int64_t milliseconds = 0;
};

// The exit status of a run: Success when every device took the command, else Failed when any
// exchange failed, else Refused.
ExitStatus exitStatusOf(const std::vector<DeviceOutcome>& outcomes);

// One line per device, in the order given: "ADDRESS: " and the shown message, its lines joined
// with a blank. Addresses are shown as given, with control characters escaped.
std::string fleetLines(const std::vector<std::string>& addresses,
                       const std::vector<DeviceOutcome>& outcomes);

// One JSON array, an object per device in the order given: address, outcome ("sent", "refused",
// "failed"), status (null without a reply), body, message, milliseconds. Plain ASCII: every other
// character is a \u escape, so that no device text reaches a terminal as it was sent.
std::string fleetJson(const std::vector<std::string>& addresses,
                      const std::vector<DeviceOutcome>& outcomes);

}  // namespace pa::pacmd
