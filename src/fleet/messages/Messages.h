#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fleet/messages/MessageText.h"

namespace pa::fleet {

// Saved messages: text files in the messages folder, beside the groups folder (pacmd/messages in
// the same place as pacmd/groups), each named by its file's name, that pacmd's --message and the
// operators' window both read.

// The most a saved message may hold.
inline constexpr std::size_t kMaxMessageBytes = 65536;

// The messages folder beside groupsFolder; nothing when there is no groups folder.
std::optional<std::filesystem::path> messagesFolder(
    const std::optional<std::filesystem::path>& groupsFolder);

// A saved message as a list shows it: its name and its first line (as the file holds it).
struct SavedMessage {
  std::string name;
  std::string firstLine;
};

// The messages in folder, by name; none when the folder does not exist. Only the start of each
// file is read; one that cannot be read says why in place of its first line ("(cannot be read: a
// FIFO, not a regular file)", never opened). Throws MessageError naming the folder when it exists
// but cannot be read (not a folder, no access).
std::vector<SavedMessage> listMessages(const std::filesystem::path& folder);

// Why there is no message name in folder, naming those there are: "no message "fire" in FOLDER;
// the messages are "all-clear", "lockdown"", or "...; there are no messages there yet".
std::string missingMessageText(const std::string& name, const std::filesystem::path& folder);

// The text of the message name in folder: as the file holds it (UTF-8), without a byte order mark
// at its start or line ends at its end. Throws MessageError naming option and the message when the
// name cannot be a message's, there is no folder or no such message (missingMessageText), or the
// file cannot be read or holds more than kMaxMessageBytes. A file that is not a regular file (a
// FIFO, a device) is never opened, and no more than kMaxMessageBytes + 1 bytes of one are read.
std::string readMessage(const std::string& name,
                        const std::optional<std::filesystem::path>& folder,
                        const std::string& option);

}  // namespace pa::fleet
