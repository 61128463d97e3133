/*
 * Reads a hosts file byte by byte, gathering each line until finishLine trims it and keeps or
 * drops it. Both limits are tested before anything is added, so neither the line nor the list
 * outgrows its bound.
 */
#include "pacmd/HostList.h"

#include "text/AsciiText.h"

namespace pa::pacmd {

std::vector<std::string> readHostList(std::istream& in, const std::string& source) {
  std::vector<std::string> hosts;
  std::string line;
  std::size_t lineNumber = 0;
  auto finishLine = [&] {
    ++lineNumber;
    std::string_view address = line;
    // Dropped before the "#" test, so a comment right after the mark is still skipped.
    if (lineNumber == 1 && address.substr(0, 3) == "\xEF\xBB\xBF") address.remove_prefix(3);
    if (!address.empty() && address.back() == '\r') address.remove_suffix(1);
    address = text::trimBlanks(address);
    if (!address.empty() && address.front() != '#') {
      if (hosts.size() == kMaxHosts) {
        throw HostListError(source + ": more than " + std::to_string(kMaxHosts) + " addresses");
      }
      hosts.emplace_back(address);
    }
    line.clear();
  };
  for (char c; in.get(c);) {
    if (c == '\n') {
      finishLine();
    } else if (line.size() == kMaxHostLine) {
      throw HostListError(source + ": line " + std::to_string(lineNumber + 1) + " is longer than " +
                          std::to_string(kMaxHostLine) + " characters");
    } else {
      line += c;
    }
  }
  // A last line without a line break is still taken.
  if (!line.empty()) finishLine();
  return hosts;
}

}  // namespace pa::pacmd
