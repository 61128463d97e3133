#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fleet/devices/HostList.h"
#include "schedule/Schedule.h"

namespace pa::schedule {

// Reading a schedule file (TOML) and finding every fault in it before it is used.

// One fault: where it stands and what was expected there.
struct FileError {
  Position at;
  std::string message;
};

// What a file's events may name besides themselves: the groups and saved messages, which must
// exist, and the folder that hosts files are relative to.
struct ScheduleContext {
  std::optional<std::filesystem::path> groupsFolder;
  std::optional<std::filesystem::path> messagesFolder;
  std::filesystem::path baseFolder;
};

struct LoadedSchedule {
  Schedule schedule;
  std::vector<FileError> errors;  // in the order of the file; the schedule is not to be used
                                  // when there are any
};

// The most a schedule file may hold.
inline constexpr std::size_t kMaxScheduleBytes = 4 * 1024 * 1024;
// The deepest a schedule's keys, tables and lists may nest ([[event]] with speak = { text = ... }
// is four deep); a deeper document is one fault, found before it is parsed.
inline constexpr int kMaxScheduleDepth = 32;

// The longest a [notify] program may be given to run before it is killed.
inline constexpr std::chrono::seconds kMaxNotifyTimeout{600};

// Reads a schedule from text: every unknown key, wrong type, bad time or date, missing group,
// hosts file or message, text the devices cannot receive, and two events at the same minute to
// the same devices, each at its line and column. A TOML syntax error ends the reading there.
LoadedSchedule parseSchedule(std::string_view text, const ScheduleContext& context);

// Reads the file at path (UTF-8); a file that cannot be read is one error at line 0: missing, not
// a regular file (never opened: a FIFO or a device would hold the reader up), or longer than
// kMaxScheduleBytes (never read beyond that).
LoadedSchedule readScheduleFile(const std::string& path, const ScheduleContext& context);

// "FILE:LINE:COLUMN: message" (or "FILE: message" without a place).
std::string describeError(const std::string& file, const FileError& error);

// The devices an event names now: its groups, hosts files and addresses, read afresh, each device
// once. Throws fleet::HostListError when one cannot be read.
std::vector<fleet::HostEntry> eventDevices(const DeviceChoice& choice,
                                           const std::optional<std::filesystem::path>& groupsFolder);

// How an event's devices read in show: "group classrooms", "2 hosts", joined by ", ".
std::string describeDevices(const DeviceChoice& choice);

}  // namespace pa::schedule
