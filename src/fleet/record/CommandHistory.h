#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "fleet/record/RecordTail.h"

namespace pa::fleet {

// The recent commands of a command record (CommandLog's JSON lines, from pacmd --log and the
// operators' window alike), each with how many devices took it.

struct HistoryEntry {
  std::string started;  // UTC, as the record has it: the command's first device
  std::string user;
  std::string machine;
  std::string command;  // "speak" or "settings"
  std::string text;     // speak: the text; settings: empty
  std::string phone;    // settings: the number and the delay
  long long delay = 0;
  std::size_t sent = 0;
  std::size_t refused = 0;
  std::size_t failed = 0;
  std::size_t devices() const { return sent + refused + failed; }
};

// The record could not be read.
using HistoryError = RecordReadError;

// The record holds no run marks, so its lines are gathered into commands: a line belongs to the
// latest command by the same user on the same machine with the same command and texts, unless
// that command has a line for the same device already (a second run) or its last line started
// more than kHistoryGap before this one.
inline constexpr long long kHistoryGapSeconds = 120;
// How much of the record's end is read: ample for the commands a window lists.
inline constexpr std::size_t kHistoryTailBytes = 8 * 1024 * 1024;

// The newest commands of lines (the record's text, whole lines), newest first, at most limit of
// them. Lines that are not a record line are passed over.
std::vector<HistoryEntry> historyOf(const std::string& lines, std::size_t limit);

// The same of the record at path, reading its last kHistoryTailBytes (readRecordTail). A missing
// file has no history; throws HistoryError, naming the file, when it cannot be read.
std::vector<HistoryEntry> readHistory(const std::filesystem::path& path, std::size_t limit);

}  // namespace pa::fleet
