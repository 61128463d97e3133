#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fleet/devices/HostList.h"

namespace pa::fleet {

// A group file that cannot be read, changed or written; the message names the file and, for a
// malformed line, the line.
class GroupFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file was changed by someone else since it was read: saving would overwrite that change.
class GroupFileConflict : public GroupFileError {
 public:
  using GroupFileError::GroupFileError;
};

// One group's hosts file as the operator edits it: its devices in order, and every other line
// (comments, blank lines, the "@" lines that include other groups, a byte order mark, CR LF line
// ends) kept as it stood, so that the file stays the plain hosts file that pacmd --group reads.
class GroupFile {
 public:
  // Reads the file at path. Throws GroupFileError naming the file when it cannot be read (a FIFO,
  // a device or a file too large for a list of devices is never opened), and the line when one is
  // malformed (as pacmd would refuse it).
  static GroupFile read(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }
  const std::vector<HostEntry>& devices() const { return devices_; }
  // Whether the devices or lines differ from what the file held when read or last saved.
  bool changed() const { return contents() != onDisk_; }

  // Each throws GroupFileError when the device cannot stand as a line (hostLineRefusal) or the
  // index is out of range; the file itself changes only on save().
  void add(const HostEntry& device);
  void replace(std::size_t index, const HostEntry& device);
  void remove(std::size_t index);

  // What the file holds after the edits.
  std::string contents() const;

  // Writes contents() as a new file beside the old one and renames it over the old, so that the
  // file is always whole: the old one or the new. Throws GroupFileConflict, writing nothing, when
  // the file on disk is no longer what was read (or last saved); GroupFileError, keeping the old
  // file, when the new one cannot be written or put in place.
  void save();

 private:
  struct Line {
    std::string text;                 // as it stands in the file, without its line end
    std::optional<HostEntry> device;  // its device, for a device line
  };

  GroupFile() = default;
  void collectDevices();
  std::size_t lineOf(std::size_t index) const;

  std::filesystem::path path_;
  std::string onDisk_;  // what the file held when read or last saved
  std::vector<Line> lines_;
  std::vector<HostEntry> devices_;
  std::vector<std::size_t> deviceLines_;  // each device's place in lines_
  std::string lineEnd_ = "\n";            // CR LF when the file's first line ended so
  bool endsWithLineEnd_ = true;
};

// The line of a hosts file that names device: "NAME = ADDRESS", or the address alone.
std::string hostLine(const HostEntry& device);

// Why device cannot stand as a line of a hosts file and be read back as itself; nothing when it
// can: an empty address, blanks around a name or an address, a line end or another control
// character, a name holding "=" or "/", a line starting with "#" or "@", a line longer than
// kMaxHostLine.
std::optional<std::string> hostLineRefusal(const HostEntry& device);

}  // namespace pa::fleet
