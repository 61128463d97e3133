#pragma once

#include <string>
#include <vector>

#include "fleet/devices/HostList.h"
#include "fleet/run/DeviceOutcome.h"

namespace pa::fleet {

// The devices that did not take the command, as a hosts file that readHostList reads back (names
// kept: "NAME = ADDRESS"), in the order given, so that the command can go again to them alone. Its
// first line, a comment, says which command (and round) they did not take: `about`, on one line
// and cut short where it would be too long for a hosts file's line.
// A device whose failure came after a byte of the request may have left has a "# may have taken
// it" line above it: check it before sending again. An entry that a hosts file cannot hold (a
// line break in it) is left out with a comment saying so.
std::string failedDevicesList(const std::vector<HostEntry>& devices,
                              const std::vector<DeviceOutcome>& outcomes, const std::string& about);

}  // namespace pa::fleet
