#pragma once

#include <string>
#include <vector>

#include "fleet/devices/HostList.h"

namespace pa::fleet {

// What tells one device from another: the server and the request target its commands go to, as
// the command channel forms them ("http://" added, a trailing "/" not doubled), with the host's
// letters folded to small ones and the port made explicit (80 unless named). Credentials do not
// count: "admin:pw@dev" and "dev" are one device. An address the channel would refuse is its own
// key, exactly as given (its command fails without going anywhere).
std::string deviceKey(const std::string& address);

// The devices of a run, each one once.
struct MergedDevices {
  std::vector<HostEntry> devices;  // in the order given, every repeat left out
  // One line per entry left out, naming it and the entry it was merged into.
  std::vector<std::string> notes;
};

// Merges every entry that names the same device (by deviceKey) as an earlier one into that one,
// so that no device gets the command twice in one run.
MergedDevices mergeSameDevices(std::vector<HostEntry> entries);

}  // namespace pa::fleet
