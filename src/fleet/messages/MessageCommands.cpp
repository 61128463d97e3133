/*
 * Expands one saved message into the command for each device, and checks beforehand that every
 * resulting text is acceptable. A caller runs messageRefusal() first and then sends what
 * messageCommands() yields. Both build the text from the same expansion and device word, so the
 * check holds for what is sent only when both get the same message, devices and clock.
 */
#include "fleet/messages/MessageCommands.h"

#include <memory>
#include <utility>

#include "fleet/messages/TextRefusal.h"

namespace pa::fleet {

std::string messageDeviceWord(const HostEntry& device) {
  return device.name.empty() ? device.shownAddress() : device.name;
}

std::function<device::Command(std::size_t)> messageCommands(device::Command base,
                                                          std::string message,
                                                          std::vector<HostEntry> devices,
                                                          const MessageValues& clock) {
  // Shared, so that the run's copies of the function do not copy the devices.
  auto devicesHeld = std::make_shared<const std::vector<HostEntry>>(std::move(devices));
  return [base = std::move(base), message = std::move(message), devicesHeld,
          clock](std::size_t i) {
    // Fresh copies for each call, so one device's text never carries over to the next.
    device::Command command = base;
    MessageValues values = clock;
    // An index past the end keeps whatever device word clock came with.
    if (i < devicesHeld->size()) values.device = messageDeviceWord((*devicesHeld)[i]);
    try {
      command.text = expandMessage(message, values);
    } catch (const MessageError&) {
      // checked before anything was sent: the text as it was checked goes out
    }
    return command;
  };
}

std::optional<MessageRefusal> messageRefusal(std::string_view message,
                                             const std::vector<HostEntry>& devices,
                                             const MessageValues& clock, const TextCheck& check) {
  MessageValues values = clock;
  const bool perDevice = namesDevice(message);
  try {
    // With 500 devices, a message that names the device is expanded 500 times, any other just
    // once. That single pass runs even for an empty list, hence the bounds test below.
    for (std::size_t i = 0; i < (perDevice ? devices.size() : 1); ++i) {
      if (i < devices.size()) values.device = messageDeviceWord(devices[i]);
      const std::string text = expandMessage(message, values);
      std::optional<std::string> refusal = check ? check(text) : speakRefusal(text);
      // devices[i] is read only when perDevice holds, where the loop bound keeps i in range.
      if (refusal) return MessageRefusal{perDevice ? devices[i].label() : "", std::move(*refusal)};
    }
  } catch (const MessageError& error) {
    return MessageRefusal{"", error.what()};
  }
  return std::nullopt;
}

}  // namespace pa::fleet
