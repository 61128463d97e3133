#pragma once

#include <string>
#include <vector>

#include "fleet/devices/HostList.h"
#include "fleet/run/DeviceOutcome.h"
#include "fleet/run/Reachability.h"
#include "pacmd/ExitStatus.h"

namespace pa::pacmd {

// The devices' outcomes as the fleet reports them.
using fleet::DeviceOutcome;
using fleet::HostEntry;
using fleet::kMaxKeptBody;

// "1 device", "12 devices".
std::string devicesText(std::size_t count);

// The exit status of a run: Success when every device took the command, else Failed when any
// exchange failed, else Refused.
ExitStatus exitStatusOf(const std::vector<DeviceOutcome>& outcomes);

// One line per device, in the order given: "ADDRESS: " (or "NAME (ADDRESS): " for a named device)
// and the shown message, its lines joined with a blank. Names and addresses are shown as given,
// with control characters escaped. With failuresOnly, the devices that took the command are left
// out.
std::string fleetLines(const std::vector<HostEntry>& devices,
                       const std::vector<DeviceOutcome>& outcomes, bool failuresOnly = false);

// "3 of 120 devices failed": how many of the devices did not take the command.
std::string failureSummary(const std::vector<DeviceOutcome>& outcomes);

// A check's result for one device as a line shows it after the device's label: "up, 3 ms",
// "answers 503", "connects but does not answer" (and why, when it was not the device's silence),
// "down: MESSAGE" or "not checked: interrupted"; a message's lines joined with a blank.
std::string reachabilityText(const fleet::Reachability& reach);

// One line per device for a check, as fleetLines: "LABEL: " and reachabilityText. With downOnly,
// the devices that are up are left out.
std::string reachabilityLines(const std::vector<HostEntry>& devices,
                              const std::vector<fleet::Reachability>& reaches, bool downOnly);

// One JSON array for a check, an object per device in the order given: started (UTC), name (null
// without one), address, outcome ("up", "answers", "no answer", "down", "not checked"), status
// (null unless the device answered), message and milliseconds. Plain ASCII.
std::string reachabilityJson(const std::vector<HostEntry>& devices,
                             const std::vector<fleet::Reachability>& reaches, bool downOnly);

// "2 of 120 devices down" when every device that is not up is down, else "4 of 120 devices not
// up: 2 down, 1 answering with an error status, 1 not answering" (the parts there are).
std::string downSummary(const std::vector<fleet::Reachability>& reaches);

}  // namespace pa::pacmd
