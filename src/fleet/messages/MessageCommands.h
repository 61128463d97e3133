#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/Command.h"
#include "fleet/devices/HostList.h"

namespace pa::fleet {

// A saved message sent to many devices, as both front ends send it: each device hears the
// message with {time} and {date} of the round's start and {device} its own.

// The device as {device} names it: its name, else its address without a password.
std::string messageDeviceWord(const HostEntry& device);

// Each device's command for a round that started at startedAt (RunSettings::commandFor): base
// with the message expanded for the device at that index. A message that cannot be expanded
// leaves base's text as it is (the message is checked before anything is sent).
std::function<device::Command(std::size_t index)> messageCommands(device::Command base, std::string message,
                                                          std::vector<HostEntry> devices,
                                                          std::chrono::system_clock::time_point startedAt);

// Why a saved message cannot go to the devices now: the first device whose text is refused (empty,
// or characters the device cannot receive), or why the message cannot be expanded at all.
struct MessageRefusal {
  // The refused device's label; empty when every device would hear the same text.
  std::string device;
  std::string reason;
};

// The message expanded for each device (once when it does not name {device}) with the time and
// date of now, and refused as a typed text would be. Nothing when every device can take it.
std::optional<MessageRefusal> messageRefusal(std::string_view message,
                                             const std::vector<HostEntry>& devices,
                                             std::chrono::system_clock::time_point now);

}  // namespace pa::fleet
