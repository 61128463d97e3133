#pragma once

#include <string>
#include <vector>

#include "device/Command.h"
#include "fleet/devices/HostList.h"
#include "fleet/record/RecordLine.h"
#include "fleet/run/DeviceOutcome.h"

namespace pa::fleet {

// A device's command and its outcome as the record's line has them, and as pacmd's --json shows
// them: both are RecordLines, so plain ASCII whatever the device, a file or a name held.

// How the record names a device's outcome: "sent", "refused" (the device answered no), "failed"
// (certainly not taken: nothing reached the device), "may-have-taken" (failed after a byte of the
// request may have left), "not-sent" (stopped before its command began) or "interrupted" (given
// up on the wire by the operator's stop once the request had gone out). pacmd's --json keeps the
// three kinds ("sent", "refused", "failed").
const char* recordedOutcome(const DeviceOutcome& outcome);

// The record's line of one device's command: started (UTC), user, machine, version, name (null
// without one), address (without a password), command, what was sent (text, or phone and delay),
// round (of a repeated command), outcome (recordedOutcome), status (null without a reply),
// message, milliseconds, and tries (when more than one was allowed).
RecordLine commandLine(const HostEntry& device, const device::SentCommand& command,
                       const DeviceOutcome& outcome, const RecordSource& source);

// The same line's text (ending in LF).
std::string logLine(const HostEntry& device, const device::SentCommand& command,
                    const DeviceOutcome& outcome, const RecordSource& source);

// One JSON array, an object per device in the order given: the line's fields but user and machine,
// with the device's answer (body, cut after kMaxKeptBody bytes) after status, and for a failed
// exchange the phase it failed in ("connect", "send", "wait-reply", "read-reply"; else null) and
// the time limit that ended it ("connect", "silence", "command"; else null). With failuresOnly,
// the devices that took the command are left out.
std::string fleetJson(const std::vector<HostEntry>& devices, const device::SentCommand& command,
                      const std::vector<DeviceOutcome>& outcomes, bool failuresOnly = false);

}  // namespace pa::fleet
