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
  // Its devices with those of the groups it includes, the same device counted once; nothing when
  // they cannot be read (the file, or a group it includes, cannot be read, is missing, or leads
  // round in a loop).
  std::optional<std::size_t> devices;
  std::string problem;                // then why, naming the file and line
  std::vector<std::string> includes;  // the groups its own "@" lines include, in order
};

// Every group in folder, sorted by name (groupNames); none when the folder is missing. Each file
// is read once; one that is not a regular file is never opened.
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
