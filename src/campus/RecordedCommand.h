#pragma once

#include <optional>
#include <string>
#include <vector>

#include "campus/OutcomeQueue.h"
#include "device/Command.h"
#include "fleet/devices/HostList.h"
#include "fleet/record/CommandHistory.h"

namespace pa::campus {

class RunTableModel;

// One command of the record opened again (one round of a repeated one): its devices as the record
// names them, with their outcomes, for the Run table's form, and the command to send again.
struct RecordedCommand {
  fleet::HistoryEntry entry;  // its lines in deviceLines, oldest first
  std::vector<fleet::HostEntry> devices;
  // What the table takes after reset(devices): the round, and each device's start (not for a
  // device the run never started) and end.
  std::vector<DeviceEvent> events;
  // The command as the record has it: the text (the first device's, for a saved message), or the
  // phone number and delay. A saved message is sent again from its file, by entry.messageName.
  device::Command command;
};

// The entry's devices in the order their lines were written; a device named twice in the lines
// (a line the run wrote again) is shown once, by its last line.
RecordedCommand recordedCommand(fleet::HistoryEntry entry);

// Shows command in table: every device ended as recorded.
void showRecorded(RunTableModel& table, const RecordedCommand& command);

// Whether the record left the device's password out ("user:********@host"): such an address is
// shown, never sent to (it would send the mask as the password).
bool passwordLeftOut(const fleet::HostEntry& device);

}  // namespace pa::campus
