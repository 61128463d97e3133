#include "fleet/run/FailedDevices.h"

#include "fleet/run/Delivery.h"

namespace pa::fleet {

std::string failedDevicesList(const std::vector<HostEntry>& devices,
                              const std::vector<DeviceOutcome>& outcomes) {
  std::string list = "# The devices that did not take the command\n";
  for (std::size_t i = 0; i < outcomes.size() && i < devices.size(); ++i) {
    const DeviceOutcome& outcome = outcomes[i];
    if (outcome.kind == DeviceOutcome::Kind::Sent) continue;
    const HostEntry& device = devices[i];
    if ((device.name + device.address).find_first_of("\r\n") != std::string::npos) {
      list += "# left out: an entry with a line break\n";
      continue;
    }
    if (deliveryOf(outcome) == Delivery::MayHaveTaken)
      list += "# may have taken it\n";
    list += device.name.empty() ? device.address : device.name + " = " + device.address;
    list += '\n';
  }
  return list;
}

}  // namespace pa::fleet
