#include "fleet/devices/HostList.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "base/SystemPlatform.h"
#include "text/AsciiText.h"

namespace pa::fleet {
namespace {

// A line's device, or nothing for a blank or comment line.
std::optional<HostEntry> entryOf(std::string_view line, const std::string& source,
                                 std::size_t lineNumber) {
  line = text::trimBlanks(line);
  if (line.empty() || line.front() == '#') return std::nullopt;
  const std::size_t equals = line.find('=');
  const std::size_t slash = line.find('/');
  if (equals == std::string_view::npos || (slash != std::string_view::npos && slash < equals)) {
    return HostEntry{std::string(line), {}};
  }
  const std::string where = source + ": line " + std::to_string(lineNumber);
  const std::string_view name = text::trimBlanks(line.substr(0, equals));
  const std::string_view address = text::trimBlanks(line.substr(equals + 1));
  if (name.empty()) throw HostListError(where + ": no name before \"=\"");
  if (address.empty())
    throw HostListError(where + ": no address after \"" + std::string(name) + " =\"");
  return HostEntry{std::string(address), std::string(name)};
}

}  // namespace

std::vector<HostEntry> readHostList(std::istream& in, const std::string& source) {
  std::vector<HostEntry> hosts;
  std::string line;
  std::size_t lineNumber = 0;
  auto finishLine = [&] {
    ++lineNumber;
    std::string_view content = line;
    if (lineNumber == 1 && content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    if (auto entry = entryOf(content, source, lineNumber)) {
      if (hosts.size() == kMaxHosts) {
        throw HostListError(source + ": more than " + std::to_string(kMaxHosts) + " addresses");
      }
      hosts.push_back(std::move(*entry));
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
  // The loop ends at the end of the input or at a failure to read it: only the first is whole.
  if (in.bad() || !in.eof()) {
    throw HostListError(source + ": read error after line " + std::to_string(lineNumber));
  }
  if (!line.empty()) finishLine();
  return hosts;
}

std::vector<HostEntry> readHostFile(const std::string& path, const std::string& option) {
  const std::filesystem::path file = base::pathFromUtf8(path);
  // Asked before opening: opening a FIFO would wait for a writer that may never come.
  if (const std::optional<std::string> reason = base::irregularFileReason(file)) {
    throw HostListError(option + ": cannot read " + path + " (" + *reason + ")");
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) throw HostListError(option + ": cannot read " + path);
  return readHostList(in, option + " " + path);
}

}  // namespace pa::fleet
