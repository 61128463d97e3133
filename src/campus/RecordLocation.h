#pragma once

#include <string>

namespace pa::campus {

// Where the window keeps its command record unless the operator chose another file (UTF-8): the
// user's own data folder, pacmd/records/commands.jsonl in it: ~/.local/share (XDG_DATA_HOME) on
// Linux, %LOCALAPPDATA% on Windows.
std::string defaultRecordPath();

}  // namespace pa::campus
