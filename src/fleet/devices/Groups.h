#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/SystemPlatform.h"
#include "fleet/devices/HostList.h"

namespace pa::fleet {

// Groups of devices: hosts files in the groups folder (groupsFolder), each named by its file's
// name, that pacmd's --group and the operators' window both read.

// The user's groups folder: pacmd/groups in the user's configuration folder (%APPDATA% on
// Windows, $XDG_CONFIG_HOME or ~/.config elsewhere). Nothing when the variables it needs are not
// set.
std::optional<std::filesystem::path> groupsFolder(const base::Environment& environment);

// Whether name can name a group: a file name inside the groups folder, never a path that leads
// out of it (no "/", "\", ":", "..", control characters, nor an empty name or ".").
bool isGroupName(const std::string& name);

// The devices of the group name in folder. Throws HostListError, naming option and the file,
// when the name cannot be a group's or the file cannot be read.
std::vector<HostEntry> readGroup(const std::string& name,
                                 const std::optional<std::filesystem::path>& folder,
                                 const std::string& option);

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
