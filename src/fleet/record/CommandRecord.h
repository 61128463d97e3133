#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "device/Command.h"
#include "fleet/devices/HostList.h"
#include "fleet/run/DeviceOutcome.h"

namespace pa::fleet {

// A device's command and its outcome as JSON: the line of the command record, and the array
// pacmd's --json prints. Both are plain ASCII (every other character a \u escape), so that no
// device text reaches a terminal or a file as it was sent.

// One JSON array, an object per device in the order given: started (UTC), name (null without
// one), address, command, what was sent (text, or phone and delay), outcome ("sent", "refused",
// "failed"), status (null without a reply), body (cut after kMaxKeptBody bytes), message,
// milliseconds, and for a failed exchange the phase it failed in ("connect", "send",
// "wait-reply", "read-reply"; else null) and the time limit that ended it ("connect", "silence",
// "command"; else null). With failuresOnly, the devices that took the command are left out.
std::string fleetJson(const std::vector<HostEntry>& devices, const device::SentCommand& command,
                      const std::vector<DeviceOutcome>& outcomes, bool failuresOnly = false);

// The record of one device's command for the log: one line of JSON (ending in LF) with started,
// user, machine, name (null without one), address, command, what was sent, outcome, status,
// message and milliseconds.
std::string logLine(const HostEntry& device, const device::SentCommand& command,
                    const DeviceOutcome& outcome, const std::string& user,
                    const std::string& machine);

// A moment as UTC in ISO 8601 with milliseconds: "2026-05-04T09:08:07.006Z".
std::string utcTimestamp(std::chrono::system_clock::time_point time);

}  // namespace pa::fleet
