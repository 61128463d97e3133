// A lockdown on a day of bells, end to end: a running schedule and simulated devices on loopback,
// the operator's pacmd holding the bells, speaking the alert and the all-clear, and releasing
// them, each at its time on the schedule's clock.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pacmd/PacmdApp.h"
#include "schedule/Calendar.h"
#include "schedule/MachineHold.h"
#include "schedule/Runner.h"
#include "support/PacmdRun.h"
#include "support/RuleTimeZone.h"
#include "support/ScheduleClock.h"
#include "support/ScheduleFixture.h"
#include "support/SimulatedDevices.h"

namespace pa::schedule {
namespace {

using namespace std::chrono;

// Gives a time on the single day the test runs, with no zone offset added. The runner is given the
// UTC rules below, so `08:00` in the schedule and `at(8, 0)` are the same instant.
fleet::Clock::WallTime at(int hour, int minute) {
  return sys_days(*parseDate("2026-11-23")) + hours(hour) + minutes(minute);
}

TEST(Lockdown, TheBellDuringALockdownIsHeldTheAllClearGoesOutAndTheNextBellRings) {
  const testing::ScheduleFolder folder("lockdown_round_trip");
  const auto building = testing::simulatedDevices(2);
  // The bells and the operator's commands both name this group, so each device should hear both,
  // and a bell that goes out counts 2 devices.
  folder.write("pacmd/groups/all", "Hall = " + building->addresses()[0] + "\nGym = " +
                                       building->addresses()[1] + "\n");
  folder.write("bells.toml", "[[event]]\nname = \"Bell\"\ntimes = [\"08:00\", \"08:50\", \"09:40\"]\n"
                             "group = \"all\"\nspeak = \"The lesson begins.\"\n");
  // The span runs from a minute before the first bell to twenty minutes after the last, so all
  // three bells fall due inside it.
  const auto clock = std::make_shared<testing::FakeClock>(at(7, 59), at(10, 0));

  // The operator, on the same machine and the same clock.
  pacmd::PacmdContext context = testing::contextIn(folder);
  // The hold's start is reported as 08:30 below, which needs the operator's commands to read
  // simulated time and not the real clock.
  context.clock = clock;
  // Fixed names keep the expected text "set by ann on office" the same on whatever machine runs
  // the test.
  context.user = [] { return std::string("ann"); };
  context.machine = [] { return std::string("office"); };
  std::vector<std::string> operatorSaw;
  // Keeps the exit status and the last argument of each command: `schedule hold` ending with
  // status 0 is noted as "0 hold".
  const auto pacmd = [&](const std::vector<std::string>& args) {
    const testing::PacmdOutcome outcome = testing::runPacmdWith(args, context);
    operatorSaw.push_back(std::to_string(outcome.status) + " " + args.back());
  };
  // Falls between the 08:00 and 08:50 bells. The hold is set before the alert is spoken, and the
  // alert must still go out: a hold stops scheduled bells, not the operator's own announcements.
  clock->changeAt(at(8, 30), [&] {
    pacmd({"schedule", "hold"});
    pacmd({"--group", "all", "-y", "--no-log", "speak", "Lockdown. Stay in your rooms."});
  });
  // After the held 08:50 bell and before 09:40, so the release comes in time for the last bell.
  clock->changeAt(at(9, 10), [&] {
    pacmd({"--group", "all", "-y", "--no-log", "speak", "The lockdown is over."});
    pacmd({"schedule", "release"});
  });

  RunnerSettings settings;
  settings.schedulePath = folder.path("bells.toml");
  settings.context = folder.context();
  settings.recordPath = folder.path("record.log");
  // The runner must look at the same hold file that the operator's commands write, or the 08:50
  // bell would ring.
  settings.holdPath = holdFilePath(folder.environment()).value();
  net::StopSignal stop;
  const testing::RuleTimeZone utc = testing::RuleTimeZone::utc();
  Runner runner(settings, *clock, utc, stop);
  ASSERT_TRUE(runner.errors().empty());
  clock->reload = [&runner] { runner.reload(); };
  std::vector<std::string> said;
  RunnerReports reports;
  reports.event = [&said](const EventReport& report) {
    // Subtracting the start of the day leaves the time since midnight: 08:50 is 530 minutes,
    // printed as "08:50".
    said.push_back(formatTimeOfDay(duration_cast<minutes>(report.due - floor<days>(report.due))) +
                   (report.outcome == EventReport::Outcome::Sent ? ": " + describeSent(report)
                                                                 : ": " + report.message));
  };
  runner.run(reports);
  // The callback refers to the local runner, while the clock is shared and outlives it, so the
  // link is cut once the run is over.
  clock->reload = nullptr;

  EXPECT_EQ(operatorSaw, (std::vector<std::string>{"0 hold", "0 Lockdown. Stay in your rooms.",
                                                   "0 The lockdown is over.", "0 release"}));
  EXPECT_EQ(said, (std::vector<std::string>{
                      "08:00: 2 devices, 2 sent, 0 refused, 0 failed",
                      "08:50: held since 08:30 by a lockdown (set by ann on office; pacmd "
                      "schedule release ends it)",
                      "09:40: 2 devices, 2 sent, 0 refused, 0 failed"}));
  // What each device heard, in order.
  for (std::size_t device = 0; device < 2; ++device) {
    // Three bells were due but the lesson text appears twice, since the 08:50 one was held.
    EXPECT_EQ(building->state(device).spoken,
              (std::vector<std::string>{"The lesson begins.", "Lockdown. Stay in your rooms.",
                                        "The lockdown is over.", "The lesson begins."}));
  }
  // The record holds the held bell as held, at its time.
  std::ifstream in(base::pathFromUtf8(settings.recordPath));
  std::vector<std::string> held;
  for (std::string line; std::getline(in, line);) {
    // Each line of the record is a JSON object of its own; a line that does not parse throws and
    // fails the test.
    const nlohmann::json json = nlohmann::json::parse(line);
    if (json["outcome"] == "held") held.push_back(json["due"].get<std::string>());
  }
  EXPECT_EQ(held, std::vector<std::string>{"2026-11-23T08:50:00.000Z"});
  // Releasing leaves no hold behind to silence later bells.
  EXPECT_FALSE(readHold(settings.holdPath).has_value());
}

}  // namespace
}  // namespace pa::schedule
