#pragma once

#include <string>

namespace pa::campus {

// Where the window keeps its command record unless the operator chose another file (UTF-8): the
// user's one record, which pacmd and schedules run by hand write too (fleet::defaultRecordPath:
// pacmd/commands.jsonl in $XDG_STATE_HOME or ~/.local/state, %LOCALAPPDATA% on Windows).
std::string defaultRecordPath();

// Whether path is where the window kept its record by default before there was one record per
// user (pacmd/records/commands.jsonl in the user's data folder): a window that remembered it
// moves to the user's record.
bool isFormerDefaultRecordPath(const std::string& path);

}  // namespace pa::campus
