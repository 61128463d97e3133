// The recent commands of a command record, gathered from its per-device lines.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device/Command.h"
#include "fleet/record/CommandHistory.h"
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
    for (int i = 0; written < kHistoryTailBytes + 4096; ++i) {
      const std::string l =
          line("dev" + std::to_string(i), DeviceOutcome::Kind::Sent, std::chrono::seconds(i * 1000),
               {"speak", padding, "", 0});
      out << l;
      written += l.size();
    }
  }
  const std::vector<HistoryEntry> history = readHistory(path, 1'000'000);
  ASSERT_FALSE(history.empty());
  for (const HistoryEntry& entry : history) EXPECT_EQ(entry.devices(), 1u);
  EXPECT_LT(history.size() * 300, kHistoryTailBytes + 4096);
  EXPECT_THROW(readHistory(std::filesystem::path(::testing::TempDir()), 10), HistoryError);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace pa::fleet
