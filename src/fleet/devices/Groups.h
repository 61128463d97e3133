#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/SystemPlatform.h"
#include "fleet/devices/HostList.h"

namespace pa::fleet {

// Groups of devices: hosts files in the groups folder (groupsFolder), each named by its file's
// name, that pacmd's --group, schedules and the operators' window all read. A group file may
// include other groups ("@NAME" lines, GroupReader).

// The user's groups folder: pacmd/groups in the user's configuration folder (%APPDATA% on
// Windows, $XDG_CONFIG_HOME or ~/.config elsewhere). Nothing when the variables it needs are not
// set.
std::optional<std::filesystem::path> groupsFolder(const base::Environment& environment);

// The machine's groups folder, which the schedule service reads and every user of the machine
// shares: pacmd/groups in the machine's configuration folder (/etc, %PROGRAMDATA% on Windows), or
// in PACMD_SYSTEM_CONFIG when that is set and not empty (a stand-in for the machine's folder, for
// trying a setup without touching the machine's own). Nothing when the system names no such
// folder.
std::optional<std::filesystem::path> machineGroupsFolder(const base::Environment& environment);
// The machine's pacmd folder that holds them (and the hold on every schedule): pacmd in the
// machine's configuration folder, or in PACMD_SYSTEM_CONFIG, as above.
std::optional<std::filesystem::path> machinePacmdFolder(const base::Environment& environment);
inline constexpr const char* kMachineConfigVariable = "PACMD_SYSTEM_CONFIG";

// Whether name can name a group: a file name inside the groups folder, never a path that leads
// out of it (no "/", "\", ":", "..", control characters, nor an empty name or ".").
bool isGroupName(const std::string& name);

// The devices of the group name in folder, those of the groups it includes in place of their "@"
// lines (GroupReader::devices). Throws HostListError, naming option, the file and its line, when
// the name cannot be a group's, there is no such group (listing those there are), a file cannot
// be read, or an include is missing or leads round in a loop.
std::vector<HostEntry> readGroup(const std::string& name,
                                 const std::optional<std::filesystem::path>& folder,
                                 const std::string& option);

// Why there is no group name in folder, naming those there are: "no group "Gym" in FOLDER; the
// groups are "Building A", "all"", or "...; there are no groups there yet".
std::string missingGroupText(const std::string& name, const std::filesystem::path& folder);

// Names as a message offers them: each in quotes, separated by commas, the first kMaxNamesShown
// and how many more ("..., and 12 more").
std::string namesText(const std::vector<std::string>& names);
inline constexpr std::size_t kMaxNamesShown = 20;

// The file a group's new contents are written to before it is renamed over the group's file:
// ".NAME.new", beside it. One left behind (the program ended between the two) is no group.
std::string groupTempName(const std::string& name);
bool isGroupTempName(const std::string& fileName);

// The names of the groups in folder (its files, not its folders, nor a group's leftover
// groupTempName), sorted; none when the folder is
// missing. Throws HostListError, naming the folder and saying why, when it is there but cannot be
// listed (a file, a symbolic link that leads nowhere or round in a loop, no right to read it).
std::vector<std::string> groupNames(const std::filesystem::path& folder);

}  // namespace pa::fleet
