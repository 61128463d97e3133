// The machine's bells as the Bells panel reads them: each schedule's runner, pause, the machine's
// hold and next event, and files that are no schedule refused by name without being opened.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "base/SystemPlatform.h"
#include "campus/BellsModel.h"
#include "schedule/MachineHold.h"
#include "schedule/PauseState.h"
#include "schedule/ScheduleLock.h"
#include "support/RuleTimeZone.h"
#include "support/TestPlatform.h"

namespace pa::campus {
namespace {

using namespace std::chrono;

// Lays out throwaway schedule folders under the test directory, hands their places to readBells
// with a fixed instant and a UTC rule zone, and compares the texts that come back. The first test
// reads the same places twice: before anything is locked, paused or held, and again inside a block
// where a ScheduleLock, a pause file and a hold file exist. The second test puts a FIFO where a
// schedule should be. Both clear their folder before they begin, so leftovers of a broken run
// cannot change the result.
TEST(Bells, EachScheduleSaysWhetherItRunsIsPausedOrHeldAndWhatItSendsNext) {
  const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / "campus_bells";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "etc" / "groups");
  std::filesystem::create_directories(root / "home" / "schedule.toml");  // a folder by that name
  const std::filesystem::path service = root / "etc" / "schedule.toml";
  std::ofstream(service, std::ios::binary)
      << "[[event]]\nname = \"First bell\"\ntime = \"08:00\"\nhost = \"127.0.0.1:9\"\nspeak = \"Bell\"\n";
  // One readable file, one folder where a file should be, and one path with nothing at it. The
  // results come back in this order, and the indexes below rely on it.
  const std::vector<BellsSchedulePlace> places{
      {"The service's", service, root / "etc" / "groups"},
      {"Yours", root / "home" / "schedule.toml", {}},
      {"Theirs", root / "nowhere.toml", {}}};
  const std::string holdPath = base::utf8FromPath(root / "etc" / "hold");
  const auto utc = std::make_shared<const testing::RuleTimeZone>(testing::RuleTimeZone::utc());
  // Monday 2026-11-23, 07:30 UTC.
  const sys_seconds now = sys_days(2026y / November / 23) + hours(7) + minutes(30);

  BellsState state = readBells(places, holdPath, now, {}, utc);
  ASSERT_EQ(state.schedules.size(), 3u);
  EXPECT_EQ(state.holdText, "The bells are not held.");
  EXPECT_EQ(state.schedules[0].state, "not running");
  // The bell has a time but no date, and now is 07:30, so its next ringing is 08:00 on the same
  // Monday.
  EXPECT_EQ(state.schedules[0].next, "Mon 2026-11-23 08:00 First bell");
  EXPECT_EQ(state.schedules[1].state, "not running");
  EXPECT_EQ(state.schedules[1].next, base::utf8FromPath(root / "home" / "schedule.toml") +
                                         ": cannot read the schedule (a folder, not a file): it does not run");
  EXPECT_EQ(state.schedules[2].state, "no such file");

  {
    // A runner holds the service's schedule, which is paused, and the machine's bells are held.
    // (The lock ends with the block: Windows removes no file that is open.)
    const schedule::ScheduleLock runner(base::utf8FromPath(service));
    schedule::Pause pause;
    // 07:30 less ten minutes gives the 07:20 in the expected state; the hold below, five minutes
    // back, gives 07:25.
    pause.since = now - minutes(10);
    pause.user = "ann";
    schedule::writePause(schedule::pauseFilePath(base::utf8FromPath(service)), pause);
    schedule::writeHold(holdPath, holdFromHere(schedule::kLockdownReason, now - minutes(5)));
    state = readBells(places, holdPath, now, {}, utc);
    EXPECT_EQ(state.schedules[0].state, "held, paused since Mon 2026-11-23 07:20 by ann, running (process " +
                                            std::to_string(base::processId()) + ")");
    EXPECT_TRUE(state.schedules[0].running);
    // This place has neither lock nor pause, yet it reads as held too: the hold belongs to the
    // machine, not to one schedule.
    EXPECT_EQ(state.schedules[1].state, "held, not running");
    ASSERT_TRUE(state.hold);
    // Only the start is compared, since the rest names who set the hold and differs from computer
    // to computer.
    EXPECT_EQ(state.holdText.rfind("The bells are held since 07:25 by a lockdown (set by ", 0), 0u) << state.holdText;
  }
  std::filesystem::remove_all(root);
}

TEST(Bells, AScheduleThatIsAFifoIsRefusedByNameWithoutWaitingOnIt) {
  const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / "campus_bells_fifo";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  const std::filesystem::path fifo = root / "schedule.toml";
  if (!testing::makeFifo(fifo.string())) GTEST_SKIP() << "no FIFOs on this system";
  const auto utc = std::make_shared<const testing::RuleTimeZone>(testing::RuleTimeZone::utc());
  // Opening a FIFO for reading waits for a writer, and none exists here, so a reader that opened
  // it would hang this test.
  const BellsState state = readBells({{"Yours", fifo, {}}}, std::nullopt, sys_days(2026y / November / 23), {}, utc);
  ASSERT_EQ(state.schedules.size(), 1u);
  EXPECT_EQ(state.schedules[0].state, "not running");
  EXPECT_NE(state.schedules[0].next.find(base::utf8FromPath(fifo) + ": "), std::string::npos);
  EXPECT_NE(state.schedules[0].next.find("it does not run"), std::string::npos) << state.schedules[0].next;
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace pa::campus
