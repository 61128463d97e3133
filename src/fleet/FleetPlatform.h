#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pa::fleet {

// What the fleet needs of the system beyond sockets, and the one place where it differs between
// systems (FleetPlatform.cpp holds every branch): environment variables, where the groups are,
// paths from and to UTF-8, who runs the command on which machine, and files appended to by
// several processes at once.

// Looks up an environment variable: its value as UTF-8, or nothing when it is not set.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;

// The process's own environment: the value of an environment variable as UTF-8; nothing when it
// is not set.
std::optional<std::string> environmentVariable(const std::string& name);

// The folder of the groups in environment: %APPDATA%\pacmd\groups on Windows;
// $XDG_CONFIG_HOME/pacmd/groups elsewhere, or ~/.config/pacmd/groups when XDG_CONFIG_HOME is not
// an absolute path. Nothing when the variables it needs are not set.
std::optional<std::filesystem::path> groupsFolder(const Environment& environment);

// A path from its UTF-8 text, and a path's UTF-8 text, on every system.
std::filesystem::path pathFromUtf8(const std::string& text);
std::string utf8FromPath(const std::filesystem::path& path);

// Who runs the command and on which machine, as the system names them (the login name and the
// computer's own name, not a DNS name); empty when the system does not say.
std::string userName();
std::string machineName();

// A file that whole lines are appended to, even while other processes append to it: the file is
// opened for appending only and each line goes out in one write, under a lock where the system
// needs one. What the file held is never truncated or rewritten. Safe to use from several threads.
class AppendFile {
 public:
  // Opens path (UTF-8), creating it when it is missing. Throws AppendFileError with the system's
  // reason when it cannot be opened for appending.
  explicit AppendFile(const std::string& path);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Appends line (which ends in LF). Returns the system's reason when it could not be written
  // whole, nothing when it was.
  std::optional<std::string> append(std::string_view line);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::mutex mutex_;
};

class AppendFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace pa::fleet
