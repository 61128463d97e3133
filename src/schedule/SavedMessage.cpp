/*
 * Finds, reads and expands the text files that hold saved messages. messagesFolderBeside derives
 * their folder, readSavedMessage loads one as clean text, and expandSavedMessage fills in time,
 * date and device in a text it is given. The functions share no state, and what they reject
 * themselves is thrown as SavedMessageError.
 */
#include "schedule/SavedMessage.h"

#include <fstream>
#include <iterator>

#include "fleet/FleetPlatform.h"
#include "fleet/Groups.h"

namespace pa::schedule {

namespace {
// Counted on the raw file, before a byte order mark or line ends are taken off; exactly 65536
// bytes still pass.
constexpr std::size_t kMaxMessageBytes = 65536;
}

std::optional<std::filesystem::path> messagesFolderBeside(
    const std::optional<std::filesystem::path>& groupsFolder) {
  if (!groupsFolder) return std::nullopt;
  return groupsFolder->parent_path() / "messages";
}

std::string readSavedMessage(const std::string& name,
                             const std::optional<std::filesystem::path>& folder) {
  // A message's name follows the rules of a group's: a file inside the folder, never a path.
  if (!fleet::isGroupName(name)) throw SavedMessageError("not a message name: \"" + name + "\"");
  if (!folder) throw SavedMessageError("no folder for messages (HOME or XDG_CONFIG_HOME is not set)");
  const std::filesystem::path path = *folder / fleet::pathFromUtf8(name);
  std::error_code error;
  // With the error code, a path that can't be examined counts as no message instead of throwing a
  // filesystem error.
  if (!std::filesystem::is_regular_file(path, error))
    throw SavedMessageError("no message \"" + name + "\" in " + fleet::utf8FromPath(*folder));
  std::ifstream in(path, std::ios::binary);
  std::string text;
  char buffer[4096];
  // The last, short block makes read fail yet leaves its bytes in the buffer, hence gcount: 5000
  // bytes come as 4096, then 904, then 0, which ends the loop.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxMessageBytes)
      throw SavedMessageError("message \"" + name + "\" holds more than 64 KiB");
  }
  // A file that couldn't be opened also ends here: its first read fails without reaching the end
  // of file.
  if (in.bad() || !in.eof()) throw SavedMessageError("cannot read message \"" + name + "\"");
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string expandSavedMessage(std::string_view message, const std::string& time,
                               const std::string& date, const std::string& device) {
  std::string text;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    // Doubled braces are tested first, so "{{time}}" comes out as the literal "{time}" and isn't
    // replaced.
    if ((c == '{' || c == '}') && i + 1 < message.size() && message[i + 1] == c) {
      text += c;
      ++i;
    } else if (c == '}') {
      throw SavedMessageError("a \"}\" without its \"{\" (write \"}}\" for one)");
    } else if (c == '{') {
      const std::size_t end = message.find('}', i);
      if (end == std::string_view::npos)
        throw SavedMessageError("a \"{\" without its \"}\" (write \"{{\" for one)");
      const std::string_view name = message.substr(i + 1, end - i - 1);
      // Values are appended to the result and not scanned again, so braces in a device's name stay
      // as they are.
      if (name == "time") text += time;
      else if (name == "date") text += date;
      else if (name == "device") text += device;
      else throw SavedMessageError("unknown variable {" + std::string(name) + "} (expected {time}, {date} or {device})");
      // Stops on the closing brace; the loop's own step then passes it.
      i = end;
    } else {
      text += c;
    }
  }
  return text;
}

}  // namespace pa::schedule
