// The command record: each device's command as one line of JSON, appended whole.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/SystemPlatform.h"
#include "fleet/record/CommandLog.h"
#include "fleet/record/CommandRecord.h"
#include "support/AllocationFailure.h"
#include "support/TestPlatform.h"

namespace pa::fleet {
namespace {

using namespace std::chrono;

// Checks how one device's outcome becomes a JSON line and how such lines reach a file. The first
// tests call utcTimestamp and logLine with outcomes built by hand and compare the whole text. The
// CommandLog tests start from a freshly truncated file, pass outcomes to record() and read the
// file back only once the log has been finished or destroyed, because record() can return before
// its line is written. Losses show up in the summary from finish(), whereas a file that cannot be
// opened throws from the constructor.
system_clock::time_point at(int y, unsigned m, unsigned d, int hour, int minute, int second,
                            int millisecond) {
  // sys_days counts from the Unix epoch with no time zone, so the expected text does not depend on
  // the zone of the machine running the test.
  return sys_days(year(y) / month(m) / day(d)) + hours(hour) + minutes(minute) + seconds(second) +
         milliseconds(millisecond);
}

TEST(CommandRecord, TimesAreUtcWithMilliseconds) {
  EXPECT_EQ(utcTimestamp(at(2026, 5, 4, 9, 8, 7, 6)), "2026-05-04T09:08:07.006Z");
  // The last millisecond of a year: rounding up instead of cutting off would carry through every
  // field to 2000-01-01.
  EXPECT_EQ(utcTimestamp(at(1999, 12, 31, 23, 59, 59, 999)), "1999-12-31T23:59:59.999Z");
  EXPECT_EQ(utcTimestamp(system_clock::time_point{}), "1970-01-01T00:00:00.000Z");
}

TEST(CommandRecord, ALineHoldsTheDeviceTheCommandAndItsOutcomeInAscii) {
  DeviceOutcome outcome;
  outcome.kind = DeviceOutcome::Kind::Refused;
  outcome.status = 500;
  outcome.body = "busy";
  outcome.message = "Command failed: busy";
  outcome.started = at(2026, 5, 4, 9, 8, 7, 6);
  outcome.milliseconds = 42;
  const device::SentCommand speak{"speak", "Caf\xC3\xA9 ?", "", 0};
  // The two-character password comes out as eight asterisks, so not even its length shows. The
  // body has no key of its own; "busy" appears only through the message.
  EXPECT_EQ(logLine({"bob:pw@10.0.0.1", "Lobby"}, speak, outcome, {"op", "desk"}),
            "{\"started\":\"2026-05-04T09:08:07.006Z\",\"user\":\"op\",\"machine\":\"desk\",\"version\":2,"
            "\"name\":\"Lobby\",\"address\":\"bob:********@10.0.0.1\",\"command\":\"speak\","
            "\"text\":\"Caf\\u00e9 ?\",\"outcome\":\"refused\",\"status\":500,"
            "\"message\":\"Command failed: busy\",\"milliseconds\":42}\n");
  // Kind, status and milliseconds keep their defaults here, which the line shows as "failed", null
  // and 0.
  DeviceOutcome failed;
  failed.message = "Socket Error # 10061\r\nConnection refused.";
  failed.started = outcome.started;
  // An empty name becomes null, while an empty user or machine stays an empty string. The line
  // break inside the message is escaped, since a raw one would split the record in two.
  EXPECT_EQ(logLine({"10.0.0.2", ""}, {"settings", "", "555", 3}, failed, {}),
            "{\"started\":\"2026-05-04T09:08:07.006Z\",\"user\":\"\",\"machine\":\"\",\"version\":2,"
            "\"name\":null,\"address\":\"10.0.0.2\",\"command\":\"settings\",\"phone\":\"555\","
            "\"delay\":3,\"outcome\":\"failed\",\"status\":null,"
            "\"message\":\"Socket Error # 10061\\r\\nConnection refused.\",\"milliseconds\":0}\n");
}

TEST(CommandRecord, BytesThatAreNotUtf8BecomeAReplacementAndTheLineStillGoesOut) {
  DeviceOutcome outcome;
  outcome.kind = DeviceOutcome::Kind::Sent;
  outcome.message = "Command sent";
  outcome.started = at(2026, 5, 4, 9, 8, 7, 6);
  // A name from a group file and a text from a saved message, neither of them UTF-8.
  EXPECT_EQ(logLine({"10.0.0.3", "Hall\xFF"}, {"speak", "caf\xE9", "", 0}, outcome, {"op\xC3", "desk"}),
            "{\"started\":\"2026-05-04T09:08:07.006Z\",\"user\":\"op\\ufffd\",\"machine\":\"desk\",\"version\":2,"
            "\"name\":\"Hall\\ufffd\",\"address\":\"10.0.0.3\",\"command\":\"speak\","
            "\"text\":\"caf\\ufffd\",\"outcome\":\"sent\",\"status\":null,"
            "\"message\":\"Command sent\",\"milliseconds\":0}\n");
}

TEST(CommandLog, LinesFromManyThreadsAreAppendedWholeAfterWhatTheFileHeld) {
  const std::string path = ::testing::TempDir() + "fleet_command_log.jsonl";
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // log opens it.
  std::ofstream(base::pathFromUtf8(path), std::ios::binary | std::ios::trunc) << "an earlier line\n";
  {
    // The enclosing block destroys the log before the file is read, and the count of 200 relies on
    // the destructor leaving no line unwritten. The 3000-character text makes lines long enough
    // for mixed writes to show.
    CommandLog log(path, {"speak", std::string(3000, 'x'), "", 0}, {"op", "desk"});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      // t is captured by value because the loop changes it while the threads run.
      threads.emplace_back([&log, t] {
        DeviceOutcome outcome;
        outcome.kind = DeviceOutcome::Kind::Sent;
        outcome.message = "Command sent";
        for (int i = 0; i < 50; ++i) log.record({"10.0.0." + std::to_string(t), ""}, outcome);
      });
    }
    // The threads use log by reference, so they must end before it leaves its scope.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(log.failure(), std::nullopt);
  }
  std::ifstream in(base::pathFromUtf8(path), std::ios::binary);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "an earlier line");
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    EXPECT_EQ(line.front(), '{');
    // 17 is the length of the expected ending: 14 for the quoted key, then the colon, the zero and
    // the brace. A line cut short or run into another would fail here or at the opening brace.
    EXPECT_EQ(line.substr(line.size() - 17), "\"milliseconds\":0}");
  }
  EXPECT_EQ(lines, 200);

  // A file that cannot be opened for appending says why, before anything is recorded.
  EXPECT_THROW(CommandLog(::testing::TempDir(), {}, {}), base::AppendFileError);
}

TEST(CommandLog, ARecordThatMemoryCannotHoldIsCountedLostRatherThanThrown) {
  const std::string path = ::testing::TempDir() + "fleet_command_log_no_memory.jsonl";
  std::ofstream(base::pathFromUtf8(path), std::ios::binary | std::ios::trunc);
  CommandLog log(path, {"speak", "x", "", 0}, {"op", "desk"});
  DeviceOutcome outcome;
  outcome.kind = DeviceOutcome::Kind::Sent;
  outcome.message = "Command sent";
  {
    // Allocations fail only while this object lives. The address is short enough for the usual
    // small-string buffer, so the failure should arise inside record() and not while its arguments
    // are built.
    testing::FailedAllocations noMemory;
    EXPECT_NO_THROW(log.record({"10.0.0.1", ""}, outcome));
  }
  // With memory back, a second record shows that one loss does not stop the log.
  log.record({"10.0.0.2", ""}, outcome);
  const CommandLog::Summary summary = log.finish();
  // Lost records are counted in records too: two handed over, one lost, so one line in the file.
  EXPECT_EQ(summary.records, 2u);
  EXPECT_EQ(summary.lost, 1u);
  EXPECT_EQ(summary.failure, "out of memory for the record");
  std::ifstream in(base::pathFromUtf8(path), std::ios::binary);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_NE(line.find("\"address\":\"10.0.0.2\""), std::string::npos) << line;
  EXPECT_FALSE(std::getline(in, line));
}

TEST(CommandLog, RecordingNeverWaitsForTheFileAndKeepsTheOrderOfArrival) {
  const std::string path = ::testing::TempDir() + "fleet_command_log_locked.jsonl";
  std::ofstream(base::pathFromUtf8(path), std::ios::binary | std::ios::trunc) << "held\n";
  testing::RecordLockHolder other(path);
  // Without the lock the test would prove nothing. The check stands before the thread is created,
  // because returning past a joinable std::thread ends the process.
  ASSERT_TRUE(other.held());
  // The other program lets go of its lock after 2 s.
  std::thread releaser([&other] {
    std::this_thread::sleep_for(2s);
    other.release();
  });
  CommandLog log(path, {"speak", "x", "", 0}, {"op", "desk"});
  DeviceOutcome outcome;
  outcome.kind = DeviceOutcome::Kind::Sent;
  outcome.message = "Command sent";
  const auto start = steady_clock::now();
  for (int i = 0; i < 50; ++i) log.record({"10.0.0." + std::to_string(i), ""}, outcome);
  // Measured before finish(), which does have to wait for the lock.
  const auto handedOver = steady_clock::now() - start;
  const CommandLog::Summary summary = log.finish();
  releaser.join();
  // One second is half the time the lock is held, so a record() that waited for it would clearly
  // overrun.
  EXPECT_LT(handedOver, 1s) << "record() waited for the lock";
  EXPECT_EQ(summary.records, 50u);
  // The log was given no wait limit, so its default has to outlast the 2 s hold.
  EXPECT_EQ(summary.lost, 0u);
  EXPECT_EQ(summary.failure, std::nullopt);

  std::ifstream in(base::pathFromUtf8(path), std::ios::binary);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "held");
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_NE(line.find("\"address\":\"10.0.0." + std::to_string(i) + "\""), std::string::npos)
        << line;
  }
  EXPECT_FALSE(std::getline(in, line));
}

TEST(CommandLog, EveryLineWaitingForALockThatStaysHeldIsCountedLostAndNoneIsWritten) {
  const std::string path = ::testing::TempDir() + "fleet_command_log_stays_locked.jsonl";
  std::ofstream(base::pathFromUtf8(path), std::ios::binary | std::ios::trunc) << "held\n";
  testing::RecordLockHolder other(path);
  ASSERT_TRUE(other.held());
  // The 300 ms limit is how long lines may wait for the lock; it returns in the failure text
  // below.
  CommandLog log(path, {"speak", std::string(1000, 'x'), "", 0}, {"op", "desk"}, 300ms);
  DeviceOutcome outcome;
  outcome.kind = DeviceOutcome::Kind::Sent;
  outcome.message = "Command sent";
  // More lines than one write takes at a time wait behind the lock together.
  for (int i = 0; i < 150; ++i) log.record({"10.0.0." + std::to_string(i), ""}, outcome);
  // finish() must return although the lock is still held. Releasing it earlier could let some
  // lines through and change the count.
  const CommandLog::Summary summary = log.finish();
  other.release();
  EXPECT_EQ(summary.records, 150u);
  EXPECT_EQ(summary.lost, 150u);
  EXPECT_EQ(summary.failure, "the file stayed locked by another program for 300 ms");
  std::ifstream in(base::pathFromUtf8(path), std::ios::binary);
  std::stringstream held;
  held << in.rdbuf();
  EXPECT_EQ(held.str(), "held\n");
}

}  // namespace
}  // namespace pa::fleet
