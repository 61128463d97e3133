#include "fleet/devices/SameDevice.h"

#include <unordered_map>

#include "device/PAcmdU.h"
#include "http/Url.h"
#include "net/ExchangeError.h"
#include "text/AsciiText.h"
#include "text/DisplayText.h"
#include "text/Windows1252.h"

namespace pa::fleet {
namespace {

// An entry as pacmd shows it on a terminal.
std::string shown(const HostEntry& entry) {
  return text::escapeLineText(entry.label());
}

}  // namespace

std::string deviceKey(const std::string& address) {
  try {
    const http::Url url =
        http::parseUrl(device::CommandUrl(text::utf8ToWindows1252(address), ""));
    const std::string host = url.ipv6Literal ? "[" + url.host + "]" : url.host;
    return text::lowerAscii(host) + ":" + std::to_string(url.port) + url.target;
  } catch (const ExchangeError&) {
    return "\n" + address;  // no URL key holds a line end: never the same as a valid address
  }
}

MergedDevices mergeSameDevices(std::vector<HostEntry> entries) {
  MergedDevices merged;
  std::unordered_map<std::string, std::size_t> firstOf;  // key -> index in merged.devices
  for (HostEntry& entry : entries) {
    const auto [first, isNew] = firstOf.try_emplace(deviceKey(entry.address), merged.devices.size());
    if (isNew) {
      merged.devices.push_back(std::move(entry));
    } else {
      merged.notes.push_back(shown(entry) + ": the same device as " +
                             shown(merged.devices[first->second]) + ", which gets the command once");
    }
  }
  return merged;
}

}  // namespace pa::fleet
