/*
 * Parses device lists, from a stream or a file, into devices and group includes. readHostItems()
 * is the one parser: it gathers bytes into lines, enforces the limits as it goes and lets itemOf()
 * sort each line. readHostList() runs it and then refuses includes, so hosts files and group files
 * share one syntax. The file readers go through openHostFile() first, which puts the option and
 * path into its errors.
 */
#include "fleet/devices/HostList.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "base/SystemPlatform.h"
#include "fleet/devices/Groups.h"
#include "text/AsciiText.h"

namespace pa::fleet {
namespace {

// A line's device or included group, or nothing for a blank or comment line.
std::optional<HostListItem> itemOf(std::string_view line, const std::string& source,
                                   std::size_t lineNumber) {
  line = text::trimBlanks(line);
  // Only a "#" that comes first makes a comment; after other text it stays part of the device.
  if (line.empty() || line.front() == '#') return std::nullopt;
  const std::string where = source + ": line " + std::to_string(lineNumber);
  if (line.front() == '@') {
    // Trimmed again after the "@", so "@ Building A" names "Building A".
    const std::string group(text::trimBlanks(line.substr(1)));
    if (group.empty()) throw HostListError(where + ": no group name after \"@\"");
    if (!isGroupName(group)) {
      throw HostListError(where + ": \"" + std::string(line) +
                          "\" cannot name a group (it may not hold /, \\, :, .. or control "
                          "characters)");
    }
    // Only the form of the name has been checked here; whether the group exists is left to
    // GroupReader. The line number is kept for its errors.
    return GroupInclude{group, lineNumber};
  }
  const std::size_t equals = line.find('=');
  const std::size_t slash = line.find('/');
  // A "/" before the first "=" means the "=" belongs to the address. "dev/x?a=1" is all address,
  // while "Lobby = dev/x?a=1" splits at the first "=" into the name "Lobby" and the address
  // "dev/x?a=1".
  if (equals == std::string_view::npos || (slash != std::string_view::npos && slash < equals)) {
    return HostEntry{std::string(line), {}};
  }
  const std::string_view name = text::trimBlanks(line.substr(0, equals));
  const std::string_view address = text::trimBlanks(line.substr(equals + 1));
  if (name.empty()) throw HostListError(where + ": no name before \"=\"");
  if (address.empty())
    throw HostListError(where + ": no address after \"" + std::string(name) + " =\"");
  return HostEntry{std::string(address), std::string(name)};
}

// Whole MiB, rounded down: 16777216 bytes give "16 MiB".
std::string sizeText(std::size_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MiB"; }

// The file at path, opened once hostFileRefusal allows it.
std::ifstream openHostFile(const std::string& path, const std::string& option) {
  const std::filesystem::path file = base::pathFromUtf8(path);
  // Asked before opening: opening a FIFO would wait for a writer that may never come.
  if (const std::optional<std::string> reason = hostFileRefusal(file)) {
    throw HostListError(option + ": cannot read " + path + " (" + *reason + ")");
  }
  // Binary, so that bytes are counted as stored and no platform's text mode alters line ends;
  // finishLine drops the CR itself.
  std::ifstream in(file, std::ios::binary);
  // A missing file gets this far, as hostFileRefusal lets it through.
  if (!in) throw HostListError(option + ": cannot read " + path);
  return in;
}

}  // namespace

std::vector<HostListItem> readHostItems(std::istream& in, const std::string& source) {
  std::vector<HostListItem> items;
  std::size_t devices = 0;
  std::size_t groups = 0;
  std::size_t bytes = 0;
  std::string line;
  std::size_t lineNumber = 0;
  auto finishLine = [&] {
    // Raised before parsing, so that errors from itemOf name this line, counted from 1.
    ++lineNumber;
    std::string_view content = line;
    // Left in place, the mark would become part of the first address, or hide a leading "#" or
    // "@".
    if (lineNumber == 1 && content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    if (auto item = itemOf(content, source, lineNumber)) {
      const bool device = std::holds_alternative<HostEntry>(*item);
      // Devices and groups have separate counts, so each may reach kMaxHosts. The count is raised
      // before the comparison: the 100000th passes and the 100001st throws.
      if ((device ? ++devices : ++groups) > kMaxHosts) {
        throw HostListError(source + ": more than " + std::to_string(kMaxHosts) +
                            (device ? " addresses" : " groups"));
      }
      items.push_back(std::move(*item));
    }
    line.clear();
  };
  for (char c; in.get(c);) {
    // A file that grows while it is read, or standard input, stops at the same size.
    if (++bytes > kMaxHostFileBytes) {
      throw HostListError(source + ": more than " + sizeText(kMaxHostFileBytes));
    }
    if (c == '\n') {
      // The line end is tested before the length, so a line of exactly kMaxHostLine bytes passes
      // and one more byte throws. A CR or a byte order mark counts towards that length.
      finishLine();
    } else if (line.size() == kMaxHostLine) {
      throw HostListError(source + ": line " + std::to_string(lineNumber + 1) + " is longer than " +
                          std::to_string(kMaxHostLine) + " characters");
    } else {
      line += c;
    }
  }
  // The loop ends at the end of the input or at a failure to read it: only the first is whole.
  if (in.bad() || !in.eof()) {
    // Reaching the end sets the stream's fail state too, so fail() could not tell the two apart.
    // lineNumber is the last line finished, not the one cut short.
    throw HostListError(source + ": read error after line " + std::to_string(lineNumber));
  }
  // A last line without a line end still counts. After a final line end, line is empty and no
  // extra line is numbered.
  if (!line.empty()) finishLine();
  return items;
}

std::vector<HostEntry> readHostList(std::istream& in, const std::string& source) {
  std::vector<HostEntry> hosts;
  // The whole input is parsed first, so a malformed line further down is reported before an
  // include above it.
  for (HostListItem& item : readHostItems(in, source)) {
    if (const auto* include = std::get_if<GroupInclude>(&item)) {
      throw HostListError(source + ": line " + std::to_string(include->line) + ": \"@" +
                          include->group + "\" includes a group, which only a group file can do");
    }
    hosts.push_back(std::move(std::get<HostEntry>(item)));
  }
  return hosts;
}

std::optional<std::string> hostFileRefusal(const std::filesystem::path& path) {
  if (std::optional<std::string> reason = base::irregularFileReason(path)) return reason;
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  // A size that cannot be told is no refusal: opening or reading then reports the trouble. The
  // parser counts bytes again, since the size may change after this.
  if (!error && size > kMaxHostFileBytes)
    return "larger than " + sizeText(kMaxHostFileBytes) + ", too large for a list of devices";
  return std::nullopt;
}

std::vector<HostEntry> readHostFile(const std::string& path, const std::string& option) {
  std::ifstream in = openHostFile(path, option);
  return readHostList(in, option + " " + path);
}

std::vector<HostListItem> readGroupFile(const std::string& path, const std::string& option) {
  std::ifstream in = openHostFile(path, option);
  return readHostItems(in, option + " " + path);
}

}  // namespace pa::fleet
