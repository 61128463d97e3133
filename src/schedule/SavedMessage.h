#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pa::schedule {

// Saved messages as a schedule's events name them (`message = "lunch"`). This is a thin stand-in
// for the fleet's saved messages (the messages folder beside the groups folder, read and expanded
// as pacmd's --message does it): once those are in this tree, these calls go to them.

class SavedMessageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The messages folder beside the groups folder (pacmd/messages next to pacmd/groups).
std::optional<std::filesystem::path> messagesFolderBeside(
    const std::optional<std::filesystem::path>& groupsFolder);

// The text of message `name` (UTF-8, no byte order mark, no line ends at its end). Throws
// SavedMessageError when there is no folder, no such message, a name that is not a file name, or
// a file that cannot be read or holds more than 64 KiB.
std::string readSavedMessage(const std::string& name,
                             const std::optional<std::filesystem::path>& folder);

// The message with {time} (HH:MM), {date} (YYYY-MM-DD) and {device} replaced, "{{" and "}}" as
// one brace. Throws SavedMessageError naming any other "{...}" or an unpaired brace.
std::string expandSavedMessage(std::string_view message, const std::string& time,
                               const std::string& date, const std::string& device);

}  // namespace pa::schedule
