#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fleet/devices/HostList.h"

namespace pa::fleet {

// How deep groups may include groups that include groups.
inline constexpr std::size_t kMaxGroupDepth = 32;

// Groups of groups: a line "@NAME" of a group file includes the devices of the group NAME where
// it stands. One reader reads each group's file at most once, so that a listing of the whole
// folder reads every file once however the groups include each other.
class GroupReader {
 public:
  explicit GroupReader(std::filesystem::path folder);

  // The devices of group name and, in place of each "@" line, of the group it includes, in the
  // order of their lines. A group met a second time (two groups that include a third) adds
  // nothing more; a device named twice stays twice, for mergeSameDevices to merge and say so.
  // Throws HostListError naming option: for a group that does not exist (listing those that do),
  // naming also the file and its line for an included one; for an "@" line that leads back to a
  // group it is part of ("all -> Building A -> all"); for a file that cannot be read (readGroupFile),
  // groups nested deeper than kMaxGroupDepth, or more than kMaxHosts devices in all.
  std::vector<HostEntry> devices(const std::string& name, const std::string& option);

  // The groups that group name includes itself, in the order of their lines. Throws
  // HostListError as devices() does for name's own file.
  std::vector<std::string> includes(const std::string& name, const std::string& option);

 private:
  std::string pathOf(const std::string& name) const;
  // Why no group name exists, listing those that do; nothing when it exists.
  std::optional<std::string> missing(const std::string& name);
  const std::vector<HostListItem>& itemsOf(const std::string& name, const std::string& option);
  void collect(const std::string& name, const std::string& option,
               std::vector<std::string>& within, std::vector<std::string>& met,
               std::vector<HostEntry>& devices);

  std::filesystem::path folder_;
  std::map<std::string, std::vector<HostListItem>> files_;
};

}  // namespace pa::fleet
