#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pa::fleet {

// The groups folder as the operators' window keeps it: every group with its number of devices,
// and groups made, renamed and deleted. Errors are GroupFileError (GroupFile.h), naming the file.

struct GroupSummary {
  std::string name;
  std::optional<std::size_t> devices;  // nothing when the file cannot be read as a hosts file
  std::string problem;                 // then why, naming the file and line
};

// Every group in folder, sorted by name (groupNames); none when the folder is missing.
std::vector<GroupSummary> listGroups(const std::filesystem::path& folder);

// The file of group name in folder. Throws GroupFileError when name cannot name a group.
std::filesystem::path groupPath(const std::filesystem::path& folder, const std::string& name);

// Makes the empty group name (the folder too, when it is missing). Throws GroupFileError when
// there is such a group already or the file cannot be made.
void makeGroup(const std::filesystem::path& folder, const std::string& name);

// Renames group from to to. Throws GroupFileError when to names another group already, or the
// file cannot be renamed.
void renameGroup(const std::filesystem::path& folder, const std::string& from,
                 const std::string& to);

// Deletes group name. Throws GroupFileError when it cannot be deleted.
void deleteGroup(const std::filesystem::path& folder, const std::string& name);

}  // namespace pa::fleet
