#pragma once

#include <cstddef>
#include <istream>
#include <stdexcept>
#include <string>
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

// Reads devices one a line, in order: "ADDRESS" or "NAME = ADDRESS" (a name is whatever precedes
// the first "=", as long as it holds no "/"; an address may hold "=" after its first "/"). Blanks
// and tabs around each part are dropped (a CR before the line end too), blank lines and lines
// starting with "#" are skipped, a UTF-8 byte order mark at the start is ignored. Throws
// HostListError, naming source, for a line longer than kMaxHostLine, more than kMaxHosts devices,
// a name without an address (or "=" without a name), or a read error anywhere in the stream.
std::vector<HostEntry> readHostList(std::istream& in, const std::string& source);

// Reads the hosts file at path (UTF-8) the same way, for option ("--hosts", say): errors name
// both ("--hosts: cannot read PATH", "--hosts PATH: line 3 ..."). Throws HostListError when the
// file cannot be opened, is not a regular file (a folder, a FIFO: never opened, so never waited
// for), or cannot be read to its end.
std::vector<HostEntry> readHostFile(const std::string& path, const std::string& option);

}  // namespace pa::fleet
