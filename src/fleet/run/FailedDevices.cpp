/*
 * Builds the text of a hosts file from two lists matched by position: outcomes[i] belongs to
 * devices[i]. A heading comes first, then one entry for each device not sent the command, with any
 * remark on the line above it.
 */
#include "fleet/run/FailedDevices.h"

#include "fleet/run/Delivery.h"
#include "text/DisplayText.h"

namespace pa::fleet {

std::string failedDevicesList(const std::vector<HostEntry>& devices,
                              const std::vector<DeviceOutcome>& outcomes, const std::string& about) {
  std::string list = "# The devices that did not take the command: " + text::escapeLineText(about);
  if (list.size() > kMaxHostLine) {
    // Cut at the start of a character, with room for the mark.
    std::size_t cut = kMaxHostLine - 3;
    while (cut > 0 && (static_cast<unsigned char>(list[cut]) & 0xC0) == 0x80) --cut;
    list.resize(cut);
    list += "...";
  }
  list += '\n';
  // Stops at the shorter list, so a device without an outcome is not listed.
  for (std::size_t i = 0; i < outcomes.size() && i < devices.size(); ++i) {
    const DeviceOutcome& outcome = outcomes[i];
    if (outcome.kind == DeviceOutcome::Kind::Sent) continue;
    const HostEntry& device = devices[i];
    // A raw break would split the entry, and its tail would be read back as a line of its own.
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
