#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fleet/record/RecordTail.h"
#include "fleet/run/DeviceOutcome.h"

namespace pa::fleet {

// The recent commands of a command record (CommandLog's JSON lines, from pacmd, the operators'
// window and schedules alike), each with how its devices took it: what `pacmd history` lists and
// the window's History shows. The lines of one command carry its id, and a repeated command's
// lines their round: each round of a command is one entry. Lines from before ids (the record's
// first version) are gathered as they always were (kHistoryGapSeconds).

// One device's line of a command.
struct HistoryDevice {
  std::string started;  // UTC, as the record has it
  std::string name;     // empty for an unnamed device
  std::string address;  // as recorded: without a password
  std::string outcome;  // "sent", "refused", "failed", "may-have-taken", "not-sent", "interrupted"
  std::optional<std::int64_t> status;
  std::string message;
  std::optional<std::int64_t> milliseconds;
};

// The outcome a device's line records, as the fleet's runs report it (a line "not-sent" as a
// device the run never started, "may-have-taken" and "interrupted" as a request that had gone
// out): what the lists of the failed and the window's table of a recorded command need.
DeviceOutcome outcomeOf(const HistoryDevice& device);

struct HistoryEntry {
  std::string id;                    // empty for lines from before ids
  std::optional<std::int64_t> round;  // of a repeated command
  std::string started;               // UTC, as the record has it: the command's first device
  std::string user;
  std::string machine;
  std::string command;      // "speak" or "settings"
  std::string text;         // speak: the text (the first device's, of a text per device)
  std::string phone;        // settings: the number and the delay
  long long delay = 0;
  std::string messageName;  // the saved message spoken, when there was one
  std::string group;        // the groups the devices came from, when they did
  std::string schedule;     // a schedule's event: the schedule's file and the event's name
  std::string event;
  std::string firstAddress;  // a device of the command, for naming where it went without a group
  std::size_t sent = 0;
  std::size_t refused = 0;
  std::size_t failed = 0;
  std::size_t mayHaveTaken = 0;
  std::size_t notSent = 0;
  std::size_t interrupted = 0;
  // Each device's line, oldest first: only when the query names the command (HistoryQuery::id).
  std::vector<HistoryDevice> deviceLines;
  std::size_t devices() const {
    return sent + refused + failed + mayHaveTaken + notSent + interrupted;
  }
};

// The record could not be read.
using HistoryError = RecordReadError;

// The record's lines of the first version hold no ids, so they are gathered into commands: a line
// belongs to the latest command by the same user on the same machine with the same command and
// texts, unless that command has a line for the same device already (a second run) or its last
// line started more than kHistoryGap before this one.
inline constexpr long long kHistoryGapSeconds = 120;
// How much of the record's end is read, across its files: ample for the commands a window lists,
// and a bound on the time a filter that matches nothing takes.
inline constexpr std::size_t kHistoryTailBytes = 32 * 1024 * 1024;
// How much older than a command's first device a line of it may stand in the record (devices end,
// and are written, as late as their tries take).
inline constexpr long long kHistoryMarginSeconds = 15 * 60;

// What is asked of the record.
struct HistoryQuery {
  std::size_t limit = 50;               // the newest this many entries
  std::optional<std::int64_t> since;    // only commands started then or later (seconds, UTC)
  std::optional<std::string> group;     // only commands to this group (one of those named)
  std::optional<std::string> schedule;  // only a schedule's: its file as recorded, or its name
  std::optional<std::string> id;        // only this command, every round, with its devices
  std::size_t maxBytes = kHistoryTailBytes;
};

struct History {
  std::vector<HistoryEntry> entries;  // newest first
  std::size_t damaged = 0;            // lines that are no record line (not JSON, no time)
};

// The commands of lines (the record's text, whole lines, oldest first) as query asks.
History historyOf(const std::string& lines, const HistoryQuery& query);
// The same of the record at path and the files set aside from it, read from the end back
// (visitRecordBackwards) no further than query.maxBytes, and no further than the entries asked
// for need. A missing file has no history; throws HistoryError, naming the file, when it cannot
// be read.
History readHistory(const std::filesystem::path& path, const HistoryQuery& query);

// The newest `limit` commands, as the window lists them.
std::vector<HistoryEntry> historyOf(const std::string& lines, std::size_t limit);
std::vector<HistoryEntry> readHistory(const std::filesystem::path& path, std::size_t limit);

// Seconds since the epoch of a record's "2026-05-04T09:08:07.006Z"; nothing for another text.
std::optional<long long> recordSeconds(const std::string& utc);

}  // namespace pa::fleet
