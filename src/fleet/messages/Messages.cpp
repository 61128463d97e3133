/*
 * Lists and reads saved messages, the files of one folder that messagesFolder places beside the
 * groups folder. listMessages reads a bounded start of each file and puts a single file's failure
 * in that file's row, so one bad file does not cost the list. readMessage checks the name, reads
 * the one file whole and throws on a failure, using missingMessageText to name the alternatives.
 * Both strip the text through withoutMarkAndLineEnds.
 */
#include "fleet/messages/Messages.h"

#include <algorithm>
#include <system_error>

#include "base/SystemPlatform.h"
#include "fleet/devices/Groups.h"

namespace pa::fleet {
namespace {

// How much of each message a list reads for its first line.
constexpr std::size_t kListedBytes = 4096;

// The mark is looked for at position 0 only. All line ends at the end go, but blanks stay: "Fire
// \r\n\r\n" becomes "Fire ".
std::string withoutMarkAndLineEnds(std::string text) {
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string firstLineOf(const std::string& text) {
  // Without a '\n' find gives npos and substr takes the whole text; a '\r' left from a "\r\n" is
  // dropped below.
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The names of the messages in folder, sorted, without reading them; none when it cannot be listed.
std::vector<std::string> messageNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  std::filesystem::directory_iterator entry(folder, error), end;
  // An error midway ends the loop and keeps the names found so far. It is not reported, since the
  // names only add to a refusal that is already being written.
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
  // "x/pacmd/groups" gives "x/pacmd/messages". The path must not end in a separator, or
  // parent_path would be the groups folder itself.
  return groupsFolder->parent_path() / "messages";
}

std::vector<SavedMessage> listMessages(const std::filesystem::path& folder) {
  std::error_code error;
  // Only a folder known to be absent is an empty list. When the check itself fails, the code goes
  // on to open the folder, and that attempt sets error anew for the throw below.
  if (!std::filesystem::exists(folder, error) && !error) return {};
  const std::string shownFolder = base::utf8FromPath(folder);
  if (!error && !std::filesystem::is_directory(folder, error) && !error)
    throw MessageError("cannot read the messages folder " + shownFolder + " (not a folder)");
  std::vector<SavedMessage> messages;
  std::filesystem::directory_iterator entry(folder, error), end;
  for (; !error && entry != end; entry.increment(error)) {
    std::error_code kind;
    // When the kind cannot be told this is false, so the entry stays in the list and the read
    // below decides what its row says.
    if (entry->is_directory(kind)) continue;
    const std::string name = base::utf8FromPath(entry->path().filename());
    // Only the start of each: a folder of many messages is listed without reading them whole.
    const base::FileRead read = base::readRegularFileStart(entry->path(), kListedBytes);
    std::string firstLine;
    if (read.kind != base::FileRead::Kind::Read)
      firstLine = "(cannot be read: " + read.reason + ")";
    else if (read.size > kMaxMessageBytes)
      firstLine = "(longer than a message may be)";
    else
      firstLine = firstLineOf(withoutMarkAndLineEnds(read.bytes));
    messages.push_back({name, std::move(firstLine)});
  }
  // A listing that broke off is thrown away, so that a partial list does not pass for a complete
  // one.
  if (error) {
    throw MessageError("cannot read the messages folder " + shownFolder + ": " + error.message());
  }
  // A directory gives its entries in no set order. Names compare by bytes, so "Zone" comes before
  // "all-clear".
  std::sort(messages.begin(), messages.end(),
            [](const SavedMessage& a, const SavedMessage& b) { return a.name < b.name; });
  return messages;
}

std::string readMessage(const std::string& name,
                        const std::optional<std::filesystem::path>& folder,
                        const std::string& option) {
  // Checked before the name is joined to the folder, because a separator or ".." in it could lead
  // to a file elsewhere.
  if (!isGroupName(name)) {
    throw MessageError(option + ": not a message name (it may not hold /, \\, :, .. or control "
                       "characters)");
  }
  if (!folder) {
    throw MessageError(option + ": no folder for messages (HOME or XDG_CONFIG_HOME is not set)");
  }
  const std::filesystem::path file = *folder / base::pathFromUtf8(name);
  const std::string shown = base::utf8FromPath(file);
  // Never opened when it is a FIFO or a device, never read beyond the most a message may hold.
  const base::FileRead read = base::readRegularFile(file, kMaxMessageBytes);
  // Each case but Read throws, so the return below has the bytes of a completed read.
  switch (read.kind) {
    case base::FileRead::Kind::Read:
      break;
    case base::FileRead::Kind::Missing:
      throw MessageError(option + ": " + missingMessageText(name, *folder));
    case base::FileRead::Kind::NotRegular:
      throw MessageError(option + ": cannot read " + shown + " (" + read.reason + ")");
    case base::FileRead::Kind::TooLarge:
      throw MessageError(option + ": " + shown + " holds more than " +
                         std::to_string(kMaxMessageBytes) + " bytes");
    case base::FileRead::Kind::Failed:
      throw MessageError(option + ": cannot read " + shown + ": " + read.reason);
  }
  return withoutMarkAndLineEnds(read.bytes);
}

}  // namespace pa::fleet
