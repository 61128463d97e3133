#pragma once

#include <cstddef>
#include <filesystem>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "http/Url.h"

namespace pa::fleet {

// A hosts file that cannot be used; the message says where and why.
class HostListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kMaxHostLine = 4096;
inline constexpr std::size_t kMaxHosts = 100000;
// The most a hosts file may hold: room for kMaxHosts devices on lines of 160 bytes.
inline constexpr std::size_t kMaxHostFileBytes = 16 * 1024 * 1024;

// One device of a run: its address as given and, from a "NAME = ADDRESS" line, its name.
struct HostEntry {
  std::string address;
  std::string name;  // empty when the device has none

  // The address as output, logs and JSON show it: as given, but without its password.
  std::string shownAddress() const { return http::maskPassword(address); }
  // How output lines name the device: "NAME (ADDRESS)", or the address alone.
  std::string label() const {
    return name.empty() ? shownAddress() : name + " (" + shownAddress() + ")";
  }
  friend bool operator==(const HostEntry&, const HostEntry&) = default;
};

// A line "@NAME" of a group file: the devices of the group NAME belong there.
struct GroupInclude {
  std::string group;
  std::size_t line = 0;  // the line it stands on, from 1
  friend bool operator==(const GroupInclude&, const GroupInclude&) = default;
};

// What a line of a group file names: a device, or a group it includes.
using HostListItem = std::variant<HostEntry, GroupInclude>;

// Reads devices one a line, in order: "ADDRESS" or "NAME = ADDRESS" (a name is whatever precedes
// the first "=", as long as it holds no "/"; an address may hold "=" after its first "/"). Blanks
// and tabs around each part are dropped (a CR before the line end too), blank lines and lines
// starting with "#" are skipped, a UTF-8 byte order mark at the start is ignored. A line starting
// with "@" includes a group, which only a group file may do (readHostItems). Throws
// HostListError, naming source, for a line longer than kMaxHostLine, more than kMaxHosts devices,
// more than kMaxHostFileBytes, a name without an address (or "=" without a name), a line that
// includes a group, or a read error anywhere in the stream.
std::vector<HostEntry> readHostList(std::istream& in, const std::string& source);

// Reads a group file's lines the same way, and each "@NAME" line as the group it includes (blanks
// around NAME dropped), in order. Throws HostListError as readHostList, and for an "@" line whose
// NAME cannot name a group (isGroupName).
std::vector<HostListItem> readHostItems(std::istream& in, const std::string& source);

// Why the file at path cannot be read as a hosts file without opening it: not a regular file (a
// folder, a FIFO, a device: opening would wait, or read for ever), or larger than
// kMaxHostFileBytes; nothing when it may be opened (or does not exist: opening then says so).
std::optional<std::string> hostFileRefusal(const std::filesystem::path& path);

// Reads the hosts file at path (UTF-8) as readHostList does, for option ("--hosts", say): errors
// name both ("--hosts: cannot read PATH", "--hosts PATH: line 3 ..."). Throws HostListError when
// the file is refused unopened (hostFileRefusal), cannot be opened, or cannot be read to its end.
std::vector<HostEntry> readHostFile(const std::string& path, const std::string& option);

// Reads the group file at path as readHostItems does, with the errors of readHostFile.
std::vector<HostListItem> readGroupFile(const std::string& path, const std::string& option);

}  // namespace pa::fleet
