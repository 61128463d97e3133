/*
 * Turns a group name into the flat list of its devices by walking its file depth first. devices()
 * checks that the group exists, then collect() calls itself for each include, passing along the
 * open path, the groups already met and the growing result. Each file's items come through
 * itemsOf(), which keeps them for the reader's lifetime, so a later change on disk is not seen by
 * the same reader.
 */
#include "fleet/devices/GroupReader.h"

#include <algorithm>
#include <system_error>

#include "base/SystemPlatform.h"
#include "fleet/devices/Groups.h"

namespace pa::fleet {

GroupReader::GroupReader(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::string GroupReader::pathOf(const std::string& name) const {
  return base::utf8FromPath(folder_ / base::pathFromUtf8(name));
}

std::optional<std::string> GroupReader::missing(const std::string& name) {
  std::error_code error;
  // Asks about the entry itself, not what a link points to: a link that leads nowhere counts as
  // existing, and the read then reports it.
  const auto kind = std::filesystem::symlink_status(folder_ / base::pathFromUtf8(name), error).type();
  if (kind != std::filesystem::file_type::not_found) return std::nullopt;
  return missingGroupText(name, folder_);
}

const std::vector<HostListItem>& GroupReader::itemsOf(const std::string& name,
                                                      const std::string& option) {
  // collect() walks the returned list while deeper calls add entries here. That works because
  // std::map never moves its elements; a container that relocates them would leave the callers'
  // references dangling. A read that throws stores nothing.
  if (const auto read = files_.find(name); read != files_.end()) return read->second;
  return files_.emplace(name, readGroupFile(pathOf(name), option)).first->second;
}

void GroupReader::collect(const std::string& name, const std::string& option,
                          std::vector<std::string>& within, std::vector<std::string>& met,
                          std::vector<HostEntry>& devices) {
  within.push_back(name);
  for (const HostListItem& item : itemsOf(name, option)) {
    if (const auto* device = std::get_if<HostEntry>(&item)) {
      // Repeats count too, since merging comes later; exactly kMaxHosts devices still pass.
      if (devices.size() == kMaxHosts) {
        throw HostListError(option + ": more than " + std::to_string(kMaxHosts) +
                            " devices with the groups it includes");
      }
      devices.push_back(*device);
      continue;
    }
    const GroupInclude& include = std::get<GroupInclude>(item);
    const std::string where = option + " " + pathOf(name) + ": line " + std::to_string(include.line);
    // Must come before the test of met: a group on the open path is in met as well, so the other
    // order would skip a loop silently. With within {site, all, Building A} and "@all", the text
    // starts at the repeated group: "all -> Building A -> all".
    if (std::find(within.begin(), within.end(), include.group) != within.end()) {
      std::string loop;
      for (auto group = std::find(within.begin(), within.end(), include.group);
           group != within.end(); ++group)
        loop += *group + " -> ";
      throw HostListError(where + ": \"@" + include.group + "\" leads round in a loop: " + loop +
                          include.group);
    }
    if (std::find(met.begin(), met.end(), include.group) != met.end()) continue;
    met.push_back(include.group);
    // within already holds the current group, so the top group counts as the first level: at 32
    // open groups, an include of a 33rd is refused.
    if (within.size() == kMaxGroupDepth) {
      throw HostListError(where + ": \"@" + include.group + "\" is more than " +
                          std::to_string(kMaxGroupDepth) + " groups deep");
    }
    if (const std::optional<std::string> why = missing(include.group))
      throw HostListError(where + ": " + *why);
    collect(include.group, option, within, met, devices);
  }
  within.pop_back();
}

std::vector<HostEntry> GroupReader::devices(const std::string& name, const std::string& option) {
  if (const std::optional<std::string> why = missing(name)) throw HostListError(option + ": " + *why);
  std::vector<std::string> within;
  std::vector<std::string> met{name};
  std::vector<HostEntry> devices;
  collect(name, option, within, met, devices);
  return devices;
}

std::vector<std::string> GroupReader::includes(const std::string& name, const std::string& option) {
  if (const std::optional<std::string> why = missing(name)) throw HostListError(option + ": " + *why);
  std::vector<std::string> groups;
  for (const HostListItem& item : itemsOf(name, option)) {
    if (const auto* include = std::get_if<GroupInclude>(&item)) groups.push_back(include->group);
  }
  return groups;
}

}  // namespace pa::fleet
