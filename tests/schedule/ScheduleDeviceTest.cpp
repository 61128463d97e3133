// A schedule run end to end: padevice on loopback hears each event at its second.

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "pacmd/PacmdApp.h"
#include "pacmd/ScheduleCommand.h"
#include "fleet/run/Clock.h"
#include "support/ChildProcess.h"
#include "support/PacmdRun.h"
#include "support/RuleTimeZone.h"
#include "support/ScheduleFixture.h"

namespace pa::schedule {
namespace {

using namespace std::chrono;

// The system's clock moved so that its day is one the test chooses; sleeps are real.
class ShiftedClock : public fleet::Clock {
 public:
  // The shift is taken once, at construction, so the clock starts at startsAt and then runs on at
  // the system's pace. A test begun at 14:00:00 with startsAt 09:59:59 reads 10:00:01 two seconds
  // later.
  explicit ShiftedClock(WallTime startsAt) : shift_(startsAt - system_clock::now()) {}
  WallTime wallNow() override { return system_.wallNow() + shift_; }
  SteadyTime steadyNow() override { return system_.steadyNow(); }
  Waking sleepUntil(SteadyTime until, net::StopSignal& stop) override { return system_.sleepUntil(until, stop); }
  // The caller's moment is on the shifted scale, so the shift is taken off before the system clock
  // waits for it. Passed on unchanged, it would be off by the whole distance between the test's
  // day and today.
  Waking sleepUntilWall(WallTime until, net::StopSignal& stop) override {
    return system_.sleepUntilWall(until - shift_, stop);
  }

 private:
  fleet::SystemClock system_;
  system_clock::duration shift_;
};

TEST(ScheduleDevice, PadeviceHearsEachRepeatTwoSecondsApartAndTheRecordHasThem) {
  testing::ChildProcess padevice({PADEVICE_EXECUTABLE, "--listen", "127.0.0.1:0"});
  // Port 0 lets the system pick a free port, so the address is known only from this first line and
  // the schedule can be written only after it.
  const auto listening = padevice.readLine(5s);
  ASSERT_TRUE(listening);
  const std::string prefix = "listening on http://127.0.0.1:";
  ASSERT_EQ(listening->rfind(prefix, 0), 0u) << *listening;
  const std::string address = "127.0.0.1:" + listening->substr(prefix.size());

  const testing::ScheduleFolder folder("schedule_device");
  folder.write("drill.toml", "[[event]]\nname = \"Drill\"\ntime = \"10:00\"\nhost = \"" + address +
                                 "\"\nspeak = \"Drill\"\nrepeat = 3\nevery = \"2s\"\n");
  const testing::RuleTimeZone utc = testing::RuleTimeZone::utc();
  // A second before 10:00 on a Monday.
  auto clock = std::make_shared<ShiftedClock>(sys_days(2026y / November / 23) + hours(9) + minutes(59) + seconds(59));
  pacmd::ScheduleSeams seams;
  // The seams and the zone are lent by pointer to the run on the other thread, so both must live
  // until runner.join().
  seams.zone = &utc;
  pacmd::PacmdContext context;
  context.schedule = &seams;
  context.clock = clock;
  context.stop = std::make_shared<net::StopSignal>();
  // Written by the runner thread and read only after the join, which is what makes it need no
  // lock.
  testing::PacmdOutcome outcome{};
  std::thread runner([&] {
    outcome = testing::runPacmdWith({"schedule", "run", folder.path("drill.toml"), "--log", folder.path("record.log")},
                                    context);
  });
  std::vector<std::string> heard;
  for (int i = 0; i < 3; ++i) {
    const auto line = padevice.readLine(10s);
    // A missing line leaves the loop rather than the test: returning here with the thread still
    // joinable would end the whole process.
    if (!line) break;
    heard.push_back(*line);
  }
  // The stop is what ends the run, hence the status 130 expected below rather than 0.
  context.stop->stop();
  runner.join();
  EXPECT_EQ(heard, std::vector<std::string>(3, address + ": speak Drill"));
  EXPECT_EQ(outcome.status, 130) << outcome.err;
  EXPECT_EQ(outcome.out,
            "2026-11-23 10:00 Drill (1 of 3): 1 device, 1 sent, 0 refused, 0 failed\n"
            "2026-11-23 10:00:02 Drill (2 of 3): 1 device, 1 sent, 0 refused, 0 failed\n"
            "2026-11-23 10:00:04 Drill (3 of 3): 1 device, 1 sent, 0 refused, 0 failed\n");
  std::ifstream record(base::pathFromUtf8(folder.path("record.log")));
  int sent = 0;
  for (std::string line; std::getline(record, line);) sent += line.find("\"outcome\":\"sent\"") != std::string::npos;
  EXPECT_EQ(sent, 3);
  padevice.requestStop();
  EXPECT_EQ(padevice.waitForExit(5s), 0);
}

}  // namespace
}  // namespace pa::schedule
