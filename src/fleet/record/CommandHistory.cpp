#include "fleet/record/CommandHistory.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <system_error>
#include <tuple>

#include "base/SystemPlatform.h"

namespace pa::fleet {
namespace {

// Seconds since the epoch of a record's "2026-05-04T09:08:07.006Z"; nothing for another text.
std::optional<long long> secondsOf(const std::string& utc) {
  int year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (std::sscanf(utc.c_str(), "%4d-%2u-%2uT%2u:%2u:%2u", &year, &month, &day, &hour, &minute,
                  &second) != 6)
    return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                         std::chrono::day(day)};
  if (!date.ok()) return std::nullopt;
  const auto days = std::chrono::sys_days(date).time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(days).count() + hour * 3600LL +
         minute * 60LL + second;
}

std::string textOf(const nlohmann::json& record, const char* key) {
  const auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

struct OpenCommand {
  std::size_t entry;  // in the list of all commands
  long long lastSeconds;
  std::set<std::string> addresses;
};

}  // namespace

std::vector<HistoryEntry> historyOf(const std::string& lines, std::size_t limit) {
  std::vector<HistoryEntry> entries;
  using Key = std::tuple<std::string, std::string, std::string, std::string, std::string, long long>;
  std::map<Key, OpenCommand> open;
  std::size_t start = 0;
  while (start < lines.size()) {
    std::size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    const nlohmann::json record =
        nlohmann::json::parse(lines.begin() + static_cast<std::ptrdiff_t>(start),
                              lines.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
    start = end + 1;
    if (!record.is_object()) continue;
    const std::string started = textOf(record, "started");
    const std::optional<long long> seconds = secondsOf(started);
    const std::string outcome = textOf(record, "outcome");
    if (!seconds || (outcome != "sent" && outcome != "refused" && outcome != "failed")) continue;
    HistoryEntry entry;
    entry.started = started;
    entry.user = textOf(record, "user");
    entry.machine = textOf(record, "machine");
    entry.command = textOf(record, "command");
    entry.text = textOf(record, "text");
    entry.phone = textOf(record, "phone");
    if (const auto delay = record.find("delay"); delay != record.end() && delay->is_number_integer())
      entry.delay = delay->get<long long>();
    const std::string address = textOf(record, "address");

    const Key key{entry.user, entry.machine, entry.command, entry.text, entry.phone, entry.delay};
    auto it = open.find(key);
    const bool continues = it != open.end() && !it->second.addresses.contains(address) &&
                           *seconds - it->second.lastSeconds <= kHistoryGapSeconds &&
                           *seconds >= it->second.lastSeconds - kHistoryGapSeconds;
    if (!continues) {
      entries.push_back(entry);
      it = open.insert_or_assign(key, OpenCommand{entries.size() - 1, *seconds, {}}).first;
    }
    OpenCommand& command = it->second;
    command.addresses.insert(address);
    command.lastSeconds = std::max(command.lastSeconds, *seconds);
    HistoryEntry& counted = entries[command.entry];
    if (outcome == "sent") ++counted.sent;
    else if (outcome == "refused") ++counted.refused;
    else ++counted.failed;
  }
  std::reverse(entries.begin(), entries.end());
  if (entries.size() > limit) entries.resize(limit);
  return entries;
}

std::vector<HistoryEntry> readHistory(const std::filesystem::path& path, std::size_t limit) {
  // Only its end is read, and a FIFO or a device in its place is never opened.
  const base::FileRead read = base::readRegularFileEnd(path, kHistoryTailBytes);
  const std::string shown = base::utf8FromPath(path);
  switch (read.kind) {
    case base::FileRead::Kind::Read:
      break;
    case base::FileRead::Kind::Missing:
      return {};
    case base::FileRead::Kind::NotRegular:
      throw HistoryError("cannot read the record " + shown + " (" + read.reason + ")");
    default:
      throw HistoryError("cannot read the record " + shown + ": " + read.reason);
  }
  std::string tail = read.bytes;
  // Reading from the middle of a line: that line is not whole, so it is left out.
  if (read.size > tail.size()) tail.erase(0, std::min(tail.size(), tail.find('\n') + 1));
  return historyOf(tail, limit);
}

}  // namespace pa::fleet
