#pragma once

#include <filesystem>
#include <optional>

#include "base/SystemPlatform.h"

namespace pa::schedule {

// Where the schedules of a machine are kept, for the programs that list them (the operators'
// window's Bells).

// The schedule the service runs (the packaged unit's file): pacmd/schedule.toml in the machine's
// folder (/etc/pacmd, %PROGRAMDATA%\pacmd, or PACMD_SYSTEM_CONFIG's stand-in). Nothing when the
// system names no such folder.
std::optional<std::filesystem::path> serviceSchedulePath(const base::Environment& environment);

// A user's own schedule: pacmd/schedule.toml in the user's configuration folder, beside the user's
// groups (~/.config/pacmd, %APPDATA%\pacmd). Nothing without a home.
std::optional<std::filesystem::path> userSchedulePath(const base::Environment& environment);

}  // namespace pa::schedule
