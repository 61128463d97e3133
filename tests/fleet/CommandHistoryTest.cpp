// The recent commands of a command record, gathered from its per-device lines.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device/Command.h"
#include "base/SystemPlatform.h"
#include "fleet/record/CommandHistory.h"
#include "fleet/record/CommandLog.h"
#include "fleet/record/CommandRecord.h"
#include "fleet/record/RecordTail.h"

namespace pa::fleet {
namespace {

using namespace std::chrono_literals;

// A record line as CommandLog writes it.
std::string line(const std::string& address, DeviceOutcome::Kind kind, std::chrono::seconds at,
                 const device::SentCommand& command = {"speak", "Fire drill", "", 0},
                 const std::string& user = "ann") {
  DeviceOutcome outcome;
  outcome.kind = kind;
  outcome.started = std::chrono::system_clock::time_point(1'777'000'000s + at);
  return logLine({address, ""}, command, outcome, {user, "desk1"});
}

TEST(CommandHistory, LinesGatherIntoCommandsNewestFirstWithTheirOutcomeCounts) {
  using K = DeviceOutcome::Kind;
  const device::SentCommand settings{"settings", "", "5551234", 3};
  const std::string record =
      // A run of three, interleaved with another user's run of the same text.
      line("a", K::Sent, 0s) + line("x", K::Sent, 0s, {"speak", "Fire drill", "", 0}, "bob") +
      line("b", K::Failed, 1s) + line("c", K::Refused, 2s) +
      // The failed ones once more, right after: a second command, since "b" was there already.
      line("b", K::Sent, 10s) + line("c", K::Sent, 10s) +
      // Not a record line, and a line cut short: passed over.
      "garbage\n{\"started\":\"2026-\n" +
      // Another command, and the same text again much later.
      line("a", K::Sent, 20s, settings) + line("d", K::Sent, 600s);
  const std::vector<HistoryEntry> history = historyOf(record, 10);
  ASSERT_EQ(history.size(), 5u);
  struct Expected {
    std::string user, command;
    std::size_t sent, refused, failed;
  };
  const Expected expected[] = {
      {"ann", "speak", 1, 0, 0},     // d, ten minutes on
      {"ann", "settings", 1, 0, 0},  // a
      {"ann", "speak", 2, 0, 0},     // b, c again
      {"bob", "speak", 1, 0, 0},
      {"ann", "speak", 1, 1, 1},     // a, b, c
  };
  for (std::size_t i = 0; i < history.size(); ++i) {
    EXPECT_EQ(history[i].user, expected[i].user) << i;
    EXPECT_EQ(history[i].command, expected[i].command) << i;
    EXPECT_EQ(history[i].sent, expected[i].sent) << i;
    EXPECT_EQ(history[i].refused, expected[i].refused) << i;
    EXPECT_EQ(history[i].failed, expected[i].failed) << i;
  }
  EXPECT_EQ(history[1].phone, "5551234");
  EXPECT_EQ(history[1].delay, 3);
  EXPECT_EQ(history[4].text, "Fire drill");
  EXPECT_EQ(history[4].started, "2026-04-24T03:06:40.000Z");
  EXPECT_EQ(historyOf(record, 2).size(), 2u);
  EXPECT_EQ(historyOf(record, 2)[0].started, history[0].started);
}

TEST(RecordTail, WholeLinesComeNewestFirstWithinTheBytesAskedForAndTheReaderMayStopEarly) {
  const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / "record_tail.jsonl";
  // A line longer than any record's in the middle, and a last line still being written.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      << "first\n" << std::string(kMaxRecordLineBytes + 1, 'x') << "\nsecond\nthird\n{\"half";
  auto linesOf = [&](std::size_t maxBytes, std::size_t stopAfter) {
    std::vector<std::string> lines;
    visitRecordBackwards(path, maxBytes, [&](std::string_view line) {
      lines.emplace_back(line);
      return lines.size() < stopAfter;
    });
    return lines;
  };
  EXPECT_EQ(linesOf(SIZE_MAX, 10), (std::vector<std::string>{"third", "second", "first"}));
  EXPECT_EQ(linesOf(SIZE_MAX, 1), std::vector<std::string>{"third"});
  // The last 19 bytes start with "second", but whether a line begins there cannot be told: it is
  // left out. One byte more shows its line end before it.
  EXPECT_EQ(linesOf(19, 10), std::vector<std::string>{"third"});
  EXPECT_EQ(readRecordTail(path, 20), "second\nthird\n");
  std::filesystem::remove(path);
  EXPECT_TRUE(linesOf(SIZE_MAX, 10).empty());  // no record, no lines
}

TEST(CommandHistory, ARecordIsReadFromItsEndAndAMissingOneHasNoHistory) {
  constexpr std::size_t kTail = 1024 * 1024;
  const std::filesystem::path path =
      std::filesystem::path(::testing::TempDir()) / "command_history.jsonl";
  std::filesystem::remove(path);
  EXPECT_TRUE(readHistory(path, 10).empty());
  {
    std::ofstream out(path, std::ios::binary);
    // More than the tail that is read: the oldest commands fall away, and the line cut by the
    // tail's start is not miscounted.
    const std::string padding(200, 'x');
    std::size_t written = 0;
    for (int i = 0; written < kTail + 4096; ++i) {
      const std::string l =
          line("dev" + std::to_string(i), DeviceOutcome::Kind::Sent, std::chrono::seconds(i * 1000),
               {"speak", padding, "", 0});
      out << l;
      written += l.size();
    }
  }
  HistoryQuery query;
  query.limit = 1'000'000;
  query.maxBytes = kTail;
  const std::vector<HistoryEntry> history = readHistory(path, query).entries;
  ASSERT_FALSE(history.empty());
  for (const HistoryEntry& entry : history) EXPECT_EQ(entry.devices(), 1u);
  EXPECT_LT(history.size() * 300, kTail + 4096);
  EXPECT_THROW(readHistory(std::filesystem::path(::testing::TempDir()), 10), HistoryError);
  std::filesystem::remove(path);
}

// A device's outcome as a run reports it.
DeviceOutcome outcomeOf(DeviceOutcome::Kind kind, std::chrono::seconds at, bool requestSent = false) {
  DeviceOutcome outcome;
  outcome.kind = kind;
  outcome.requestSent = requestSent;
  outcome.started = std::chrono::system_clock::time_point(1'777'000'000s + at);
  outcome.message = kind == DeviceOutcome::Kind::Sent ? "Command sent" : "no";
  return outcome;
}

TEST(CommandHistory, EachCommandIsOneEntryByItsIdEachRoundOneAndOlderLinesStillCount) {
  using K = DeviceOutcome::Kind;
  const std::filesystem::path path =
      std::filesystem::path(::testing::TempDir()) / "command_history_ids.jsonl";
  std::filesystem::remove(path);
  // A line from before ids, and a line that is no record's, first.
  std::ofstream(path, std::ios::binary) << line("old", K::Sent, 0s) << "garbage\n";
  std::string broadcastId, repeatedId;
  {
    auto writer = std::make_shared<RecordWriter>(base::utf8FromPath(path));
    RecordLine fields;
    fields.set("messageName", std::string("lockdown"));
    fields.set("group", std::string("school, annex"));
    // A message naming {device}: each of 30 rooms hears its own text, and it is one command.
    CommandLog broadcast(writer, {"speak", "Lockdown, Room 1", "", 0}, {"ann", "desk1"}, fields);
    broadcastId = broadcast.id();
    for (int i = 0; i < 30; ++i) {
      const K kind = i == 3 ? K::Refused : i == 5 || i == 7 ? K::Failed : K::Sent;
      DeviceOutcome outcome = outcomeOf(kind, 60s + std::chrono::seconds(i % 4), i == 7);
      outcome.sentText = "Lockdown, Room " + std::to_string(i + 1);
      broadcast.record({"10.0.0." + std::to_string(i + 1), "Room " + std::to_string(i + 1)}, outcome);
    }
    // A command in two rounds, its second stopped before one device began.
    CommandLog repeated(writer, {"speak", "Drill", "", 0}, {"bob", "desk2"});
    repeatedId = repeated.id();
    for (std::size_t round = 1; round <= 2; ++round) {
      for (int i = 0; i < 2; ++i) {
        DeviceOutcome outcome = outcomeOf(K::Sent, 300s + std::chrono::seconds(60 * round));
        if (round == 2 && i == 1) {
          outcome.kind = K::Failed;
          outcome.interrupted = true;
        }
        outcome.round = round;
        repeated.record({"10.0.1." + std::to_string(i + 1), ""}, outcome);
      }
    }
    EXPECT_EQ(writer->finish().lost, 0u);
  }
  EXPECT_NE(broadcastId, repeatedId);
  EXPECT_EQ(broadcastId.size(), 16u);

  const History history = readHistory(path, HistoryQuery{});
  EXPECT_EQ(history.damaged, 1u);
  ASSERT_EQ(history.entries.size(), 4u);
  struct Expected {
    std::string id;
    std::optional<std::int64_t> round;
    std::size_t sent, refused, failed, mayHaveTaken, notSent;
  };
  const Expected expected[] = {
      {repeatedId, 2, 1, 0, 0, 0, 1},
      {repeatedId, 1, 2, 0, 0, 0, 0},
      {broadcastId, std::nullopt, 27, 1, 1, 1, 0},
      {"", std::nullopt, 1, 0, 0, 0, 0},  // the line from before ids
  };
  for (std::size_t i = 0; i < 4; ++i) {
    const HistoryEntry& entry = history.entries[i];
    EXPECT_EQ(entry.id, expected[i].id) << i;
    EXPECT_EQ(entry.round, expected[i].round) << i;
    EXPECT_EQ(entry.sent, expected[i].sent) << i;
    EXPECT_EQ(entry.refused, expected[i].refused) << i;
    EXPECT_EQ(entry.failed, expected[i].failed) << i;
    EXPECT_EQ(entry.mayHaveTaken, expected[i].mayHaveTaken) << i;
    EXPECT_EQ(entry.notSent, expected[i].notSent) << i;
    EXPECT_TRUE(entry.deviceLines.empty()) << i;
  }
  const HistoryEntry& broadcast = history.entries[2];
  EXPECT_EQ(broadcast.messageName, "lockdown");
  EXPECT_EQ(broadcast.group, "school, annex");
  EXPECT_EQ(broadcast.user, "ann");
  EXPECT_EQ(broadcast.started, "2026-04-24T03:07:40.000Z");  // the earliest device's

  // Filters, and one command asked for by its id with every device's line in the record's order.
  HistoryQuery query;
  query.group = "annex";
  ASSERT_EQ(readHistory(path, query).entries.size(), 1u);
  query.group = "anne";
  EXPECT_TRUE(readHistory(path, query).entries.empty());
  query = {};
  query.since = 1'777'000'000 + 330;
  EXPECT_EQ(readHistory(path, query).entries.size(), 2u);  // the two rounds
  query = {};
  query.limit = 1;
  EXPECT_EQ(readHistory(path, query).entries.front().round, 2);
  query = {};
  query.id = broadcastId;
  const History one = readHistory(path, query);
  ASSERT_EQ(one.entries.size(), 1u);
  ASSERT_EQ(one.entries[0].deviceLines.size(), 30u);
  EXPECT_EQ(one.entries[0].deviceLines[0].name, "Room 1");
  EXPECT_EQ(one.entries[0].deviceLines[5].outcome, "failed");
  EXPECT_EQ(one.entries[0].deviceLines[7].outcome, "may-have-taken");
  EXPECT_EQ(one.entries[0].deviceLines[29].address, "10.0.0.30");
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace pa::fleet
