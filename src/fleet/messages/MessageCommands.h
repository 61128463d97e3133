#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/Command.h"
#include "fleet/devices/HostList.h"
#include "fleet/messages/MessageText.h"

namespace pa::fleet {

// A saved message sent to many devices, as every front end sends it: each device hears the
// message with {time} and {date} of one moment (clock: a round's start, an event's time, as
// localClockValues or clockValuesAt give them) and {device} its own.

// The device as {device} names it: its name, else its address without a password.
std::string messageDeviceWord(const HostEntry& device);

// Each device's command (RunSettings::commandFor): base with the message expanded for the device
// at that index. A message that cannot be expanded leaves base's text as it is (the message is
// checked before anything is sent: messageRefusal).
std::function<device::Command(std::size_t index)> messageCommands(device::Command base,
                                                                std::string message,
                                                                std::vector<HostEntry> devices,
                                                                const MessageValues& clock);

// Why a saved message cannot go to the devices: the first device whose text is refused, or why
// the message cannot be expanded at all.
struct MessageRefusal {
  // The refused device's label; empty when every device would hear the same text.
  std::string device;
  std::string reason;
};

// Why a text cannot be spoken; nothing when it can. speakRefusal unless a front end lets more
// through (pacmd --lossy).
using TextCheck = std::function<std::optional<std::string>(const std::string& text)>;

// The message expanded for each device (once when it does not name {device}) with clock, and
// refused as check refuses a typed text (speakRefusal when empty). Nothing when every device can
// take it.
std::optional<MessageRefusal> messageRefusal(std::string_view message,
                                             const std::vector<HostEntry>& devices,
                                             const MessageValues& clock,
                                             const TextCheck& check = {});

}  // namespace pa::fleet
