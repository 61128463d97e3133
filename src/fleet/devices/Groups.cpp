/*
 * Decides which names can be groups, finds the groups folders, lists what they hold and words the
 * messages about them. readGroup() checks the name and folder before handing over to GroupReader,
 * which calls back to missingGroupText() when a group is absent. Nothing here creates a folder or
 * keeps state between calls.
 */
#include "fleet/devices/Groups.h"

#include <algorithm>
#include <string_view>
#include <system_error>

#include "base/SystemPlatform.h"
#include "fleet/devices/GroupReader.h"
#include "text/AsciiText.h"

namespace pa::fleet {

bool isGroupName(const std::string& name) {
  // ".." is refused anywhere, so "a..b" fails too, while a single leading dot as in ".lab" passes.
  if (name.empty() || name == "." || name.find("..") != std::string::npos) return false;
  if (text::hasControlCharacters(name)) return false;
  return name.find_first_of("/\\:") == std::string::npos;
}

std::vector<HostEntry> readGroup(const std::string& name,
                                 const std::optional<std::filesystem::path>& folder,
                                 const std::string& option) {
  // Checked before the name is joined to the folder, because GroupReader joins it without a check
  // of its own.
  if (!isGroupName(name)) {
    throw HostListError(option + ": not a group name (it may not hold /, \\, :, .. or control "
                        "characters)");
  }
  if (!folder) {
    throw HostListError(option + ": no folder for groups (HOME or XDG_CONFIG_HOME is not set)");
  }
  // A new reader for each call, so edits made since the last call are picked up.
  return GroupReader(*folder).devices(name, option);
}

std::string namesText(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < kMaxNamesShown; ++i)
    text += (i == 0 ? "\"" : ", \"") + names[i] + "\"";
  // With 23 names, 20 are quoted and ", and 3 more" follows.
  if (names.size() > kMaxNamesShown)
    text += ", and " + std::to_string(names.size() - kMaxNamesShown) + " more";
  return text;
}

std::string missingGroupText(const std::string& name, const std::filesystem::path& folder) {
  std::string text = "no group \"" + name + "\" in " + base::utf8FromPath(folder);
  try {
    // This runs while another error is being worded, so a failure to list must not replace it: the
    // shorter text is returned instead.
    const std::vector<std::string> names = groupNames(folder);
    return text + (names.empty() ? "; there are no groups there yet"
                                 : "; the groups are " + namesText(names));
  } catch (const HostListError&) {
    return text;  // a folder that cannot be listed: reading the group says why
  }
}

std::string groupTempName(const std::string& name) { return "." + name + ".new"; }

bool isGroupTempName(const std::string& fileName) {
  constexpr std::string_view kEnd = ".new";
  // The size test demands at least one character between the dot and the ending: ".a.new" (6)
  // matches, "..new" (5) does not.
  return fileName.size() > 1 + kEnd.size() && fileName.front() == '.' &&
         fileName.compare(fileName.size() - kEnd.size(), kEnd.size(), kEnd) == 0;
}

std::vector<std::string> groupNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(folder, error);
  // Tested before error, which a standard library may also set for a missing path; a missing
  // folder is an empty list, not a failure.
  if (status.type() == std::filesystem::file_type::not_found) return names;
  const std::string cannot = "cannot list the groups in " + base::utf8FromPath(folder) + ": ";
  if (error) throw HostListError(cannot + error.message());
  if (status.type() != std::filesystem::file_type::directory)
    throw HostListError(cannot + "not a folder");
  std::filesystem::directory_iterator entry(folder, error), end;
  // A failed increment also makes entry equal to end, so only the test of error after the loop
  // tells a broken listing from a finished one. Without it a partial list would pass as whole.
  for (; !error && entry != end; entry.increment(error)) {
    std::error_code kindUnknown;  // a file whose kind cannot be told is listed: reading it says why
    // Follows links, so a link to a folder is skipped like a folder.
    if (entry->is_directory(kindUnknown)) continue;
    std::string name = base::utf8FromPath(entry->path().filename());
    if (!isGroupTempName(name)) names.push_back(std::move(name));
  }
  if (error) throw HostListError(cannot + error.message());
  // The folder's own order is unspecified. Sorting compares bytes, which puts "Zoo" before "all".
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::filesystem::path> groupsFolder(const base::Environment& environment) {
  const auto config = base::userConfigFolder(environment);
  if (!config) return std::nullopt;
  return *config / "pacmd" / "groups";
}

std::optional<std::filesystem::path> machinePacmdFolder(const base::Environment& environment) {
  std::optional<std::filesystem::path> config;
  // environment may be an empty function, so it is tested before the call. A variable set to
  // "/tmp/x" gives "/tmp/x/pacmd"; one set but empty falls through to the machine's own folder.
  if (const auto standIn = environment ? environment(kMachineConfigVariable) : std::nullopt;
      standIn && !standIn->empty())
    config = base::pathFromUtf8(*standIn);
  else
    config = base::machineConfigFolder(environment);
  if (!config) return std::nullopt;
  return *config / "pacmd";
}

std::optional<std::filesystem::path> machineGroupsFolder(const base::Environment& environment) {
  const auto folder = machinePacmdFolder(environment);
  if (!folder) return std::nullopt;
  return *folder / "groups";
}

}  // namespace pa::fleet
