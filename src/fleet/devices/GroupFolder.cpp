/*
 * Lists, makes, renames and deletes groups, each of which is a file in one folder bearing the
 * group's name. The operations that change the folder build their paths with groupPath, which
 * checks the name before the disk is touched, and report failure as GroupFileError. Listing
 * instead records a group's read error in its summary and goes on. Nothing is kept between calls,
 * so each one works from the folder as it stands.
 */
#include "fleet/devices/GroupFolder.h"

#include <fstream>
#include <system_error>

#include "base/SystemPlatform.h"
#include "fleet/devices/GroupFile.h"
#include "fleet/devices/GroupReader.h"
#include "fleet/devices/Groups.h"
#include "fleet/devices/SameDevice.h"

namespace pa::fleet {

std::vector<GroupSummary> listGroups(const std::filesystem::path& folder) {
  std::vector<GroupSummary> groups;
  GroupReader reader(folder);
  for (const std::string& name : groupNames(folder)) {
    GroupSummary group{name, std::nullopt, {}, {}};
    try {
      group.includes = reader.includes(name, "group");
      // Counts what is left after merging, not the lines read. Includes are filled in first, so
      // they stay in the summary when reading the devices fails.
      group.devices = mergeSameDevices(reader.devices(name, "group")).devices.size();
    } catch (const HostListError& error) {
      group.problem = error.what();
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

std::filesystem::path groupPath(const std::filesystem::path& folder, const std::string& name) {
  // The check must come before the join: appending an absolute path with "/" would discard folder
  // altogether.
  if (!isGroupName(name)) {
    throw GroupFileError("\"" + name + "\" cannot name a group (it may not be empty or hold /, "
                         "\\, :, .. or control characters)");
  }
  return folder / base::pathFromUtf8(name);
}

namespace {

void refuseTaken(const std::filesystem::path& path, const std::string& name) {
  std::error_code error;
  // A path whose existence cannot be determined counts as taken, because creating or renaming onto
  // it could destroy a file.
  if (std::filesystem::exists(path, error) || error)
    throw GroupFileError("there is a group \"" + name + "\" already (" + base::utf8FromPath(path) + ")");
}

}  // namespace

void makeGroup(const std::filesystem::path& folder, const std::string& name) {
  const std::filesystem::path path = groupPath(folder, name);
  refuseTaken(path, name);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error)
    throw GroupFileError("cannot make the folder " + base::utf8FromPath(folder) + ": " + error.message());
  // Opening alone creates the empty group. It would also truncate an existing file, hence
  // refuseTaken first.
  std::ofstream out(path, std::ios::binary);
  if (!out) throw GroupFileError("cannot make " + base::utf8FromPath(path));
}

void renameGroup(const std::filesystem::path& folder, const std::string& from,
                 const std::string& to) {
  const std::filesystem::path oldPath = groupPath(folder, from);
  const std::filesystem::path newPath = groupPath(folder, to);
  std::error_code error;
  // Where names are told apart without case, "lobby" to "Lobby" is the same file: allowed.
  if (!std::filesystem::equivalent(oldPath, newPath, error)) refuseTaken(newPath, to);
  // Sets error anew, so what equivalent left there when newPath does not exist yet is not mistaken
  // for a failed rename.
  std::filesystem::rename(oldPath, newPath, error);
  if (error) {
    throw GroupFileError("cannot rename " + base::utf8FromPath(oldPath) + " to \"" + to +
                         "\": " + error.message());
  }
}

void deleteGroup(const std::filesystem::path& folder, const std::string& name) {
  const std::filesystem::path path = groupPath(folder, name);
  std::error_code error;
  // remove returns false without an error when the file is missing, so both results are tested and
  // the message tells them apart.
  if (!std::filesystem::remove(path, error) || error) {
    throw GroupFileError("cannot delete " + base::utf8FromPath(path) + ": " +
                         (error ? error.message() : std::string("no such group")));
  }
}

}  // namespace pa::fleet
