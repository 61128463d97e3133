#pragma once

#include <filesystem>
#include <optional>

#include "base/SystemPlatform.h"

namespace pa::fleet {

// Where the command record lives unless the user names another file: one record per user that
// pacmd, the operators' window and a schedule run by hand all append to, so that one history
// shows every announcement. pacmd/commands.jsonl in the user's state folder: $XDG_STATE_HOME (or
// ~/.local/state) on Linux, %LOCALAPPDATA% on Windows (base::userStateFolder). Nothing when the
// environment names no such folder (no HOME).
std::optional<std::filesystem::path> defaultRecordPath(const base::Environment& environment);

// The record the schedule service writes (the packaged unit's --log): /var/lib/pacmd/schedule.log,
// in the state folder systemd keeps for it. Nothing on Windows, where no service runs schedules (a
// logon task runs them as its user, into that user's defaultRecordPath).
std::optional<std::filesystem::path> serviceRecordPath();

// Makes the folders above record when missing; a folder that cannot be made is left for the
// record's opening to report, with the system's reason.
void makeRecordFolder(const std::filesystem::path& record);

}  // namespace pa::fleet
