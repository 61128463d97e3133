#pragma once

#include <string>
#include <vector>

#include "fleet/DeviceOutcome.h"
#include "fleet/HostList.h"
#include "pacmd/ExitStatus.h"

namespace pa::pacmd {

// The devices' outcomes as the fleet reports them.
using fleet::DeviceOutcome;
using fleet::HostEntry;
using fleet::kMaxKeptBody;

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

}  // namespace pa::pacmd
