#pragma once

#include <cstddef>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace pa::pacmd {

// A hosts file that cannot be used; the message says where and why.
class HostListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kMaxHostLine = 4096;
inline constexpr std::size_t kMaxHosts = 100000;

// Reads device addresses one a line, in order: blanks and tabs around each are dropped (a CR
// before the line end too), blank lines and lines starting with "#" are skipped, a UTF-8 byte
// order mark at the start is ignored. Throws HostListError, naming source, for a line longer than
// kMaxHostLine or more than kMaxHosts addresses.
std::vector<std::string> readHostList(std::istream& in, const std::string& source);

}  // namespace pa::pacmd
