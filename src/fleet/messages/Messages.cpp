#include "fleet/messages/Messages.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "base/SystemPlatform.h"
#include "fleet/devices/Groups.h"

namespace pa::fleet {
namespace {

// The file's bytes, at most kMaxMessageBytes; nothing when it cannot be read to its end.
std::optional<std::string> readSmallFile(const std::filesystem::path& file, bool& tooLong) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kMaxMessageBytes) {
      tooLong = true;
      return std::nullopt;
    }
  }
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::string withoutMarkAndLineEnds(std::string text) {
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string firstLineOf(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The names of the messages in folder, sorted, without reading them; none when it cannot be listed.
std::vector<std::string> messageNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  std::filesystem::directory_iterator entry(folder, error), end;
  for (; !error && entry != end; entry.increment(error)) {
    std::error_code kind;
    if (!entry->is_directory(kind)) names.push_back(base::utf8FromPath(entry->path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::string missingMessageText(const std::string& name, const std::filesystem::path& folder) {
  const std::vector<std::string> names = messageNames(folder);
  return "no message \"" + name + "\" in " + base::utf8FromPath(folder) +
         (names.empty() ? "; there are no messages there yet"
                        : "; the messages are " + namesText(names));
}

std::optional<std::filesystem::path> messagesFolder(
    const std::optional<std::filesystem::path>& groupsFolder) {
  if (!groupsFolder) return std::nullopt;
  return groupsFolder->parent_path() / "messages";
}

std::vector<SavedMessage> listMessages(const std::filesystem::path& folder) {
  std::error_code error;
  if (!std::filesystem::exists(folder, error) && !error) return {};
  const std::string shownFolder = base::utf8FromPath(folder);
  if (!error && !std::filesystem::is_directory(folder, error) && !error)
    throw MessageError("cannot read the messages folder " + shownFolder + " (not a folder)");
  std::vector<SavedMessage> messages;
  std::filesystem::directory_iterator entry(folder, error), end;
  for (; !error && entry != end; entry.increment(error)) {
    std::error_code kind;
    if (entry->is_directory(kind)) continue;
    const std::string name = base::utf8FromPath(entry->path().filename());
    bool tooLong = false;
    const std::optional<std::string> text = readSmallFile(entry->path(), tooLong);
    messages.push_back({name, text ? firstLineOf(withoutMarkAndLineEnds(*text))
                                   : std::string(tooLong ? "(longer than a message may be)"
                                                         : "(cannot be read)")});
  }
  if (error) {
    throw MessageError("cannot read the messages folder " + shownFolder + ": " + error.message());
  }
  std::sort(messages.begin(), messages.end(),
            [](const SavedMessage& a, const SavedMessage& b) { return a.name < b.name; });
  return messages;
}

std::string readMessage(const std::string& name,
                        const std::optional<std::filesystem::path>& folder,
                        const std::string& option) {
  if (!isGroupName(name)) {
    throw MessageError(option + ": not a message name (it may not hold /, \\, :, .. or control "
                       "characters)");
  }
  if (!folder) {
    throw MessageError(option + ": no folder for messages (HOME or XDG_CONFIG_HOME is not set)");
  }
  const std::filesystem::path file = *folder / base::pathFromUtf8(name);
  const std::string shown = base::utf8FromPath(file);
  std::error_code error;
  const bool exists = std::filesystem::exists(file, error);
  if (error) throw MessageError(option + ": cannot read " + shown + ": " + error.message());
  if (!exists) throw MessageError(option + ": " + missingMessageText(name, *folder));
  if (std::filesystem::is_directory(file, error))
    throw MessageError(option + ": cannot read " + shown + " (a folder, not a file)");
  bool tooLong = false;
  const std::optional<std::string> text = readSmallFile(file, tooLong);
  if (tooLong) {
    throw MessageError(option + ": " + shown + " holds more than " +
                       std::to_string(kMaxMessageBytes) + " bytes");
  }
  if (!text) throw MessageError(option + ": cannot read " + shown);
  return withoutMarkAndLineEnds(*text);
}

}  // namespace pa::fleet
