/*
 * Turns the lines of a command record into one entry for each round of a command. historyOf walks
 * a text backwards and readHistory a file, both handing lines to a Gatherer: take filters a line
 * and adds it to its entry, and finish sorts, trims and gives the entries away. Lines with an id
 * are joined by id and round, lines without one by their contents and nearness in time. The lines
 * must come newest first, because take answers false once older ones no longer matter, and finish
 * must be the last call.
 */
#include "fleet/record/CommandHistory.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include "text/DisplayText.h"

namespace pa::fleet {
namespace {

// A missing key or a value of another type reads as empty; get on the wrong type would throw and
// end the whole reading over one line.
std::string textOf(const nlohmann::json& record, const char* key) {
  const auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only JSON integers count: 1.5 or "3" gives nothing, as a missing key does.
std::optional<std::int64_t> numberOf(const nlohmann::json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

bool isDeviceOutcome(const std::string& outcome) {
  return outcome == "sent" || outcome == "refused" || outcome == "failed" ||
         outcome == "may-have-taken" || outcome == "not-sent" || outcome == "interrupted";
}

// take lets only isDeviceOutcome's words through, so the last branch means "failed". A word added
// there needs a branch here too.
void count(HistoryEntry& entry, const std::string& outcome) {
  if (outcome == "sent") ++entry.sent;
  else if (outcome == "refused") ++entry.refused;
  else if (outcome == "may-have-taken") ++entry.mayHaveTaken;
  else if (outcome == "not-sent") ++entry.notSent;
  else if (outcome == "interrupted") ++entry.interrupted;
  else ++entry.failed;
}

// Whether a recorded list of groups ("A, B") names group.
bool namesGroup(const std::string& recorded, const std::string& group) {
  // The whole text is tried first, so a single group whose own name holds ", " is still found.
  if (recorded == group) return true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = recorded.find(", ", start);
    // Whole pieces are compared: for "A, B" and "B", the piece "A" fails, start moves to 3 and "B"
    // matches. "AB, C" does not name "A".
    if (recorded.compare(start, end == std::string::npos ? std::string::npos : end - start,
                         group) == 0)
      return true;
    if (end == std::string::npos) return false;
    start = end + 2;
  }
}

// Whether a recorded schedule (its absolute path) is the one asked for: that path, or a path
// ending in the name asked for.
bool namesSchedule(const std::string& recorded, const std::string& asked) {
  if (recorded == asked) return true;
  // The size check keeps the index below from wrapping around, as there must be a character before
  // the ending.
  if (asked.empty() || recorded.size() <= asked.size()) return false;
  const char before = recorded[recorded.size() - asked.size() - 1];
  // The ending must begin at a separator: "day.txt" matches "/plans/day.txt" but not
  // "/plans/holiday.txt".
  return (before == '/' || before == '\\') &&
         recorded.compare(recorded.size() - asked.size(), asked.size(), asked) == 0;
}

// Gathers the record's lines, newest first, into its commands.
class Gatherer {
 public:
  explicit Gatherer(const HistoryQuery& query) : query_(query) {}

  // Takes the next line back; false once no older line can change the answer.
  bool take(std::string_view line) {
    // Every line counts, blank and damaged ones too. The number serves as a line's age: the
    // higher, the older.
    ++visited_;
    if (line.empty()) return true;
    if (query_.id && line.find(*query_.id) == std::string_view::npos) {
      // Not the command asked for, unless damaged: only a parse could tell, and counting every
      // other line's damage is not asked for.
      return true;
    }
    // With exceptions turned off, bad JSON gives a discarded value, which is no object and so
    // counts as damaged.
    const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
    if (!record.is_object()) {
      ++damaged_;
      return true;
    }
    const std::string started = textOf(record, "started");
    // The joining of lines without ids and the decision to stop both need a time, so a line
    // without a readable one cannot be used.
    const std::optional<long long> seconds = recordSeconds(started);
    if (!seconds) {
      ++damaged_;
      return true;
    }
    // Asked before the filters below, so that a group or schedule matching nothing still lets
    // --since end the reading.
    if (!keepReading(*seconds)) return false;
    const std::string outcome = textOf(record, "outcome");
    // A sound record line that is not about one device is passed over without counting as damaged.
    if (record.find("address") == record.end() || !isDeviceOutcome(outcome)) return true;
    const std::string id = textOf(record, "id");
    // The search above only spared a parse; the id may have stood in another field, so the field
    // itself is compared here.
    if (query_.id && id != *query_.id) return true;
    const std::string group = textOf(record, "group");
    if (query_.group && !namesGroup(group, *query_.group)) return true;
    const std::string schedule = textOf(record, "schedule");
    if (query_.schedule && !namesSchedule(schedule, *query_.schedule)) return true;

    const std::string address = textOf(record, "address");
    // Reached only after all filters, because entryFor may open an entry and each one counts
    // towards the limit. The reference holds for this call only: a later entry may move the
    // vector's elements.
    HistoryEntry& entry = entryFor(record, id, started, *seconds, address);
    // Each older line overwrites these three, so the oldest line visited has the last word.
    entry.group = group;
    entry.schedule = schedule;
    entry.firstAddress = address;
    // Times written in one fixed form sort as text. The comparison is needed because lines are
    // written as devices end, so the oldest line need not have the earliest start.
    if (started < entry.started) entry.started = started;
    count(entry, outcome);
    if (query_.id) {
      entry.deviceLines.push_back({started, textOf(record, "name"), address, outcome,
                                   numberOf(record, "status"), textOf(record, "message"),
                                   numberOf(record, "milliseconds")});
    }
    return true;
  }

  History finish() {
    // Newest first: the command whose oldest line stands later in the record.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      // keepReading lets lines through up to 900 seconds before since, for commands that straddle
      // it. With since 1000 a line at 200 is still read, but a command that began at 200 is
      // dropped here.
      if (query_.since && firstSeconds_[i] < *query_.since) continue;
      order.push_back(i);
    }
    std::sort(order.begin(), order.end(),
              [this](std::size_t a, std::size_t b) { return oldestLine_[a] < oldestLine_[b]; });
    if (order.size() > query_.limit) order.resize(query_.limit);
    History history;
    history.damaged = damaged_;
    for (std::size_t i : order) {
      HistoryEntry& entry = entries_[i];
      // The lines were added newest first; this gives the oldest-first order that deviceLines
      // promises.
      std::reverse(entry.deviceLines.begin(), entry.deviceLines.end());
      history.entries.push_back(std::move(entry));
    }
    return history;
  }

 private:
  // Whether a line started at `seconds` may still belong to the entries asked for: once as many
  // commands as asked for are known, a line far older than the first device of the oldest of
  // them cannot (nor can one far older than --since).
  bool keepReading(long long seconds) {
    if (query_.since && seconds < *query_.since - kHistoryMarginSeconds) return false;
    // While fewer commands than the limit are known, any older line may open another. A query by
    // id has no such stop, as further rounds may stand anywhere before.
    if (query_.id || entries_.size() < query_.limit) return true;
    // Going over all entries for each line would be slow, so the cutoff is worked out on the first
    // line that gets here and then once in 256 lines; in between the last one stands.
    if (visited_ >= checkAt_) {
      checkAt_ = visited_ + 256;
      std::vector<std::pair<std::size_t, long long>> newest;
      for (std::size_t i = 0; i < entries_.size(); ++i) newest.push_back({oldestLine_[i], firstSeconds_[i]});
      // Puts the limit entries with the lowest oldestLine_, the newest commands, in front without
      // sorting the rest. The loop below then needs only those.
      std::nth_element(newest.begin(), newest.begin() + static_cast<std::ptrdiff_t>(query_.limit - 1),
                       newest.end());
      long long earliest = newest.front().second;
      for (std::size_t i = 0; i < query_.limit; ++i) earliest = std::min(earliest, newest[i].second);
      // With a limit of 2 and first starts 5000 and 4700, the cutoff is 4700 - 900 = 3800: a line
      // at 3800 is still taken, one at 3799 ends the reading.
      cutoff_ = earliest - kHistoryMarginSeconds;
    }
    return !cutoff_ || seconds >= *cutoff_;
  }

  HistoryEntry& entryFor(const nlohmann::json& record, const std::string& id,
                         const std::string& started, long long seconds,
                         const std::string& address) {
    const std::optional<std::int64_t> round = numberOf(record, "round");
    std::size_t index = 0;
    if (!id.empty()) {
      // The size is taken before newEntry appends, so it is the index the new entry will get. A
      // missing round is 0 in the key, though the entry itself keeps it as missing.
      const auto [it, made] = byId_.try_emplace({id, round.value_or(0)}, entries_.size());
      if (made) newEntry(record, id, round, started, seconds);
      index = it->second;
    } else {
      index = firstVersionEntry(record, round, started, seconds, address);
    }
    // visited_ only grows, so the latest visit is the oldest line. Start times follow no such
    // order and need the minimum.
    oldestLine_[index] = visited_;
    firstSeconds_[index] = std::min(firstSeconds_[index], seconds);
    return entries_[index];
  }

  // The three vectors grow together here, so that one index fits them all; append to them nowhere
  // else.
  void newEntry(const nlohmann::json& record, const std::string& id,
                const std::optional<std::int64_t>& round, const std::string& started,
                long long seconds) {
    HistoryEntry entry;
    entry.id = id;
    entry.round = round;
    entry.started = started;
    entry.user = textOf(record, "user");
    entry.machine = textOf(record, "machine");
    entry.command = textOf(record, "command");
    entry.text = textOf(record, "text");
    entry.phone = textOf(record, "phone");
    entry.delay = numberOf(record, "delay").value_or(0);
    entry.messageName = textOf(record, "messageName");
    entry.event = textOf(record, "event");
    entries_.push_back(std::move(entry));
    oldestLine_.push_back(visited_);
    firstSeconds_.push_back(seconds);
  }

  // A line without an id joins the open command of the same user, machine, command and texts
  // unless that command has the device already or lies more than kHistoryGapSeconds away.
  std::size_t firstVersionEntry(const nlohmann::json& record,
                                const std::optional<std::int64_t>& round,
                                const std::string& started, long long seconds,
                                const std::string& address) {
    const Key key{textOf(record, "user"),  textOf(record, "machine"), textOf(record, "command"),
                  textOf(record, "text"),  textOf(record, "phone"),
                  numberOf(record, "delay").value_or(0), round.value_or(0)};
    auto it = open_.find(key);
    // The gap is measured from the line last added, not from the first: lines at 1000, 900 and 790
    // are one command, with steps of 100 and 110, but one at 660 is 130 away and opens another.
    // The absolute value is needed as starts may be out of order.
    const bool continues = it != open_.end() && !it->second.addresses.contains(address) &&
                           std::abs(seconds - it->second.nearestSeconds) <= kHistoryGapSeconds;
    if (!continues) {
      newEntry(record, {}, round, started, seconds);
      // Replaces the command open under this key, so still older lines can only join the new one;
      // the earlier entry stays in entries_. newEntry must run first for size() - 1 to be its
      // index.
      it = open_.insert_or_assign(key, Open{entries_.size() - 1, seconds, {}}).first;
    }
    it->second.addresses.insert(address);
    it->second.nearestSeconds = seconds;
    return it->second.entry;
  }

  using Key = std::tuple<std::string, std::string, std::string, std::string, std::string,
                         std::int64_t, std::int64_t>;
  // The command that lines without an id may still join. It holds an index, since a pointer into
  // entries_ would not survive the vector's growth.
  struct Open {
    std::size_t entry;
    long long nearestSeconds;  // of the line last added
    std::set<std::string> addresses;
  };

  // Held by reference: the query must outlive the Gatherer.
  const HistoryQuery& query_;
  std::vector<HistoryEntry> entries_;
  std::vector<std::size_t> oldestLine_;  // per entry: when its oldest line was visited
  std::vector<long long> firstSeconds_;  // per entry: its first device's start
  std::map<std::pair<std::string, std::int64_t>, std::size_t> byId_;
  std::map<Key, Open> open_;
  std::size_t visited_ = 0;
  std::size_t checkAt_ = 0;
  std::optional<long long> cutoff_;
  std::size_t damaged_ = 0;
};

}  // namespace

std::optional<long long> recordSeconds(const std::string& utc) {
  int year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // Reading stops after the six numbers, so the fraction and the zone letter are neither used nor
  // checked.
  if (std::sscanf(utc.c_str(), "%4d-%2u-%2uT%2u:%2u:%2u", &year, &month, &day, &hour, &minute,
                  &second) != 6)
    return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                         std::chrono::day(day)};
  // ok() refuses days such as 30 February, and 60 is let through as a leap second.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const auto days = std::chrono::sys_days(date).time_since_epoch();
  // "1970-01-02T00:01:05Z" gives 86400 + 0 + 60 + 5 = 86465.
  return std::chrono::duration_cast<std::chrono::seconds>(days).count() + hour * 3600LL +
         minute * 60LL + second;
}

History historyOf(const std::string& lines, const HistoryQuery& query) {
  Gatherer gatherer(query);
  std::size_t end = lines.size();
  // A final newline closes the last line; left in, it would add an empty line.
  if (end > 0 && lines[end - 1] == '\n') --end;
  for (;;) {
    // For "a\nb\n" end is 3 and start 1, giving "b"; then end is 1 and no newline is left, giving
    // "a". The test for 0 keeps end - 1 from wrapping when the text is empty or starts with a
    // newline.
    const std::size_t start = end == 0 ? std::string::npos : lines.rfind('\n', end - 1);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    if (!gatherer.take(std::string_view(lines).substr(from, end - from))) break;
    if (start == std::string::npos) break;
    end = start;
  }
  return gatherer.finish();
}

DeviceOutcome outcomeOf(const HistoryDevice& device) {
  DeviceOutcome outcome;
  // The other outcomes keep the default kind and are told apart by the two flags below: "not-sent"
  // sets only interrupted, "may-have-taken" only requestSent, and "interrupted" both.
  if (device.outcome == "sent") outcome.kind = DeviceOutcome::Kind::Sent;
  else if (device.outcome == "refused") outcome.kind = DeviceOutcome::Kind::Refused;
  outcome.status = device.status ? std::optional<int>(static_cast<int>(*device.status)) : std::nullopt;
  outcome.requestSent = device.outcome == "may-have-taken" || device.outcome == "interrupted";
  outcome.interrupted = device.outcome == "not-sent" || device.outcome == "interrupted";
  outcome.message = device.message;
  // The record is a file anyone may have changed: its text is shown on one line, made safe.
  outcome.shown = text::escapeLineText(device.message);
  outcome.milliseconds = device.milliseconds.value_or(0);
  return outcome;
}

History readHistory(const std::filesystem::path& path, const HistoryQuery& query) {
  Gatherer gatherer(query);
  // The gatherer's false is passed on as the sign to stop, so a long record need not be read to
  // its start.
  visitRecordBackwards(path, query.maxBytes,
                       [&gatherer](std::string_view line) { return gatherer.take(line); });
  return gatherer.finish();
}

// Without filters, and without the count of damaged lines, which is dropped here.
std::vector<HistoryEntry> historyOf(const std::string& lines, std::size_t limit) {
  HistoryQuery query;
  query.limit = limit;
  return historyOf(lines, query).entries;
}

std::vector<HistoryEntry> readHistory(const std::filesystem::path& path, std::size_t limit) {
  HistoryQuery query;
  query.limit = limit;
  return readHistory(path, query).entries;
}

}  // namespace pa::fleet
