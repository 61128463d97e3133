#include "fleet/devices/GroupFile.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/SystemPlatform.h"
#include "fleet/devices/Groups.h"
#include "text/AsciiText.h"

namespace pa::fleet {
namespace {

std::string shown(const std::filesystem::path& path) { return base::utf8FromPath(path); }

std::string lastSystemReason() {
  return std::error_code(errno, std::generic_category()).message();
}

// The whole file, or nothing when it does not exist; throws GroupFileError when it cannot be
// read. A file that is not a regular one, or too large for a list of devices, is never opened.
std::optional<std::string> fileBytes(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    if (error) throw GroupFileError("cannot read " + shown(path) + ": " + error.message());
    return std::nullopt;
  }
  if (const std::optional<std::string> reason = hostFileRefusal(path))
    throw GroupFileError("cannot read " + shown(path) + " (" + *reason + ")");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw GroupFileError("cannot read " + shown(path) + ": " + lastSystemReason());
  std::string bytes;
  char buffer[8192];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    // A file that grows while it is read stops at the same size.
    if (bytes.size() > kMaxHostFileBytes)
      throw GroupFileError("cannot read " + shown(path) + " (it grew too large for a list of devices)");
  }
  if (in.bad()) throw GroupFileError("cannot read " + shown(path) + ": read error");
  return bytes;
}

// The device a single line names, when it is a device line (not a comment, a blank line or a
// group's "@" line). The line has been read as part of a whole file already, so it is well formed.
// A byte order mark counts only at the start of the file, as pacmd reads it: a later line is read
// as a file's second.
std::optional<HostEntry> deviceOfLine(const std::string& line, bool firstLine = true) {
  std::istringstream in(firstLine ? line : "\n" + line);
  std::vector<HostListItem> items = readHostItems(in, "line");
  if (items.empty() || !std::holds_alternative<HostEntry>(items.front())) return std::nullopt;
  return std::get<HostEntry>(items.front());
}

}  // namespace

std::string hostLine(const HostEntry& device) {
  return device.name.empty() ? device.address : device.name + " = " + device.address;
}

std::optional<std::string> hostLineRefusal(const HostEntry& device) {
  if (device.address.empty()) return "no address";
  for (const std::string* part : {&device.name, &device.address}) {
    if (text::hasControlCharacters(*part)) return "no line ends or control characters";
    if (text::trimBlanks(*part) != *part) return "no blanks before or after a name or address";
  }
  if (device.name.find_first_of("=/") != std::string::npos)
    return "a name may not hold \"=\" or \"/\"";
  const std::string line = hostLine(device);
  if (line.front() == '#') return "a line starting with \"#\" is a comment";
  if (line.front() == '@') return "a line starting with \"@\" includes a group";
  if (line.size() > kMaxHostLine)
    return "longer than " + std::to_string(kMaxHostLine) + " characters";
  // What remains: an unnamed address that would read as a name ("a = b"), and the like.
  try {
    if (deviceOfLine(line) == device) return std::nullopt;
  } catch (const HostListError&) {
  }
  return "\"" + line + "\" would not read back as this device";
}

GroupFile GroupFile::read(const std::filesystem::path& path) {
  const std::optional<std::string> bytes = fileBytes(path);
  if (!bytes) throw GroupFileError("cannot read " + shown(path) + ": no such file");
  {
    // The same rules, and the same messages naming file and line, as pacmd --group.
    std::istringstream in(*bytes);
    try {
      readHostItems(in, shown(path));
    } catch (const HostListError& error) {
      throw GroupFileError(error.what());
    }
  }
  GroupFile file;
  file.path_ = path;
  file.onDisk_ = *bytes;
  std::size_t start = 0;
  while (start < bytes->size()) {
    std::size_t end = bytes->find('\n', start);
    if (end == std::string::npos) end = bytes->size();
    const std::string raw = bytes->substr(start, end - start);
    std::string text = raw;
    if (file.lines_.empty() && !text.empty() && text.back() == '\r') file.lineEnd_ = "\r\n";
    // The CR of the file's own line ends is written again with the line end; any other stays.
    if (file.lineEnd_ == "\r\n" && !text.empty() && text.back() == '\r') text.pop_back();
    // The device as pacmd reads the line, with its line end.
    Line line{text, deviceOfLine(raw, file.lines_.empty())};
    file.lines_.push_back(std::move(line));
    start = end + 1;
  }
  file.endsWithLineEnd_ = bytes->empty() || bytes->back() == '\n';
  file.collectDevices();
  return file;
}

void GroupFile::collectDevices() {
  devices_.clear();
  deviceLines_.clear();
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].device) {
      devices_.push_back(*lines_[i].device);
      deviceLines_.push_back(i);
    }
  }
}

std::size_t GroupFile::lineOf(std::size_t index) const {
  if (index >= deviceLines_.size())
    throw GroupFileError(shown(path_) + ": no device " + std::to_string(index + 1));
  return deviceLines_[index];
}

namespace {
void check(const HostEntry& device) {
  if (const auto refusal = hostLineRefusal(device)) throw GroupFileError(*refusal);
}
}  // namespace

void GroupFile::add(const HostEntry& device) {
  check(device);
  if (devices_.size() == kMaxHosts)
    throw GroupFileError(shown(path_) + ": more than " + std::to_string(kMaxHosts) + " devices");
  // A file without a last line end gets one before the new line.
  endsWithLineEnd_ = true;
  lines_.push_back({hostLine(device), device});
  collectDevices();
}

void GroupFile::replace(std::size_t index, const HostEntry& device) {
  check(device);
  Line& line = lines_[lineOf(index)];
  const std::string bom = "\xEF\xBB\xBF";
  const bool keepsMark = &line == &lines_.front() && line.text.starts_with(bom);
  line = {(keepsMark ? bom : "") + hostLine(device), device};
  collectDevices();
}

void GroupFile::remove(std::size_t index) {
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(lineOf(index)));
  collectDevices();
}

std::string GroupFile::contents() const {
  std::string text;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    text += lines_[i].text;
    if (i + 1 < lines_.size() || endsWithLineEnd_) text += lineEnd_;
  }
  return text;
}

void GroupFile::save() {
  const std::optional<std::string> now = fileBytes(path_);
  if (now != onDisk_) {
    throw GroupFileConflict(shown(path_) + " was changed" + (now ? "" : " (deleted)") +
                            " by someone else since it was read; read it again before saving");
  }
  const std::string text = contents();
  const std::filesystem::path folder = path_.parent_path();
  const std::filesystem::path fresh =
      folder / base::pathFromUtf8(groupTempName(base::utf8FromPath(path_.filename())));
  auto giveUp = [&](const std::string& reason) {
    std::error_code ignored;
    if (!std::filesystem::is_directory(fresh, ignored)) std::filesystem::remove(fresh, ignored);
    throw GroupFileError("cannot write in " + shown(folder) + ": " + reason + "; " +
                         shown(path_) + " is as it was");
  };
  {
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    if (!out) giveUp(lastSystemReason());
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) giveUp("the new file could not be written whole");
  }
  std::error_code error;
  std::filesystem::rename(fresh, path_, error);
  if (error) giveUp(error.message());
  onDisk_ = text;
}

}  // namespace pa::fleet
