/*
 * Runs the schedule's runner and the pacmd commands around it in temporary folders and checks what
 * is sent, reported and recorded. A FakeClock with a given start and end lets days or a whole term
 * pass quickly; the runner hands each due event to a Sender, which notes a line and answers for
 * the devices. The record, state, pause and hold files stay in the folder, so a second runner on
 * the same folder acts as a restart. The clock's reload and settle hooks must be set before the
 * run and point to a living runner. One test uses the system's clock and a real file watch
 * instead.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fleet/record/CommandRecord.h"
#include "pacmd/PacmdApp.h"
#include "pacmd/ScheduleCommand.h"
#include "schedule/Calendar.h"
#include "schedule/MachineHold.h"
#include "schedule/PauseState.h"
#include "schedule/Plan.h"
#include "schedule/RunRecord.h"
#include "schedule/Runner.h"
#include "schedule/ScheduleLock.h"
#include "schedule/SchedulePlatform.h"
#include "schedule/TimeZone.h"
#include "support/Gate.h"
#include "support/PacmdRun.h"
#include "support/RuleTimeZone.h"
#include "support/ScheduleClock.h"
#include "support/ScheduleFixture.h"
#include "support/TestPlatform.h"

namespace pa::schedule {
namespace {

using namespace std::chrono;
using testing::FakeClock;
using testing::RuleTimeZone;
using testing::ScheduleFolder;

// The contexts keep a pointer to this zone, so it has to outlive them, which its static storage
// ensures.
const RuleTimeZone kUtc = RuleTimeZone::utc();

// The instant is UTC, the same as local time in the tests that run with kUtc.
fleet::Clock::WallTime at(const char* date, int hour, int minute, int second = 0) {
  return sys_days(*parseDate(date)) + hours(hour) + minutes(minute) + seconds(second);
}

// Every command the runner hands to the fleet, with the clock's time then; each device takes it.
// A run whose devices hear texts of their own (commandFor) shows each, joined by " | ". Events go
// out on threads of their own: the lines are kept under a lock.
struct Sent {
  std::vector<std::string> lines;  // "2026-11-23T08:00:00.000Z First bell text to 2"
  std::mutex mutex;
  // The returned function keeps this object and the clock by reference, so both must outlive the
  // runner that is given it.
  Sender sender(fleet::Clock& clock) {
    return [this, &clock](const std::vector<fleet::HostEntry>& devices, const device::Command& command,
                          const fleet::RunSettings& run, const fleet::OutcomeCallback& onOutcome) {
      // A unique_lock rather than a lock_guard, because the lock is given up and taken again
      // around the callback below.
      std::unique_lock lock(mutex);
      std::string text = command.text;
      // With commandFor the shared command's text is not what the devices hear, so it is dropped
      // and replaced by the text of each device in order.
      if (run.commandFor) {
        text.clear();
        for (std::size_t i = 0; i < devices.size(); ++i)
          text += (i > 0 ? " | " : "") + run.commandFor(i).text;
      }
      // One line for the whole run, noted before the first outcome. Its time is the clock's at the
      // moment of sending, not the time the event was due, so a late send shows as late.
      lines.push_back(fleet::utcTimestamp(clock.wallNow()) + " " + text + " to " +
                      std::to_string(devices.size()));
      for (std::size_t i = 0; i < devices.size(); ++i) {
        fleet::DeviceOutcome outcome;
        outcome.kind = fleet::DeviceOutcome::Kind::Sent;
        outcome.message = outcome.shown = "Command sent";
        outcome.started = clock.wallNow();
        if (run.commandFor) outcome.sentText = run.commandFor(i).text;  // as the fleet says it
        // The callback runs the runner's code, which must not happen under this lock: other events
        // send from their own threads and need it.
        lock.unlock();
        onOutcome(i, outcome);
        // Taken again before the next turn, since unlocking a lock that is not held throws.
        lock.lock();
      }
    };
  }
};

// Waits (for no more than ten seconds) until the runner has read and checked the new version of
// its file it was reading.
void settleReading(const Runner& runner) {
  // The new version is read in real time while the test's clock stands, so the wait has to be real
  // too. Without it the clock could jump past events that the new version should already decide.
  // When the time is up it returns quietly and leaves the failure to the test's own checks.
  for (int i = 0; i < 10000 && runner.reading(); ++i) std::this_thread::sleep_for(milliseconds(1));
}

// The record is shared by the schedules of one folder, while the state is kept per file, such as
// state/bells.toml.json. The same folder and file name therefore mean the same history, which is
// how the restart tests join one run to the next.
RunnerSettings settingsFor(const ScheduleFolder& folder, const std::string& file) {
  RunnerSettings settings;
  settings.schedulePath = folder.path(file);
  settings.context = folder.context();
  settings.recordPath = folder.path("record.log");
  settings.statePath = folder.path("state/" + file + ".json");
  // value() throws when the environment yields no place for the hold file, which ends the test at
  // once.
  settings.holdPath = holdFilePath(folder.environment()).value();
  return settings;
}

// One life of a runner, from its start until the clock's end. Reports and refusals are appended,
// so a caller can gather those of several runs in one list; null means they are not wanted.
std::vector<std::string> runFor(const ScheduleFolder& folder, const std::string& file, FakeClock& clock,
                                std::vector<EventReport>* reports = nullptr,
                                std::vector<std::string>* refused = nullptr,
                                const TimeZone& zone = kUtc) {
  // Sent, the stop signal and the clock are declared or given before the runner that refers to
  // them, so they are destroyed after it.
  Sent sent;
  net::StopSignal stop;
  Runner runner(settingsFor(folder, file), clock, zone, stop, sent.sender(clock));
  EXPECT_TRUE(runner.errors().empty());
  // Stands in for the file watch: a change made through the clock leads to the reload that a saved
  // file would cause.
  clock.reload = [&runner] { runner.reload(); };
  clock.settle = [&runner] { settleReading(runner); };
  RunnerReports said;
  said.event = [reports](const EventReport& report) { if (reports) reports->push_back(report); };
  said.refused = [refused](const std::vector<std::string>& errors) {
    if (refused) refused->insert(refused->end(), errors.begin(), errors.end());
  };
  // Nothing here raises the stop signal; the run returns because the clock has come to its end.
  runner.run(said);
  clock.reload = nullptr;  // the runner ends here; the clock may outlive it
  clock.settle = nullptr;
  return sent.lines;
}

// A context for pacmd on the test's clock, zone, devices and folders; seams and sent outlive it.
pacmd::PacmdContext scheduleContext(const ScheduleFolder& folder, const std::shared_ptr<FakeClock>& clock,
                                    pacmd::ScheduleSeams& seams, Sent& sent) {
  // A context whose seams name no zone falls back to the system's, which would make the expected
  // times depend on the machine.
  seams.zone = &kUtc;
  // The sender refers to sent and to the clock, and the context below points to the seams, so the
  // caller has to own all three until the last command has run.
  seams.sender = sent.sender(*clock);
  pacmd::PacmdContext context;
  context.clock = clock;
  context.schedule = &seams;
  context.environment = folder.environment();
  return context;
}

// Five events on a weekday: three bells to the two classrooms, then lunch and closing to all three
// devices. Lunch speaks a stored message that contains the time, so its text depends on when it
// goes out.
const std::string kBells =
    "[[event]]\nname = \"Bell\"\ntimes = [\"08:00\", \"08:50\", \"09:40\"]\ndays = \"mon-fri\"\n"
    "group = \"classrooms\"\nspeak = \"Lesson\"\n"
    "[[event]]\nname = \"Lunch\"\ntime = \"12:15\"\ndays = \"mon-fri\"\ngroup = \"all\"\n"
    "speak.message = \"lunch\"\n"
    "[[event]]\nname = \"Closing\"\ntime = \"16:00\"\ndays = \"mon-fri\"\ngroup = \"all\"\n"
    "speak = \"Closing\"\n";

// Counts lines, not occurrences: a line that holds the part twice counts once. A file that cannot
// be opened counts as 0. Callers pass the field's name and quotes along with the value, so that a
// word inside a message is not taken for an outcome.
std::size_t countLines(const std::string& path, const std::string& part) {
  std::ifstream in(base::pathFromUtf8(path));
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) count += line.find(part) != std::string::npos;
  return count;
}

// The numbers add up as 77 * 3 = 231 bells, 77 + 1 = 78 lunches with Founders' day, 77 closings,
// 17 * 2 = 34 tests and the short day's two events, 422 in all.
TEST(ScheduleRun, AWholeTermIsSentEachEventOnItsSecondInMilliseconds) {
  const ScheduleFolder folder("schedule_run_term");
  folder.writeSchoolBuildings();
  FakeClock clock(at("2026-09-01", 0, 0), at("2026-12-19", 0, 0));
  // The example is copied into the folder so that files kept beside a schedule land there and not
  // next to the original.
  std::filesystem::copy_file(base::pathFromUtf8(PA_SCHOOL_EXAMPLE), folder.root() / "school.toml");
  const std::vector<std::string> sent = runFor(folder, "school.toml", clock);
  // The term as the school's timetable has it: 77 school days of three bells, lunch and closing;
  // the test of the system twice on 17 Fridays (a Thursday keeps Friday's plan); lunch on
  // Founders' day too; the short day's own lunch and closing.
  std::map<std::string, std::size_t> texts;
  // The timestamp has 24 characters and a space follows, so the text starts at 25.
  for (const std::string& line : sent) ++texts[line.substr(25)];
  EXPECT_EQ(texts, (std::map<std::string, std::size_t>{
                       {"The lesson begins. to 2", 231},
                       {"Lunch is served. It is 12:15. to 3", 78},
                       {"The school closes in thirty minutes. to 3", 77},
                       {"This is a test of the public address system. to 3", 34},
                       {"Lunch is served early today. to 3", 1},
                       {"The school closes early today. to 3", 1}}));
  // Must hold before the single days are compared, as it shows that the texts counted above are
  // the whole list.
  ASSERT_EQ(sent.size(), 422u);
  // Each at the very second it is due, in order: the first day, the short day, the last day.
  const auto day = [&sent](const std::string& date) {
    // Picks the lines that begin with the date, in the order in which they were sent.
    std::vector<std::string> lines;
    for (const std::string& line : sent)
      if (line.rfind(date, 0) == 0) lines.push_back(line);
    return lines;
  };
  EXPECT_EQ(day("2026-09-01"), (std::vector<std::string>{
                                   "2026-09-01T08:00:00.000Z The lesson begins. to 2",
                                   "2026-09-01T08:50:00.000Z The lesson begins. to 2",
                                   "2026-09-01T09:40:00.000Z The lesson begins. to 2",
                                   "2026-09-01T12:15:00.000Z Lunch is served. It is 12:15. to 3",
                                   "2026-09-01T16:00:00.000Z The school closes in thirty minutes. to 3"}));
  EXPECT_EQ(day("2026-11-25"), (std::vector<std::string>{
                                   "2026-11-25T11:30:00.000Z Lunch is served early today. to 3",
                                   "2026-11-25T12:30:00.000Z The school closes early today. to 3"}));
  EXPECT_EQ(day("2026-12-18"),
            (std::vector<std::string>{
                "2026-12-18T08:00:00.000Z The lesson begins. to 2",
                "2026-12-18T08:50:00.000Z The lesson begins. to 2",
                "2026-12-18T09:40:00.000Z The lesson begins. to 2",
                "2026-12-18T12:15:00.000Z Lunch is served. It is 12:15. to 3",
                "2026-12-18T15:30:00.000Z This is a test of the public address system. to 3",
                "2026-12-18T15:31:00.000Z This is a test of the public address system. to 3",
                "2026-12-18T16:00:00.000Z The school closes in thirty minutes. to 3"}));
  // The timestamps have a fixed width, so sorting the lines as text sorts them by time.
  EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
  // It sleeps from one event to the next (and at most a day at a time), never polling.
  EXPECT_LE(clock.sleeps, static_cast<int>(sent.size()) + 110);
}

// A term as the service lives it, for `make soak` (disabled in the suite: it runs the term with
// its state written at every send, some ten seconds): the runner stopped and started again every
// few days, now and then down for three hours over a morning's bells, its file saved again
// meanwhile, a day paused. Nothing is sent twice; every bell of the undisturbed term is sent, held
// by the pause or recorded as missed while the runner was down; the record is whole.
TEST(ScheduleRun, DISABLED_SoakATermWithRestartsReloadsAndPausesSendsNothingTwiceAndLosesNoBell) {
  // Both runs start from the same files, so a difference between them can only come from the
  // restarts, saves and pauses.
  const auto school = [](const ScheduleFolder& folder) {
    folder.writeSchoolBuildings();
    std::filesystem::copy_file(base::pathFromUtf8(PA_SCHOOL_EXAMPLE), folder.root() / "school.toml");
  };
  const fleet::Clock::WallTime start = at("2026-09-01", 0, 0), end = at("2026-12-19", 0, 0);
  // The undisturbed run gives the list against which the disturbed one is measured. It has a
  // folder of its own, so its record and state do not count as history for the second.
  std::vector<std::string> expected;
  {
    const ScheduleFolder quiet("schedule_soak_quiet");
    school(quiet);
    FakeClock clock(start, end);
    expected = runFor(quiet, "school.toml", clock);
  }
  ASSERT_EQ(expected.size(), 422u);

  const ScheduleFolder folder("schedule_soak");
  school(folder);
  const std::string pausePath = pauseFilePath(folder.path("school.toml"));
  std::vector<std::string> sent;
  std::vector<EventReport> reports;
  std::set<std::string> lost;  // the bells due while the runner was down: missed, not sent
  fleet::Clock::WallTime from = start;
  // The limit of 100 segments ends the loop even if a mistake kept it from advancing; the check
  // after the loop tells which of the two ended it.
  for (int segment = 0; from < end && segment < 100; ++segment) {
    // Stopped at 07:00 a few days on (3 to 7), and started again at once or three hours later.
    const auto day = std::chrono::floor<std::chrono::days>(from);
    // Segment 0 starts on 1 September and stops on 4 September at 07:00; the length then cycles
    // through 3 to 7 days. 07:00 is before the first bell, so the stop itself cuts no event in
    // two.
    const fleet::Clock::WallTime stopAt =
        std::min(end, fleet::Clock::WallTime(day + std::chrono::days(3 + segment % 5) + hours(7)));
    FakeClock clock(from, stopAt);
    // The file saved again (a comment more) in the middle of a day of the segment.
    clock.changeAt(fleet::Clock::WallTime(day + std::chrono::days(1) + hours(10) + minutes(7)), [&] {
      // Appending a comment changes the file but not its meaning, so the reload must neither drop
      // nor repeat an event.
      std::ofstream(folder.root() / "school.toml", std::ios::app | std::ios::binary) << "# saved again\n";
    });
    // Every fourth segment, its second day paused from midnight to midnight.
    if (segment % 4 == 1) {
      // Copied into the callback below, because this local is gone by the time the clock calls it
      // during the run.
      const auto pausedDay = day + std::chrono::days(2);
      clock.changeAt(fleet::Clock::WallTime(pausedDay), [&, pausedDay] {
        writePause(pausePath, Pause{std::chrono::sys_seconds(pausedDay),
                                    std::chrono::sys_seconds(pausedDay + std::chrono::days(1)), "soak", ""});
      });
    }
    // The same folder as the segment before, so the runner finds that segment's record and state,
    // as after a real restart.
    const std::vector<std::string> lines = runFor(folder, "school.toml", clock, &reports);
    sent.insert(sent.end(), lines.begin(), lines.end());
    const bool down = segment % 3 == 2;
    // Every third stop lasts from 07:00 to 10:00, which passes 08:00, 08:50 and 09:40 on a school
    // day and leaves them beyond the grace. The other restarts follow a second later and pass no
    // event.
    from = stopAt + (down ? hours(3) : seconds(1));
    if (down)
      for (const std::string& line : expected) {
        // The bells that must be reported missed are those due from the stop up to, but not
        // including, the new start. Comparing text works because the timestamps share one width.
        const std::string due = line.substr(0, 24);
        if (due >= fleet::utcTimestamp(stopAt) && due < fleet::utcTimestamp(from)) lost.insert(due);
      }
  }
  // Fails when the loop ran out of segments before the end of the term.
  ASSERT_GE(from, end);
  // If no downtime had met a bell, comparing the missed bells with an empty set would prove
  // nothing. The check of the held ones below has the same purpose.
  EXPECT_FALSE(lost.empty());

  // Nothing twice.
  EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end()).size(), sent.size());
  // Every bell sent at its second, held or missed.
  std::set<std::string> held, missed;
  for (const EventReport& report : reports) {
    if (report.outcome == EventReport::Outcome::Held) held.insert(fleet::utcTimestamp(report.due));
    if (report.outcome == EventReport::Outcome::Missed) missed.insert(fleet::utcTimestamp(report.due));
  }
  EXPECT_FALSE(held.empty());
  EXPECT_EQ(missed, lost) << "missed only while the runner was down, and each of those";
  // As a set, for the lookups below; that no line was sent twice is settled above.
  const std::set<std::string> sentLines(sent.begin(), sent.end());
  for (const std::string& line : expected) {
    const std::string due = line.substr(0, 24);
    // Each expected line must be found in exactly one of the three sets, so a sum of 0 is a lost
    // bell and 2 one that was sent and also reported as held or missed. Held and missed are looked
    // up by due time, which works since no two events here share a second.
    EXPECT_TRUE(sentLines.count(line) + held.count(due) + missed.count(due) == 1) << line;
  }
  for (const std::string& line : sent)
    EXPECT_TRUE(std::find(expected.begin(), expected.end(), line) != expected.end()) << line;
  // The record is whole: every line one JSON object.
  std::ifstream record(folder.root() / "record.log", std::ios::binary);
  // Parsing is asked not to throw but to return a discarded value, so a broken line is reported
  // with its text and the rest is still checked.
  std::size_t lines = 0;
  for (std::string line; std::getline(record, line); ++lines)
    EXPECT_FALSE(nlohmann::json::parse(line, nullptr, false).is_discarded()) << line;
  // An event leaves more than its devices' lines in the record, such as the one that says it is
  // starting, so the record must be longer than the list of sends.
  EXPECT_GT(lines, sent.size());
}

TEST(ScheduleRun, AMessageNamingEachDeviceGoesToAllOfThemInOneRunEachWithItsName) {
  const ScheduleFolder folder("schedule_run_device_message");
  // No days are given, so the event plays on all days; the stored message contains the device's
  // name.
  folder.write("welcome.toml",
               "[[event]]\nname = \"Welcome\"\ntime = \"08:00\"\ngroup = \"classrooms\"\n"
               "speak.message = \"welcome\"\n");
  FakeClock clock(at("2026-11-23", 7, 59), at("2026-11-23", 8, 1));
  // A single line with two texts shows that the sender was called once with a text per device, and
  // not once per device.
  EXPECT_EQ(runFor(folder, "welcome.toml", clock),
            (std::vector<std::string>{
                "2026-11-23T08:00:00.000Z Good morning, Room 1. | Good morning, Room 2. to 2"}));
  // Each device's record line holds the text it heard.
  EXPECT_EQ(countLines(folder.path("record.log"), "Good morning, Room 1."), 1u);
  EXPECT_EQ(countLines(folder.path("record.log"), "Good morning, Room 2."), 1u);
}

TEST(ScheduleRun, ADeviceWhoseOwnTextCannotGoToItIsRefusedAloneAndTheOthersHearTheEvent) {
  const ScheduleFolder folder("schedule_run_device_refused");
  folder.write("welcome.toml",
               "[[event]]\nname = \"Welcome\"\ntime = \"08:00\"\ngroup = \"classrooms\"\n"
               "speak.message = \"welcome\"\n");
  // The group gains a device whose name the devices cannot receive, after the file was read.
  FakeClock clock(at("2026-11-23", 7, 59), at("2026-11-23", 8, 1));
  // The schedule file itself does not change here, only the group's. The report below counts three
  // devices, so the event must take its group as it is at 08:00 and not as first read.
  clock.changeAt(at("2026-11-23", 7, 59, 30), [&] {
    folder.write("pacmd/groups/classrooms", "Room 1 = 127.0.0.1:9\n\xCE\x9A\xCE\xB1 = 127.0.0.9:9\nRoom 2 = 127.0.0.2:9\n");
  });
  std::vector<EventReport> reports;
  // The refused device does not reach the sender at all: the run goes to two.
  EXPECT_EQ(runFor(folder, "welcome.toml", clock, &reports),
            (std::vector<std::string>{
                "2026-11-23T08:00:00.000Z Good morning, Room 1. | Good morning, Room 2. to 2"}));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].outcome, EventReport::Outcome::Sent);
  // "Good morning, " has 14 characters, so the name's first letter is character 15 and its second
  // 16, the positions given in the words. The refused device still counts among the three.
  EXPECT_EQ(describeSent(reports[0]),
            "3 devices, 2 sent, 1 refused, 0 failed: \xCE\x9A\xCE\xB1 (not sent: message \"welcome\": the "
            "device cannot receive U+039A \"\xCE\x9A\" (character 15), U+03B1 \"\xCE\xB1\" (character 16))");
  // Its own line in the record says so.
  EXPECT_EQ(countLines(folder.path("record.log"), "127.0.0.9:9"), 1u);
  // Found twice: in the device's own line and in the message of the event's closing line. The
  // quotes carry a backslash because the record is JSON.
  EXPECT_EQ(countLines(folder.path("record.log"), "not sent: message \\\"welcome\\\""), 2u);
}

// Each block is a runner of its own on the same folder; what passes from one to the next is what
// the runner wrote there.
TEST(ScheduleRun, ARestartSendsNothingTwiceAndWhatWasMissedBeyondTheGraceIsRecordedNotSent) {
  const ScheduleFolder folder("schedule_run_restart");
  folder.write("bells.toml", kBells);
  const std::string record = folder.path("record.log");
  {  // Monday morning: two bells, then the runner stops.
    // Ends after the 08:50 bell and before the 09:40 one.
    FakeClock clock(at("2026-11-23", 7, 59), at("2026-11-23", 8, 55));
    EXPECT_EQ(runFor(folder, "bells.toml", clock),
              (std::vector<std::string>{"2026-11-23T08:00:00.000Z Lesson to 2",
                                        "2026-11-23T08:50:00.000Z Lesson to 2"}));
  }
  {  // Started again a minute after the 08:50 bell: not sent again, the 09:40 one is.
    // At 08:51 the 08:50 bell is one minute late and so within the grace of two: only what the
    // first runner wrote keeps it from going out again.
    FakeClock clock(at("2026-11-23", 8, 51), at("2026-11-23", 9, 45));
    EXPECT_EQ(runFor(folder, "bells.toml", clock),
              (std::vector<std::string>{"2026-11-23T09:40:00.000Z Lesson to 2"}));
  }
  {  // Down over lunch: 12:15 found five minutes late is missed; 16:00 found 90 s late is sent.
    // 12:15 is five minutes past at 12:20, more than the grace. The bells of the morning are
    // already handled, so Lunch is the one report.
    FakeClock clock(at("2026-11-23", 12, 20), at("2026-11-23", 12, 21));
    std::vector<EventReport> reports;
    EXPECT_EQ(runFor(folder, "bells.toml", clock, &reports), std::vector<std::string>{});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].outcome, EventReport::Outcome::Missed);
    EXPECT_EQ(reports[0].message, "missed: found 5m late (grace 2m); not sent late");
    // 16:00 is 90 seconds past, within the grace of 120, so it goes out at once with the time of
    // sending in its line.
    FakeClock later(at("2026-11-23", 16, 1, 30), at("2026-11-23", 16, 2));
    EXPECT_EQ(runFor(folder, "bells.toml", later),
              (std::vector<std::string>{"2026-11-23T16:01:30.000Z Closing to 3"}));
  }
  EXPECT_EQ(countLines(record, "\"outcome\":\"missed\""), 1u);
  // Four events were begun: three bells and the closing. The missed lunch has no such line.
  EXPECT_EQ(countLines(record, "\"outcome\":\"sending\""), 4u);
  // Counted per device: three bells to two rooms and the closing to three make 9.
  EXPECT_EQ(countLines(record, "\"outcome\":\"sent\""), 2u * 3 + 3);
  {  // A runner that died while sending: the event is not sent again after the restart.
    // Writes what a runner that died leaves behind: a begun event with no word on its devices,
    // then a line cut in the middle. The path is made absolute and normal because lines count for
    // a schedule only under the name the runner uses for it.
    std::ofstream(base::pathFromUtf8(record), std::ios::app)
        << "{\"schedule\":" << nlohmann::json(
               base::utf8FromPath(std::filesystem::absolute(base::pathFromUtf8(folder.path("bells.toml"))).lexically_normal()))
        << ",\"event\":\"Bell\",\"dueSeconds\":"
        << sys_seconds(sys_days(2026y / November / 24) + hours(8)).time_since_epoch().count()
        << ",\"outcome\":\"sending\"}\n{\"cut\": \"mid-li";
    // 08:00 is only 20 seconds past and would be within the grace. Since the record cannot tell
    // which devices heard it, it is not repeated; the cut line must not stop the reading either.
    FakeClock clock(at("2026-11-24", 8, 0, 20), at("2026-11-24", 8, 51));
    EXPECT_EQ(runFor(folder, "bells.toml", clock),
              (std::vector<std::string>{"2026-11-24T08:50:00.000Z Lesson to 2"}));
  }
}

// The record and the state both remember what was handled. The blocks take away the one or spoil
// the other and check that the remaining one is enough.
TEST(ScheduleRun, WhatWasSentSurvivesAMovedRecordAndARenamedEventAndWhatFellDueWhileDownIsMissed) {
  const ScheduleFolder folder("schedule_run_kept");
  const std::string lunch =
      "[[event]]\nname = \"Lunch\"\ntime = \"12:15\"\ngroup = \"all\"\nspeak = \"Lunch\"\n";
  // The same file apart from the event's name, so a difference in behaviour can only come from the
  // renaming.
  const auto bells = [&](const std::string& name) {
    return "[[event]]\nname = \"" + name + "\"\ntime = \"08:00\"\ngroup = \"classrooms\"\nspeak = \"Lesson\"\n" + lunch;
  };
  folder.write("bells.toml", bells("Bell"));
  {
    // Ends 30 seconds after the bell; this run leaves the record and the state that the next
    // blocks work with.
    FakeClock clock(at("2026-11-23", 7, 59), at("2026-11-23", 8, 0, 30));
    EXPECT_EQ(runFor(folder, "bells.toml", clock),
              std::vector<std::string>{"2026-11-23T08:00:00.000Z Lesson to 2"});
  }
  // The record moved away (another --log, a rotation by hand) and the event renamed, within the
  // grace: the bell is not sent again.
  std::filesystem::rename(folder.root() / "record.log", folder.root() / "record.old");
  // Under a new name the 08:00 bell looks like another event, so a memory by name alone would send
  // it again.
  folder.write("bells.toml", bells("First bell"));
  {
    // One minute after the bell, within the grace: without the state it would be due once more.
    FakeClock clock(at("2026-11-23", 8, 1), at("2026-11-23", 8, 2));
    EXPECT_EQ(runFor(folder, "bells.toml", clock), std::vector<std::string>{});
  }
  // Down from 08:01 until 12:30, on a record with no line at all: Lunch is recorded as missed.
  std::filesystem::remove(folder.root() / "record.log");
  {
    // With the record gone, the state must also tell how far the last runner had come. Otherwise
    // Lunch, 15 minutes past, would look like a time before the schedule was first run and be
    // passed over in silence.
    FakeClock clock(at("2026-11-23", 12, 30), at("2026-11-23", 12, 31));
    std::vector<EventReport> reports;
    EXPECT_EQ(runFor(folder, "bells.toml", clock, &reports), std::vector<std::string>{});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].event, "Lunch");
    EXPECT_EQ(reports[0].outcome, EventReport::Outcome::Missed);
    EXPECT_EQ(countLines(folder.path("record.log"), "\"outcome\":\"missed\""), 1u);
  }
  // A state that is not one (cut, or another's) counts for nothing: the run goes on from the
  // record alone.
  folder.write("state/bells.toml.json", "{\"schedule\":");
  {
    // The run starts a minute before the next day's bell, so a broken state must neither stop the
    // runner nor hold the bell back.
    FakeClock clock(at("2026-11-24", 7, 59), at("2026-11-24", 8, 1));
    EXPECT_EQ(runFor(folder, "bells.toml", clock),
              std::vector<std::string>{"2026-11-24T08:00:00.000Z Lesson to 2"});
  }
}

TEST(ScheduleRun, TheRunnerCrossesChangesOfTheClocksBothWaysNorthAndSouth) {
  const ScheduleFolder folder("schedule_run_clock_changes");
  // Without days the event plays every night, so each row sees the night before the change, the
  // change itself and the night after.
  folder.write("night.toml", "[[event]]\nname = \"Night\"\ntime = \"02:30\"\nhost = \"127.0.0.1:9\"\n"
                             "speak = \"night\"\n");
  const RuleTimeZone berlin = RuleTimeZone::berlin();
  const auto sydney = zoneFromRule("AEST-10AEDT,M10.1.0,M4.1.0/3");
  ASSERT_TRUE(sydney);
  // The zone is a reference, so berlin and the zone behind sydney have to live as long as the
  // rows.
  const struct {
    const char* about;
    const TimeZone& zone;
    const char* from;
    std::vector<std::string> sent;
  } rows[] = {
      {"Berlin, spring: the skipped 02:30 at 03:00", berlin, "2026-03-28",
       {"2026-03-28T01:30:00.000Z", "2026-03-29T01:00:00.000Z", "2026-03-30T00:30:00.000Z"}},
      {"Berlin, autumn: the doubled 02:30 once, at the first", berlin, "2026-10-24",
       {"2026-10-24T00:30:00.000Z", "2026-10-25T00:30:00.000Z", "2026-10-26T01:30:00.000Z"}},
      {"Sydney, spring in October: the skipped 02:30 at 03:00", *sydney, "2026-10-03",
       {"2026-10-02T16:30:00.000Z", "2026-10-03T16:00:00.000Z", "2026-10-04T15:30:00.000Z"}},
      {"Sydney, autumn in April: the doubled 02:30 once", *sydney, "2026-04-04",
       {"2026-04-03T15:30:00.000Z", "2026-04-04T15:30:00.000Z", "2026-04-05T16:30:00.000Z"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.about);
    // The rows share one event, so a record left by the row before would hold times of another
    // zone under the same name.
    std::filesystem::remove(folder.root() / "record.log");
    // From the day before's noon (UTC) for three days.
    const auto from = at(row.from, 0, 0) - hours(12);
    FakeClock clock(from, from + days(3));
    std::vector<std::string> sent;
    // Only the instant is kept, 24 characters; the text and the device are the same in all rows.
    for (const std::string& line : runFor(folder, "night.toml", clock, nullptr, nullptr, row.zone))
      sent.push_back(line.substr(0, 24));
    EXPECT_EQ(sent, row.sent);
  }
}

// Both times fall in the gap and move to 03:00, 01:00 UTC. The device hears the command once, yet
// each of the two times gets a report.
TEST(ScheduleRun, TwoTimesTheClocksMakeMeetGoOutOnceAndTheMergedOneIsRecorded) {
  const ScheduleFolder folder("schedule_run_merged");
  folder.write("night.toml", "[[event]]\nname = \"Night\"\ntimes = [\"02:15\", \"02:45\"]\n"
                             "host = \"127.0.0.1:9\"\nspeak = \"night\"\n");
  const RuleTimeZone berlin = RuleTimeZone::berlin();
  FakeClock clock(at("2026-03-29", 0, 0), at("2026-03-29", 2, 0));
  std::vector<EventReport> reports;
  EXPECT_EQ(runFor(folder, "night.toml", clock, &reports, nullptr, berlin),
            std::vector<std::string>{"2026-03-29T01:00:00.000Z night to 1"});
  ASSERT_EQ(reports.size(), 2u);
  // Searched for by outcome, so that the test does not depend on which of the two is reported
  // first.
  const auto merged = std::find_if(reports.begin(), reports.end(), [](const EventReport& report) {
    return report.outcome == EventReport::Outcome::Merged;
  });
  // Must stop the test here, as the iterator is followed next.
  ASSERT_NE(merged, reports.end());
  // The plan's own note with the outcome in front, so the reader learns which time it met.
  EXPECT_EQ(merged->message,
            "merged: 02:45 does not happen on 2026-03-29 (the clocks go forward): sent at 03:00, where it "
            "meets Night's 02:15 to the same devices: sent once, as one");
  EXPECT_EQ(countLines(folder.path("record.log"), "\"outcome\":\"merged\""), 1u);
}

TEST(ScheduleRun, AMessagesTimeIsTheTimeItGoesOut) {
  const ScheduleFolder folder("schedule_run_message_time");
  folder.write("bells.toml", kBells);
  // Started 90 s after lunch was due, within the grace: it goes out now, and says so.
  FakeClock clock(at("2026-11-23", 12, 16, 30), at("2026-11-23", 12, 17));
  // The text says 12:16 and not 12:15, so the message is filled in when it is sent and not when
  // the file is read or the day planned.
  EXPECT_EQ(runFor(folder, "bells.toml", clock),
            std::vector<std::string>{"2026-11-23T12:16:30.000Z Lunch is served. It is 12:16. to 3"});
}

// An event that was begun is taken up again only for devices whose line says they were certainly
// not reached, and only within the grace. A device that took it, or whose fate is unknown, is left
// alone.
TEST(ScheduleRun, AnEventStoppedHalfWayGoesAfterARestartToTheDevicesItCertainlyDidNotReach) {
  const ScheduleFolder folder("schedule_run_half_way");
  folder.write("bells.toml", kBells);
  const std::string record = folder.path("record.log");
  // The name under which the runner looks up its lines; with the path as given, they would count
  // as another schedule's.
  const std::string schedule =
      base::utf8FromPath(std::filesystem::absolute(base::pathFromUtf8(folder.path("bells.toml"))).lexically_normal());
  // Rest begins with a comma and goes on in the same object, so one helper makes both the event's
  // line and its devices' lines.
  const auto line = [&](const std::string& due, const std::string& rest) {
    return "{\"schedule\":" + nlohmann::json(schedule).dump() + ",\"event\":\"Bell\",\"dueSeconds\":" + due + rest + "}\n";
  };
  // Seconds since the epoch, the form in which the record names an occurrence.
  const std::string monday = std::to_string(sys_seconds(sys_days(2026y / November / 23) + hours(8)).time_since_epoch().count());
  const std::string tuesday = std::to_string(sys_seconds(sys_days(2026y / November / 24) + hours(8)).time_since_epoch().count());
  // Stopped during Tuesday's 08:00 bell: Room 1 took it; Room 2 was never started. Monday's was
  // stopped the same way, long ago.
  std::ofstream(base::pathFromUtf8(record), std::ios::app)
      << line(monday, ",\"outcome\":\"sending\"")
      << line(monday, ",\"address\":\"127.0.0.2:9\",\"outcome\":\"failed\",\"message\":\"not sent: interrupted\"")
      << line(tuesday, ",\"outcome\":\"sending\"")
      << line(tuesday, ",\"address\":\"127.0.0.2:9\",\"outcome\":\"failed\",\"message\":\"not sent: interrupted\"")
      << line(tuesday, ",\"address\":\"127.0.0.1:9\",\"outcome\":\"sent\",\"message\":\"Command sent\"");
  // At 08:01 Tuesday's bell is one minute late and is resumed for Room 2 alone, hence "to 1".
  // Monday's has the same lines but is a day old and is left.
  FakeClock clock(at("2026-11-24", 8, 1), at("2026-11-24", 8, 51));
  std::vector<EventReport> reports;
  EXPECT_EQ(runFor(folder, "bells.toml", clock, &reports),
            (std::vector<std::string>{"2026-11-24T08:01:00.000Z Lesson to 1",
                                      "2026-11-24T08:50:00.000Z Lesson to 2"}));
  // The resumed bell and the one of 08:50; Monday's brings no report.
  ASSERT_EQ(reports.size(), 2u);
  // A resumed event keeps its own due time, so it stays the same occurrence in the record.
  EXPECT_EQ(reports[0].due, at("2026-11-24", 8, 0));
  // Once reached, a restart sends it no more.
  FakeClock again(at("2026-11-24", 8, 1, 30), at("2026-11-24", 8, 2));
  // 08:01:30 is still within the grace, so it is the line written for Room 2 that keeps the event
  // from going a third time.
  EXPECT_EQ(runFor(folder, "bells.toml", again), std::vector<std::string>{});
}

// Compares the lines nearly byte for byte, as other readers take them up: the history, and a
// runner that starts again.
TEST(ScheduleRun, AnEventsLinesAreTheRecordsOwnLinesWithItsFieldsAndNoByteFailsThem) {
  const ScheduleFolder folder("schedule_run_record_lines");
  const std::string path = folder.path("record.log");
  const sys_seconds due = sys_days(2026y / November / 23) + hours(8);
  // A schedule in a folder, and a user, whose names are not UTF-8.
  const std::string schedule = "/school/bells\xFF.toml";
  {
    // The inner block ends the record's life before the file is read back.
    RunRecord record(path, schedule, {"ann\xC3", "desk"});
    // The last argument is the number of devices, which appears at the end of the first line.
    record.starting("Bell", due, 1);
    fleet::DeviceOutcome outcome;
    outcome.kind = fleet::DeviceOutcome::Kind::Sent;
    outcome.message = "Command sent";
    outcome.started = due;
    record.commands("Bell", due, {"speak", "Lesson", "", 0}).record({"127.0.0.1:9", "Room 1"}, outcome);
    record.notSent("Lunch", due, "held", "held: the schedule is paused");
    // A JSON writer may refuse bytes that are not UTF-8; here they are replaced, and no write has
    // failed.
    EXPECT_EQ(record.failure(), std::nullopt);
  }
  std::ifstream in(base::pathFromUtf8(path), std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // One line for the start, one for the device and one for the event that was not sent.
  ASSERT_EQ(lines.size(), 3u);
  // Shared by the expected lines below. The due time stands in it twice, as text and in seconds:
  // 20780 days of 86400 seconds and 28800 more make 1795420800.
  const std::string event =
      "\"schedule\":\"/school/bells\\ufffd.toml\",\"event\":\"Bell\",\"due\":\"2026-11-23T08:00:00.000Z\","
      "\"dueSeconds\":1795420800";
  EXPECT_NE(lines[0].find(event + ",\"outcome\":\"sending\",\"devices\":1}"), std::string::npos) << lines[0];
  // The command's id is drawn at random: 16 hex digits, the same in each of the command's lines.
  const std::size_t id = lines[1].find("\"id\":\"");
  ASSERT_NE(id, std::string::npos) << lines[1];
  // Finding no character outside the hex digits proves that all 16 are such digits.
  EXPECT_EQ(lines[1].substr(id + 6, 16).find_first_not_of("0123456789abcdef"), std::string::npos);
  // Cuts out the opening of the field, 6 characters, the 16 digits, and the closing quote with its
  // comma, 2 more. What remains is fixed and can be compared whole.
  lines[1].erase(id, 6 + 16 + 2);
  EXPECT_EQ(lines[1],
            "{\"started\":\"2026-11-23T08:00:00.000Z\",\"user\":\"ann\\ufffd\",\"machine\":\"desk\",\"version\":2,"
            "\"name\":\"Room 1\",\"address\":\"127.0.0.1:9\",\"command\":\"speak\",\"text\":\"Lesson\","
            "\"outcome\":\"sent\",\"status\":null,\"message\":\"Command sent\",\"milliseconds\":0," +
                event + "}");
  EXPECT_NE(lines[2].find("\"event\":\"Lunch\""), std::string::npos) << lines[2];
  // A restarted runner finds what this one handled, its schedule's name replaced the same way.
  const Recorded recorded = readRecorded(path, schedule, due);
  // The path is passed with its raw byte although the file holds the replacement, so both sides
  // must be changed alike. A held event counts as handled just as a begun one does.
  EXPECT_EQ(recorded.handled, (std::set<Occurrence>{{"Bell", 1795420800}, {"Lunch", 1795420800}}));
  EXPECT_EQ(recorded.latestDue, due);
}

// A new version replaces the old one only when it has no error; a refused one is reported and
// leaves the running version in place.
TEST(ScheduleRun, AChangedFileIsReadAgainAndAnInvalidOneIsRefusedKeepingTheOld) {
  const ScheduleFolder folder("schedule_run_reload");
  const std::string file = folder.path("day.toml");
  const std::string first =
      "[[event]]\nname = \"A\"\ntime = \"08:00\"\nhost = \"127.0.0.1:9\"\nspeak = \"first\"\n";
  folder.write("day.toml", first);
  FakeClock clock(at("2026-11-23", 7, 59), at("2026-11-23", 10, 0));
  // Saved at 08:30 with a second event, and at 09:30 with a fault.
  clock.changeAt(at("2026-11-23", 8, 30), [&] {
    // Saved half an hour before the new event's time, so the event still lies ahead when the
    // version is read.
    folder.write("day.toml", first + "[[event]]\nname = \"B\"\ntime = \"09:00\"\nhost = \"127.0.0.1:9\"\nspeak = \"second\"\n");
  });
  clock.changeAt(at("2026-11-23", 9, 30), [&] {
    folder.write("day.toml", first + "[[event]]\nname = \"C\"\ntime = \"25:00\"\nhost = \"127.0.0.1:9\"\nspeak = \"x\"\n");
  });
  Sent sent;
  net::StopSignal stop;
  // Set up by hand and not by runFor, because the number of events after a reload is needed as
  // well.
  Runner runner(settingsFor(folder, "day.toml"), clock, kUtc, stop, sent.sender(clock));
  clock.reload = [&runner] { runner.reload(); };
  clock.settle = [&runner] { settleReading(runner); };
  std::vector<std::string> refused;
  std::vector<std::size_t> reloaded;
  RunnerReports said;
  said.refused = [&](const std::vector<std::string>& errors) { refused.insert(refused.end(), errors.begin(), errors.end()); };
  said.reloaded = [&](std::size_t events) { reloaded.push_back(events); };
  runner.run(said);
  EXPECT_EQ(sent.lines, (std::vector<std::string>{"2026-11-23T08:00:00.000Z first to 1",
                                                  "2026-11-23T09:00:00.000Z second to 1"}));
  // One entry for two saves: the faulty version does not count as a reload.
  EXPECT_EQ(reloaded, std::vector<std::size_t>{2});
  EXPECT_EQ(refused, std::vector<std::string>{file + ":8:8: time: expected a time of day HH:MM from 00:00 to 23:59, not \"25:00\""});
}

TEST(ScheduleRun, EventsDueTogetherGoOutSideBySideAndAnOverrunningRoundIsFollowedAtOnce) {
  const ScheduleFolder folder("schedule_run_side_by_side");
  // Slow's device takes 90 s to answer (and waits, at most ten real seconds, to see Quick go out
  // meanwhile); its second round is due a minute after its first.
  folder.write("day.toml",
               "[[event]]\nname = \"Slow\"\ntime = \"08:00\"\nhost = \"127.0.0.1:9\"\nspeak = \"slow\"\n"
               "repeat = 2\nevery = \"1m\"\n"
               "[[event]]\nname = \"Quick\"\ntime = \"08:00\"\nhost = \"127.0.0.2:9\"\nspeak = \"quick\"\n");
  FakeClock clock(at("2026-11-23", 7, 59), at("2026-11-23", 8, 5));
  Sent sent;
  // The note taker is wrapped: the sender below decides when each event reaches it.
  const Sender recorded = sent.sender(clock);
  std::mutex mutex;
  std::condition_variable quickSent;
  // Quick is written and read under the mutex. slowSawQuick is set on the slow event's thread and
  // read once the runner has ended.
  bool quick = false, slowSawQuick = false;
  int slowRounds = 0;
  const Sender sender = [&](const std::vector<fleet::HostEntry>& devices, const device::Command& command,
                            const fleet::RunSettings& run, const fleet::OutcomeCallback& onOutcome) {
    // Only the first round is slow. The count needs no lock because the rounds of one event follow
    // one another.
    if (command.text == "slow" && ++slowRounds == 1) {
      std::unique_lock lock(mutex);
      // A runner that sent the events one after the other would wait here in vain; the limit turns
      // that into a failed check instead of a test that hangs.
      slowSawQuick = quickSent.wait_for(lock, seconds(10), [&] { return quick; });
      // The slow answer is played by moving the clock from 08:00 to 08:01:30, which passes the
      // second round's due time of 08:01.
      clock.advanceTo(at("2026-11-23", 8, 1, 30));
    }
    // Noted after the clock has moved, hence 08:01:30 on both slow lines.
    recorded(devices, command, run, onOutcome);
    if (command.text == "quick") {
      // Set after the quick line has been noted, so that line is stamped 08:00:00 before the slow
      // event can move the clock.
      std::lock_guard lock(mutex);
      quick = true;
      quickSent.notify_all();
    }
  };
  net::StopSignal stop;
  Runner runner(settingsFor(folder, "day.toml"), clock, kUtc, stop, sender);
  // Reports come from the events' own threads, so the map is filled under a lock.
  std::mutex reporting;
  std::map<std::string, EventReport> reports;
  RunnerReports said;
  said.event = [&](const EventReport& report) {
    std::lock_guard lock(reporting);
    // Keyed by event and round, so the checks do not depend on which event ends first.
    reports[report.event + " " + std::to_string(report.repeat)] = report;
  };
  runner.run(said);
  EXPECT_TRUE(slowSawQuick);
  EXPECT_EQ(sent.lines, (std::vector<std::string>{"2026-11-23T08:00:00.000Z quick to 1",
                                                  "2026-11-23T08:01:30.000Z slow to 1",
                                                  "2026-11-23T08:01:30.000Z slow to 1"}));
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports["Quick 1"].outcome, EventReport::Outcome::Sent);
  // Lateness counts from the due time to the start of sending, so the first slow round is on time
  // although its device took 90 seconds.
  EXPECT_EQ(reports["Quick 1"].late, seconds(0));
  EXPECT_EQ(reports["Slow 1"].late, seconds(0));
  // The second round, due at 08:01, followed the first at once and says how late it went.
  EXPECT_EQ(reports["Slow 2"].outcome, EventReport::Outcome::Sent);
  // Due at 08:01 and begun at 08:01:30. It is neither dropped nor sent beside the first round.
  EXPECT_EQ(reports["Slow 2"].late, seconds(30));
}

// An exception in a sender must stay with its event: left alone on a thread of its own, it would
// end the process.
TEST(ScheduleRun, WhatEscapesAnEventIsItsFailureAndTheRunnerGoesOn) {
  const ScheduleFolder folder("schedule_run_escape");
  folder.write("day.toml",
               "[[event]]\nname = \"Broken\"\ntime = \"08:00\"\nhost = \"127.0.0.1:9\"\nspeak = \"broken\"\n"
               "[[event]]\nname = \"Next\"\ntime = \"08:01\"\nhost = \"127.0.0.2:9\"\nspeak = \"next\"\n");
  FakeClock clock(at("2026-11-23", 7, 59), at("2026-11-23", 8, 5));
  Sent sent;
  const Sender recorded = sent.sender(clock);
  const Sender sender = [&](const std::vector<fleet::HostEntry>& devices, const device::Command& command,
                            const fleet::RunSettings& run, const fleet::OutcomeCallback& onOutcome) {
    // Thrown before a single outcome has been given, so the event's failure cannot come from its
    // devices' answers.
    if (command.text == "broken") throw std::runtime_error("the fleet gave up");
    recorded(devices, command, run, onOutcome);
  };
  net::StopSignal stop;
  Runner runner(settingsFor(folder, "day.toml"), clock, kUtc, stop, sender);
  std::vector<EventReport> reports;
  RunnerReports said;
  said.event = [&](const EventReport& report) { reports.push_back(report); };
  runner.run(said);
  EXPECT_EQ(sent.lines, std::vector<std::string>{"2026-11-23T08:01:00.000Z next to 1"});
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].outcome, EventReport::Outcome::Failed);
  EXPECT_EQ(reports[0].message, "failed: the fleet gave up");
  // The reason stands in the record too, once, and not only in the report.
  EXPECT_EQ(countLines(folder.path("record.log"), "\"message\":\"failed: the fleet gave up\""), 1u);
  EXPECT_EQ(reports[1].outcome, EventReport::Outcome::Sent);
}

TEST(ScheduleRun, ATimeThatHadPassedWhenTheNewVersionWasReadIsNotSentUntilItComesAgain) {
  const ScheduleFolder folder("schedule_run_passed");
  // The time is added after the other keys; their order within an event does not matter.
  const std::string lunch = "[[event]]\nname = \"Lunch\"\nhost = \"127.0.0.1:9\"\nspeak = \"lunch\"\n";
  folder.write("day.toml", lunch + "time = \"12:15\"\n");
  // Moved to 08:00 at 08:01: not sent today, but tomorrow.
  FakeClock clock(at("2026-11-23", 7, 59), at("2026-11-24", 8, 1));
  // At 08:01 the new time is one minute past and within the grace, which alone would send it. It
  // must not, as it had passed before this version was read. The old 12:15 is gone as well, so the
  // first day has no send.
  clock.changeAt(at("2026-11-23", 8, 1), [&] { folder.write("day.toml", lunch + "time = \"08:00\"\n"); });
  EXPECT_EQ(runFor(folder, "day.toml", clock),
            std::vector<std::string>{"2026-11-24T08:00:00.000Z lunch to 1"});
}

// Proves with a gate, and not by timing, that a reading in progress does not delay a bell. The
// order is forced: the new version is saved, its reading waits, the old bell goes out and opens
// the gate, and the reading ends.
TEST(ScheduleRun, ANewVersionIsReadOffTheWayToTheBellWhichGoesOutMeanwhileFromTheVersionBefore) {
  const ScheduleFolder folder("schedule_run_read_aside");
  const std::string to1 = "host = \"127.0.0.1:9\"\n";
  folder.write("day.toml", "[[event]]\nname = \"Bell\"\ntime = \"08:00\"\n" + to1 + "speak = \"old bell\"\n"
                           "[[event]]\nname = \"Later\"\ntime = \"09:00\"\n" + to1 + "speak = \"old later\"\n");
  FakeClock clock(at("2026-11-23", 7, 59), at("2026-11-23", 10, 0));
  // Saved five seconds before the bell, and read only once the bell has gone out (the reading is
  // held until then). Its new 08:00 event had passed once it was read: not sent today.
  clock.changeAt(at("2026-11-23", 7, 59, 55), [&] {
    // "Added" is new and due at 08:00, so it would be the one to go out wrongly if a version read
    // late sent what it had missed.
    folder.write("day.toml", "[[event]]\nname = \"Bell\"\ntime = \"08:00\"\n" + to1 + "speak = \"new bell\"\n"
                             "[[event]]\nname = \"Added\"\ntime = \"08:00\"\nhost = \"127.0.0.2:9\"\nspeak = \"added\"\n"
                             "[[event]]\nname = \"Later\"\ntime = \"09:00\"\n" + to1 + "speak = \"new later\"\n");
  });
  testing::Gate gate;
  std::atomic<int> reads{0};
  std::atomic<bool> newVersionRead{false};
  RunnerSettings settings = settingsFor(folder, "day.toml");
  settings.read = [&](const std::string& path, const ScheduleContext& context) {
    // The first read is the runner's start and must pass freely, or nothing would run; later ones
    // wait at the gate.
    const bool again = reads++ > 0;
    // The limit keeps a bell that does not come from blocking the test for good.
    if (again) gate.pass(seconds(10));
    LoadedSchedule loaded = readScheduleFile(path, context);
    // Set once the reading is complete, so that the bell can tell whether it went out before or
    // after it.
    if (again) newVersionRead = true;
    return loaded;
  };
  Sent sent;
  const Sender sendAll = sent.sender(clock);
  // The sender is made before the runner that takes it, so it reaches the runner through this
  // pointer, which is filled in before the run.
  const Runner* running = nullptr;
  std::atomic<bool> opened{false};
  std::atomic<bool> bellWhileReading{false};
  const Sender sender = [&](const std::vector<fleet::HostEntry>& devices, const device::Command& command,
                            const fleet::RunSettings& run, const fleet::OutcomeCallback& onOutcome) {
    if (command.text == "old bell") {
      // True only if a new version is being read at this moment and is not finished yet, which is
      // what the test is about.
      bellWhileReading = running->reading() && !newVersionRead.load();
      // Set before the gate opens, so that from then on the clock waits for the reading to end.
      opened = true;
      gate.open();
    }
    sendAll(devices, command, run, onOutcome);
  };
  net::StopSignal stop;
  Runner runner(settings, clock, kUtc, stop, sender);
  running = &runner;
  clock.reload = [&runner] { runner.reload(); };
  clock.settle = [&] {
    // Before the bell there must be no waiting: the reading waits for the bell, and the bell for
    // the clock, so the two would hold each other up until a limit ran out.
    if (opened.load()) settleReading(runner);
  };
  std::vector<std::size_t> reloaded;
  RunnerReports said;
  said.reloaded = [&](std::size_t events) { reloaded.push_back(events); };
  runner.run(said);
  clock.reload = nullptr;
  clock.settle = nullptr;
  EXPECT_TRUE(bellWhileReading.load());
  // The bell has the old text, "added" does not appear, and Later already has the new text.
  EXPECT_EQ(sent.lines, (std::vector<std::string>{"2026-11-23T08:00:00.000Z old bell to 1",
                                                  "2026-11-23T09:00:00.000Z new later to 1"}));
  EXPECT_EQ(reloaded, std::vector<std::size_t>{3});
}

// Checks the words for devices that failed in different ways, and that the report and the record
// use the same ones for both rounds.
TEST(ScheduleRun, AnEventsLineNamesTheDevicesThatDidNotTakeItAndEachRoundIsRecordedAsSuch) {
  const ScheduleFolder folder("schedule_run_not_taken");
  std::string big;
  for (int i = 1; i <= 13; ++i)
    big += "D" + std::to_string(i) + " = 127.0.0." + std::to_string(i) + ":9\n";
  folder.write("pacmd/groups/big", big);
  folder.write("day.toml", "[[event]]\nname = \"Lunch\"\ntime = \"12:15\"\ngroup = \"big\"\n"
                           "speak = \"lunch\"\nrepeat = 2\nevery = \"1m\"\n");
  FakeClock clock(at("2026-11-23", 12, 0), at("2026-11-23", 12, 20));
  // The first device takes it; the second answers 503; the third may have had the request; the
  // rest are not reached. They end last first.
  const Sender sender = [&](const std::vector<fleet::HostEntry>& devices, const device::Command&,
                            const fleet::RunSettings&, const fleet::OutcomeCallback& onOutcome) {
    // Counts down to 0 without an unsigned index going below it. The reversed order shows that the
    // names are listed in the group's order and not in the order of the answers.
    for (std::size_t i = devices.size(); i-- > 0;) {
      fleet::DeviceOutcome outcome;
      outcome.kind = i == 0 ? fleet::DeviceOutcome::Kind::Sent : fleet::DeviceOutcome::Kind::Failed;
      if (i == 1) outcome.status = 503;
      // The three cases of a failure: D2 has a status, D3 was sent the request but gave none and
      // may have taken it, and from D4 on no request went out.
      outcome.requestSent = i <= 2;
      outcome.started = clock.wallNow();
      onOutcome(i, outcome);
    }
  };
  net::StopSignal stop;
  Runner runner(settingsFor(folder, "day.toml"), clock, kUtc, stop, sender);
  std::vector<std::string> said;
  RunnerReports reports;
  reports.event = [&](const EventReport& report) { said.push_back(describeSent(report)); };
  runner.run(reports);
  // Twelve devices failed and ten are named, D2 to D11; D12 and D13 are the "2 more".
  const std::string expected =
      "13 devices, 1 sent, 0 refused, 12 failed: D2 (503), D3 (may have taken it), D4 (not reached), "
      "D5 (not reached), D6 (not reached), D7 (not reached), D8 (not reached), D9 (not reached), "
      "D10 (not reached), D11 (not reached), ... (2 more)";
  EXPECT_EQ(said, (std::vector<std::string>{expected, expected}));
  // The record's event lines: each round's end, with its counts and the same words.
  std::ifstream in(base::pathFromUtf8(folder.path("record.log")));
  std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::string>> ended;
  std::size_t roundTwo = 0;
  for (std::string line; std::getline(in, line);) {
    const nlohmann::json json = nlohmann::json::parse(line);
    // Lines without a round count as 0, and those of the first round as 1, so neither adds to the
    // sum.
    roundTwo += json.value("round", 0) == 2;
    if (json["outcome"] == "ended")
      ended.emplace_back(json["event"], json["round"], json["failed"], json["message"]);
  }
  // Both rounds end with a line of their own, with their number and the same words as the report.
  EXPECT_EQ(ended, (std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::string>>{
                       {"Lunch", 1, 12, expected}, {"Lunch", 2, 12, expected}}));
  // The second round's start, its thirteen devices and its end.
  EXPECT_EQ(roundTwo, 15u);
}

// The system's clock, counting the runner's sleeps.
class CountingClock : public fleet::Clock {
 public:
  // Time itself is passed through unchanged; only the sleeps until a wall time are counted.
  WallTime wallNow() override { return system_.wallNow(); }
  SteadyTime steadyNow() override { return system_.steadyNow(); }
  Waking sleepUntil(SteadyTime until, net::StopSignal& stop) override {
    return system_.sleepUntil(until, stop);
  }
  Waking sleepUntilWall(WallTime until, net::StopSignal& stop) override {
    {
      // The lock covers the count alone. Held through the sleep, it would block the methods below
      // until the sleep was over.
      std::lock_guard lock(mutex_);
      ++sleeps_;
    }
    // Announced just before falling asleep. A waiting test may therefore act a moment too early,
    // and a stop or reload in that moment has to be noticed by the sleep that follows.
    asleep_.notify_all();
    return system_.sleepUntilWall(until, stop);
  }
  // Waits, at most ten seconds, until the runner has begun its nth sleep.
  bool waitForSleep(int n) {
    std::unique_lock lock(mutex_);
    // The condition is "at least n", so a sleep that began before the wait is not missed.
    return asleep_.wait_for(lock, seconds(10), [&] { return sleeps_ >= n; });
  }
  int sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  fleet::SystemClock system_;
  std::mutex mutex_;
  std::condition_variable asleep_;
  // Guarded by mutex_, as the runner's thread counts and the test's thread reads.
  int sleeps_ = 0;
};

TEST(ScheduleRun, AFileSavedOnDiskWakesTheSleepingRunnerAtOnceWhichReadsItAgain) {
  const ScheduleFolder folder("schedule_run_watch");
  // Events at the minute an hour ago, each day: the next is some 23 hours away.
  const auto since = floor<minutes>(system_clock::now() - hours(1));
  // The minute of the day: 13:20 gives 800, written below as 800 / 60 = 13 and 800 % 60 = 20.
  const auto ofDay = duration_cast<minutes>(since - floor<days>(since)).count();
  char time[16];
  std::snprintf(time, sizeof time, "%02d:%02d", static_cast<int>(ofDay / 60), static_cast<int>(ofDay % 60));
  // The number of events differs between versions, so the reported count tells which version was
  // read. Each event has a port of its own.
  auto events = [&](int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
      text += "[[event]]\nname = \"E" + std::to_string(i) + "\"\ntime = \"" + time +
              "\"\nhost = \"127.0.0.1:" + std::to_string(9 + i) + "\"\nspeak = \"x\"\n";
    return text;
  };
  folder.write("day.toml", events(1));
  CountingClock clock;
  Sent sent;
  net::StopSignal stop;
  Runner runner(settingsFor(folder, "day.toml"), clock, kUtc, stop, sent.sender(clock));
  // Declared after the runner, so it is destroyed before it and its callback cannot reach a runner
  // that is gone.
  FileChangeWatch watch(folder.path("day.toml"), [&runner] { runner.reload(); });
  std::mutex mutex;
  std::condition_variable said;
  std::vector<std::size_t> reloaded;
  RunnerReports reports;
  reports.reloaded = [&](std::size_t count) {
    {
      // The runner's thread appends while the test's thread waits on the same list.
      std::lock_guard lock(mutex);
      reloaded.push_back(count);
    }
    said.notify_all();
  };
  auto waitForReloads = [&](std::size_t n) {
    std::unique_lock lock(mutex);
    return said.wait_for(lock, seconds(10), [&] { return reloaded.size() >= n; });
  };
  std::thread running([&] { runner.run(reports); });
  // The results are kept and checked after the join: an ASSERT that returned from here would
  // destroy a running thread, which ends the program.
  const bool sleeping = clock.waitForSleep(1);
  // Saved as editors save: a new file renamed over the old one; then written in place.
  folder.write("day.toml.new", events(2));
  // The renamed file is another one under the same name, so a watch tied to the old file itself
  // would miss it.
  std::filesystem::rename(folder.root() / "day.toml.new", folder.root() / "day.toml");
  // Waits for the third sleep too, so that the runner is at rest before the next save. Two saves
  // in one waking could be read as one and spoil the counts.
  const bool readAfterRename = waitForReloads(1) && clock.waitForSleep(3);
  folder.write("day.toml", events(3));
  const bool readAfterWrite = waitForReloads(2) && clock.waitForSleep(5);
  // The next event is hours away, so the stop signal must wake the sleeping runner.
  stop.stop();
  running.join();
  EXPECT_TRUE(sleeping);
  EXPECT_TRUE(readAfterRename);
  EXPECT_TRUE(readAfterWrite);
  // Read without the lock, as the runner's thread has ended.
  EXPECT_EQ(reloaded, (std::vector<std::size_t>{2, 3}));
  // Asleep once before each save, once while its new version is read, and once after the last:
  // no wake-up but the watch's and the reading's.
  EXPECT_EQ(clock.sleeps(), 5);
  EXPECT_TRUE(sent.lines.empty());
}

TEST(ScheduleRun, APausedScheduleHoldsItsEventsEvenAcrossARestartUntilItEnds) {
  const ScheduleFolder folder("schedule_run_pause");
  folder.write("bells.toml", kBells);
  // Paused from the front end at 07:30 for two hours: the 08:00 and 08:50 bells are held.
  auto clock = std::make_shared<FakeClock>(at("2026-11-23", 7, 30), at("2026-11-23", 9, 45));
  Sent sent;
  pacmd::ScheduleSeams seams;
  pacmd::PacmdContext context = scheduleContext(folder, clock, seams, sent);
  // Run before the runner starts, while the clock stands at 07:30; two hours make 09:30. The
  // runner then finds the pause on disk, as it would after a restart.
  const auto paused = testing::runPacmdWith({"schedule", "pause", folder.path("bells.toml"), "--for", "2h"}, context);
  EXPECT_EQ(paused.status, 0) << paused.err;
  EXPECT_EQ(paused.out, "Paused " + folder.path("bells.toml") +
                            " until 2026-11-23T09:30:00.000Z: its events are held, not sent\n");
  const auto ran = testing::runPacmdWith(
      {"schedule", "run", folder.path("bells.toml"), "--log", folder.path("record.log")}, context);
  // The runner does not end by itself: it is stopped at the clock's end, and the command reports
  // that with 130.
  EXPECT_EQ(ran.status, 130) << ran.err;
  // 09:40 is ten minutes after the pause has ended and goes out without a resume.
  EXPECT_EQ(ran.out,
            "2026-11-23 08:00 Bell: held: the schedule is paused\n"
            "2026-11-23 08:50 Bell: held: the schedule is paused\n"
            "2026-11-23 09:40 Bell: 2 devices, 2 sent, 0 refused, 0 failed\n");
  // Held events do not reach the sender and are not made up for later.
  EXPECT_EQ(sent.lines, std::vector<std::string>{"2026-11-23T09:40:00.000Z Lesson to 2"});
  EXPECT_EQ(countLines(folder.path("record.log"), "\"outcome\":\"held\""), 2u);
  const auto resumed = testing::runPacmdWith({"schedule", "resume", folder.path("bells.toml")}, context);
  EXPECT_EQ(resumed.out, "Resumed " + folder.path("bells.toml") + "\n");
  // The pause had run out at 09:30, yet its file was still there: resume removes it.
  EXPECT_FALSE(readPause(pauseFilePath(folder.path("bells.toml"))).has_value());
}

// The same, run by ann on the office PC.
pacmd::PacmdContext holdContext(const ScheduleFolder& folder, const std::shared_ptr<FakeClock>& clock,
                                pacmd::ScheduleSeams& seams, Sent& sent) {
  pacmd::PacmdContext context = scheduleContext(folder, clock, seams, sent);
  // The hold's words name the user and the machine, so both are fixed here for the texts to be
  // comparable.
  context.user = [] { return std::string("ann"); };
  context.machine = [] { return std::string("office"); };
  return context;
}

TEST(ScheduleRun, AHoldOfTheMachineHoldsTheBellsUntilReleasedAndEveryCommandSaysIt) {
  const ScheduleFolder folder("schedule_run_hold");
  folder.write("bells.toml", kBells);
  // Held at 07:30 for a lockdown, released at 08:30 while the schedule runs: only 08:00 is held.
  auto clock = std::make_shared<FakeClock>(at("2026-11-23", 7, 30), at("2026-11-23", 9, 45));
  Sent sent;
  pacmd::ScheduleSeams seams;
  const pacmd::PacmdContext context = holdContext(folder, clock, seams, sent);
  // The commands and the record must use this one sentence; only what stands around it differs.
  const std::string words =
      "held since 07:30 by a lockdown (set by ann on office; pacmd schedule release ends it)";
  // Without options the hold has no end and takes "a lockdown" as its reason.
  const auto held = testing::runPacmdWith({"schedule", "hold"}, context);
  EXPECT_EQ(held.status, 0) << held.err;
  EXPECT_EQ(held.out, "Bells " + words + ": every schedule on this machine records its events as held, not sent\n");
  const auto hold = readHold(holdFilePath(folder.environment()).value());
  ASSERT_TRUE(hold.has_value());
  EXPECT_EQ(hold->reason, "a lockdown");
  EXPECT_FALSE(hold->until.has_value());

  // The next event is still shown, with the warning that it will be held, so a hold does not look
  // like an empty schedule.
  const auto next = testing::runPacmdWith({"schedule", "next", folder.path("bells.toml")}, context);
  EXPECT_TRUE(next.out.ends_with(", in 30m\n  the bells are " + words + ": it will be held\n")) << next.out;
  const auto shown = testing::runPacmdWith({"schedule", "show", folder.path("bells.toml")}, context);
  EXPECT_NE(shown.out.find("\nBells " + words + "\n2026-11-23 Mon\n"), std::string::npos) << shown.out;

  std::string released;
  // The release is run while the runner sleeps between 08:00 and 08:50. Its output is kept outside
  // the callback and checked after the run.
  clock->changeAt(at("2026-11-23", 8, 30), [&] {
    released = testing::runPacmdWith({"schedule", "release"}, context).out;
  });
  const auto ran = testing::runPacmdWith(
      {"schedule", "run", folder.path("bells.toml"), "--log", folder.path("record.log")}, context);
  EXPECT_EQ(ran.status, 130) << ran.err;
  // Said at the start on the error output, which keeps the list of events on the standard output
  // clean for its readers.
  EXPECT_NE(ran.err.find("pacmd schedule: the bells are " + words +
                         ": events are recorded as held, not sent\n"),
            std::string::npos)
      << ran.err;
  // 08:50 goes out, so the hold must be looked up again for the event and not just once at the
  // start.
  EXPECT_EQ(ran.out,
            "2026-11-23 08:00 Bell: " + words + "\n"
            "2026-11-23 08:50 Bell: 2 devices, 2 sent, 0 refused, 0 failed\n"
            "2026-11-23 09:40 Bell: 2 devices, 2 sent, 0 refused, 0 failed\n");
  EXPECT_EQ(released, "Released the bells, " + words + "\n");
  EXPECT_EQ(sent.lines, (std::vector<std::string>{"2026-11-23T08:50:00.000Z Lesson to 2",
                                                  "2026-11-23T09:40:00.000Z Lesson to 2"}));
  EXPECT_EQ(countLines(folder.path("record.log"), "\"outcome\":\"held\""), 1u);
  // The event's line in the record carries the whole sentence: it tells later who held the bell
  // and why.
  EXPECT_EQ(countLines(folder.path("record.log"), words), 1u);
  // A second release changes nothing and says so.
  EXPECT_EQ(testing::runPacmdWith({"schedule", "release"}, context).out, "Not held\n");
}

TEST(ScheduleRun, AHoldForAWhileEndsByItselfAndSaysItsOwnReason) {
  const ScheduleFolder folder("schedule_run_hold_for");
  folder.write("bells.toml", kBells);
  auto clock = std::make_shared<FakeClock>(at("2026-11-23", 7, 30), at("2026-11-23", 9, 0));
  Sent sent;
  pacmd::ScheduleSeams seams;
  const pacmd::PacmdContext context = holdContext(folder, clock, seams, sent);
  // One hour from 07:30 gives the end, 08:30, which stands in the words beside the start.
  const std::string words = "held since 07:30 by a fire drill until 08:30 (set by ann on office; "
                            "pacmd schedule release ends it)";
  const auto held =
      testing::runPacmdWith({"schedule", "hold", "--for", "1h", "--reason", "a fire drill"}, context);
  EXPECT_EQ(held.status, 0) << held.err;
  EXPECT_EQ(held.out, "Bells " + words + ": every schedule on this machine records its events as held, not sent\n");
  const auto ran = testing::runPacmdWith(
      {"schedule", "run", folder.path("bells.toml"), "--log", folder.path("record.log")}, context);
  // 08:50 is past the end, so it goes out although the hold's file is still there.
  EXPECT_EQ(ran.out,
            "2026-11-23 08:00 Bell: " + words + "\n"
            "2026-11-23 08:50 Bell: 2 devices, 2 sent, 0 refused, 0 failed\n");
  // Over, the hold is no longer said; a release tidies its file away.
  const auto next = testing::runPacmdWith({"schedule", "next", folder.path("bells.toml")}, context);
  EXPECT_EQ(next.out.find("held"), std::string::npos) << next.out;
  // The file of an ended hold is removed as well, in words that do not claim a hold was still in
  // force.
  EXPECT_EQ(testing::runPacmdWith({"schedule", "release"}, context).out,
            "Released the bells, whose hold had ended\n");
  // The reasons that are not accepted: an empty one, one with a line break, which would split the
  // lines that quote it, and one of 201 bytes, one over the limit.
  for (const std::vector<std::string>& reason :
       {std::vector<std::string>{"--reason", ""}, {"--reason", "two\nlines"},
        {"--reason", std::string(201, 'x')}}) {
    std::vector<std::string> args{"schedule", "hold"};
    args.insert(args.end(), reason.begin(), reason.end());
    const auto refused = testing::runPacmdWith(args, context);
    EXPECT_EQ(refused.status, 64);
    EXPECT_EQ(refused.err, "--reason: expected a line of 1 to 200 bytes\n");
  }
  // The refused commands have left no hold behind: the reason is checked before a file is written.
  EXPECT_FALSE(readHold(holdFilePath(folder.environment()).value()).has_value());
}

TEST(ScheduleRun, AHoldFileThatIsAFifoHoldsEveryBellWithoutBeingOpenedAndAReleaseEndsIt) {
  const ScheduleFolder folder("schedule_run_hold_fifo");
  folder.write("bells.toml", kBells);
  const std::string hold = holdFilePath(folder.environment()).value();
  // The folder is made by hand, as no hold has been set that would have created it.
  std::filesystem::create_directories(base::pathFromUtf8(hold).parent_path());
  if (!testing::makeFifo(hold)) GTEST_SKIP() << "no FIFOs here";
  // Opened, the FIFO would hold the runner up for ever: the test would hang.
  FakeClock clock(at("2026-11-23", 7, 30), at("2026-11-23", 9, 45));
  std::vector<EventReport> reports;
  // A hold that cannot be read counts as one: silence is chosen over a bell that someone may have
  // meant to hold.
  EXPECT_TRUE(runFor(folder, "bells.toml", clock, &reports).empty());
  const std::string words = "held: the hold file " + hold +
                            " cannot be read (a FIFO, not a regular file), which counts as a hold "
                            "(pacmd schedule release ends it)";
  // 08:00, 08:50 and 09:40 fall before the clock's end, and each must be held with the full
  // explanation.
  ASSERT_EQ(reports.size(), 3u);
  for (const EventReport& report : reports) {
    EXPECT_EQ(report.outcome, EventReport::Outcome::Held);
    EXPECT_EQ(report.message, words);
  }
  // Never replaced by a hold, but removed by a release.
  pacmd::PacmdContext context;
  context.environment = folder.environment();
  const auto held = testing::runPacmdWith({"schedule", "hold"}, context);
  // The hold command does not overwrite something that is not a regular file; it fails with the
  // code for an operating fault.
  EXPECT_EQ(held.status, 74);
  // Only the beginning is compared; what follows is the reason for the refusal.
  EXPECT_TRUE(held.err.starts_with("pacmd schedule hold: cannot hold the bells: cannot change " + hold + ": "))
      << held.err;
  // Releasing needs no readable content, so this is the way out that the message names.
  EXPECT_EQ(testing::runPacmdWith({"schedule", "release"}, context).out, "Released the bells, " + words + "\n");
  std::error_code error;
  // The form with an error code, so that a failed lookup does not throw.
  EXPECT_FALSE(std::filesystem::exists(base::pathFromUtf8(hold), error));
}

TEST(ScheduleRun, AHoldOrReleaseWithoutTheRightToTheMachinesFolderIsRefusedInPlainWords) {
  const ScheduleFolder folder("schedule_run_hold_right");
  const std::string hold = holdFilePath(folder.environment()).value();
  const std::filesystem::path pacmdFolder = base::pathFromUtf8(hold).parent_path();
  std::filesystem::create_directories(pacmdFolder);
  // A valid hold is in place first, so that the release has something to remove and its refusal
  // comes from the folder's rights.
  std::ofstream(base::pathFromUtf8(hold)) << "{\"sinceSeconds\":1795420800}\n";
  // The folder can still be entered and the hold read, but no file can be created or removed in
  // it.
  std::filesystem::permissions(pacmdFolder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  // Gives the rights back however the test ends, a skip or a failed check included. It is
  // destroyed before the ScheduleFolder, which could not clear its files otherwise.
  struct Restore {
    std::filesystem::path folder;
    ~Restore() { std::filesystem::permissions(folder, std::filesystem::perms::owner_all); }
  } restore{pacmdFolder};
  // Root may write in spite of the permissions, and then nothing would be refused; the probe finds
  // out by trying.
  if (std::ofstream(pacmdFolder / "probe")) GTEST_SKIP() << "the folder takes files all the same (root)";
  pacmd::PacmdContext context;
  context.environment = folder.environment();
  const std::string refusal = "no right to change files in " + base::utf8FromPath(pacmdFolder) +
                              " (Permission denied): the hold is the machine's; set or release it "
                              "as root (on Windows, as an administrator)\n";
  const auto held = testing::runPacmdWith({"schedule", "hold"}, context);
  EXPECT_EQ(held.status, 74);
  EXPECT_EQ(held.err, "pacmd schedule hold: cannot hold the bells: " + refusal);
  const auto released = testing::runPacmdWith({"schedule", "release"}, context);
  EXPECT_EQ(released.status, 74);
  EXPECT_EQ(released.err, "pacmd schedule release: cannot release the bells: " + refusal);
  // The refused release has left the hold in force.
  EXPECT_TRUE(readHold(hold).has_value());
}

TEST(ScheduleRun, OneRunnerPerScheduleByItsRealPathAndAPauseThroughALinkHoldsIt) {
  const ScheduleFolder folder("schedule_run_lock");
  folder.write("bells.toml", kBells);
  std::error_code noLinks;
  // The error code replaces an exception, so that a system which does not allow links skips the
  // test and does not fail it.
  std::filesystem::create_symlink(folder.root() / "bells.toml", folder.root() / "link.toml", noLinks);
  if (noLinks) GTEST_SKIP() << "no symbolic links here: " << noLinks.message();
  // The lock and the pause are named after the file that a link leads to. Named after the path as
  // typed, each link would have its own lock, and two runners could send the same bells.
  const std::string real = realSchedulePath(folder.path("bells.toml"));
  EXPECT_EQ(realSchedulePath(folder.path("link.toml")), real);
  EXPECT_EQ(lockFilePath(folder.path("link.toml")), real + ".lock");
  EXPECT_EQ(pauseFilePath(folder.path("link.toml")), real + ".pause");

  auto clock = std::make_shared<FakeClock>(at("2026-11-23", 7, 30), at("2026-11-23", 8, 30));
  Sent sent;
  pacmd::ScheduleSeams seams;
  pacmd::PacmdContext context = scheduleContext(folder, clock, seams, sent);
  const std::vector<std::string> runLink = {"schedule", "run", folder.path("link.toml"), "--log",
                                            folder.path("record.log")};
  {
    // Another runner holds the schedule under its own name: one through the link sends nothing.
    const ScheduleLock first(folder.path("bells.toml"));
    // The second lock is refused even within one process.
    EXPECT_THROW(ScheduleLock second(folder.path("bells.toml")), ScheduleHeld);
    // The first lock still stands under the other name, so this run must fail before it sends
    // anything.
    const auto refused = testing::runPacmdWith(runLink, context);
    EXPECT_EQ(refused.status, 75);
    // The holder is this test's own process, so its number is known and can be compared.
    EXPECT_EQ(refused.err, "pacmd schedule: " + real + " is run already, by process " +
                               std::to_string(testing::currentProcessId()) + " (its lock: " + real +
                               ".lock)\n");
    EXPECT_EQ(refused.out, "");
  }
  // Once it has ended, the schedule is free; a pause made through the link holds it.
  const auto paused = testing::runPacmdWith({"schedule", "pause", folder.path("link.toml")}, context);
  // Without --for the pause has no end, so it still holds at 08:00.
  EXPECT_EQ(paused.status, 0) << paused.err;
  const auto ran = testing::runPacmdWith(
      {"schedule", "run", folder.path("bells.toml"), "--log", folder.path("record.log")}, context);
  EXPECT_EQ(ran.status, 130) << ran.err;
  // Paused under the link's name and run under the real one: both lead to the same pause file.
  EXPECT_EQ(ran.out, "2026-11-23 08:00 Bell: held: the schedule is paused\n");
  EXPECT_TRUE(sent.lines.empty());
  // Ended, the runner left the lock free for the next.
  EXPECT_NO_THROW(ScheduleLock again(folder.path("link.toml")));
}

TEST(ScheduleRun, BytesThatAreNotUtf8AreReplacedAndARecordThatCannotBeOpenedIsAnOperatingFault) {
  const ScheduleFolder folder("schedule_run_bytes");
  folder.write("bells.toml", kBells);
  auto clock = std::make_shared<FakeClock>(at("2026-11-23", 7, 30), at("2026-11-23", 8, 30));
  Sent sent;
  pacmd::ScheduleSeams seams;
  pacmd::PacmdContext context = scheduleContext(folder, clock, seams, sent);
  // The last byte begins a sequence that is not completed, so the name is not valid UTF-8.
  context.user = [] { return std::string("ann\xC3"); };
  // A pause by a user whose name is not UTF-8, and a group edited meanwhile with such a name.
  const auto paused = testing::runPacmdWith({"schedule", "pause", folder.path("bells.toml"), "--for", "1m"}, context);
  EXPECT_EQ(paused.status, 0) << paused.err;
  const auto pause = readPause(pauseFilePath(folder.path("bells.toml")));
  ASSERT_TRUE(pause.has_value());
  // The broken byte became U+FFFD, three bytes in UTF-8, so the pause could be written and read
  // back.
  EXPECT_EQ(pause->user, "ann\xEF\xBF\xBD");
  // The one-minute pause ends at 07:31, so the 08:00 bell goes out, to the group as it now stands:
  // one device with an invalid name.
  folder.write("pacmd/groups/classrooms", "Room \xFF = 127.0.0.1:9\n");
  const auto ran = testing::runPacmdWith(
      {"schedule", "run", folder.path("bells.toml"), "--log", folder.path("record.log")}, context);
  EXPECT_EQ(ran.status, 130) << ran.err;
  EXPECT_EQ(ran.out, "2026-11-23 08:00 Bell: 1 device, 1 sent, 0 refused, 0 failed\n");
  // In the record the replacement character is written as an escape.
  EXPECT_EQ(countLines(folder.path("record.log"), "\"name\":\"Room \\ufffd\""), 1u);

  // A record that cannot be opened names where its place came from; the service tries again.
  const std::string folderAsRecord = folder.path("pacmd");
  // The message has to name the option or the variable that the place came from, so both ways are
  // tried.
  const struct {
    std::vector<std::string> options;
    std::map<std::string, std::string> variables;
    std::string from;
  } places[] = {
      {{"--log", folderAsRecord}, {}, "--log"},
      {{}, {{"PACMD_LOG", folderAsRecord}}, "PACMD_LOG"},
  };
  for (const auto& place : places) {
    std::vector<std::string> args = {"schedule", "run", folder.path("bells.toml")};
    args.insert(args.end(), place.options.begin(), place.options.end());
    context.environment = folder.environment(place.variables);
    const auto refused = testing::runPacmdWith(args, context);
    EXPECT_EQ(refused.status, 74) << place.from;
    const std::string opening = place.from + ": cannot append to " + folderAsRecord + ": ";
    // Skips the first line of the error output and compares the beginning of the second; the
    // system's own words for the cause are left out.
    EXPECT_EQ(refused.err.substr(refused.err.find('\n') + 1, opening.size()), opening) << refused.err;
  }
  // Both refused runs sent nothing: the one line is that of the 08:00 bell above.
  EXPECT_EQ(sent.lines.size(), 1u);
}

TEST(ScheduleRun, TheFilesZoneIsUsedAndSaidAndAnUnknownZoneIsAFaultNamingIt) {
  const ScheduleFolder folder("schedule_run_zone");
  const std::string bell = "[[event]]\nname = \"Bell\"\ntime = \"08:00\"\nhost = \"127.0.0.1:9\"\nspeak = \"x\"\n";
  folder.write("berlin.toml", "timezone = \"Europe/Berlin\"\n" + bell);
  folder.write("mars.toml", "timezone = \"Mars/Olympus\"\n" + bell);
  folder.write("plain.toml", bell);
  pacmd::ScheduleSeams seams;
  seams.zone = &kUtc;
  pacmd::PacmdContext context;
  // The clock starts and ends at the same instant: the commands here only look at the time, and
  // the one run fails before it begins.
  context.clock = std::make_shared<FakeClock>(at("2026-11-27", 16, 30), at("2026-11-27", 16, 30));
  context.schedule = &seams;
  context.environment = folder.environment();
  // A name the database does not hold is a fault at its place, in every subcommand.
  for (const char* subcommand : {"check", "show", "next", "run"}) {
    const auto mars = testing::runPacmdWith({"schedule", subcommand, folder.path("mars.toml")}, context);
    EXPECT_EQ(mars.status, 64) << subcommand;
    // The value starts at column 12, after "timezone = ". The zone is checked on reading, so the
    // four subcommands give the same words and the same count of errors.
    EXPECT_EQ(mars.err, folder.path("mars.toml") + ":1:12: timezone: unknown time zone \"Mars/Olympus\"\n"
                        "1 error in " + folder.path("mars.toml") + "\n") << subcommand;
  }
  // Without a zone of its own, the system's, which TZ names: one not known is said, not UTC.
  pacmd::PacmdContext system = context;
  // Left without a zone, so the command has to find the system's through TZ in the environment.
  pacmd::ScheduleSeams noZone;
  system.schedule = &noZone;
  system.environment = folder.environment({{"TZ", "Mars/Olympus"}});
  const auto unknownTz = testing::runPacmdWith({"schedule", "next", folder.path("plain.toml")}, system);
  EXPECT_EQ(unknownTz.status, 64);
  // The fault is laid to TZ and not to the file, which names no zone.
  EXPECT_EQ(unknownTz.err, "pacmd schedule: TZ: unknown time zone \"Mars/Olympus\"\n");
  const auto plain = testing::runPacmdWith({"schedule", "show", folder.path("plain.toml"), "--date", "2026-07-01"}, context);
  EXPECT_EQ(plain.out.substr(0, plain.out.find('\n')), "Time zone: the system's zone");
  // What follows needs Berlin's data; the checks above do not and have run in either case.
  if (!databaseZone("Europe/Berlin", base::environmentVariable)) GTEST_SKIP() << "no zone database here";
  // The file's zone is used whatever the system's: 08:00 in Berlin, summer and winter.
  const auto show = testing::runPacmdWith({"schedule", "show", folder.path("berlin.toml"), "--date", "2026-07-01"}, context);
  EXPECT_EQ(show.status, 0) << show.err;
  EXPECT_EQ(show.out.substr(0, show.out.find('\n')), "Time zone: Europe/Berlin (the file's timezone)");
  const auto json = testing::runPacmdWith({"schedule", "show", folder.path("berlin.toml"), "--from", "2026-07-01",
                                           "--to", "2026-12-01", "--json"}, context);
  const nlohmann::json days = nlohmann::json::parse(json.out);
  // 08:00 in Berlin is 06:00 UTC in July and 07:00 UTC in December, so the offset is taken for
  // each day and not once for the whole listing.
  EXPECT_EQ(days.front()["sends"][0]["at"], "2026-07-01T06:00:00.000Z");
  EXPECT_EQ(days.back()["sends"][0]["at"], "2026-12-01T07:00:00.000Z");
}

// Without --log the run writes the user's own record, the one that history reads when it is not
// told another.
TEST(ScheduleRun, ARunByHandWritesTheUsersRecordAndHistoryListsEachEventWithItsId) {
  const ScheduleFolder folder("schedule_run_history");
  folder.write("bells.toml", kBells);
  auto clock = std::make_shared<FakeClock>(at("2026-11-23", 7, 59), at("2026-11-23", 9, 45));
  Sent sent;
  pacmd::ScheduleSeams seams;
  pacmd::PacmdContext context = scheduleContext(folder, clock, seams, sent);
  // The state folder by either system's name.
  context.environment = folder.environment(
      {{"XDG_STATE_HOME", folder.path("state")}, {"LOCALAPPDATA", folder.path("state")}});
  const auto ran = testing::runPacmdWith({"schedule", "run", folder.path("bells.toml")}, context);
  EXPECT_EQ(ran.status, 130) << ran.err;
  // The bells of 08:00, 08:50 and 09:40; lunch is after the clock's end.
  EXPECT_EQ(sent.lines.size(), 3u);
  const std::string record = folder.path("state/pacmd/commands.jsonl");
  // Each event begun, each of its devices, each event ended.
  EXPECT_EQ(countLines(record, "\"event\":\"Bell\""), 3u + 3u * 2u + 3u);

  // The file's name is enough to select the schedule, although the record holds its whole path.
  const auto listed = testing::runPacmdWith({"history", "--json", "--schedule", "bells.toml"}, context);
  ASSERT_EQ(listed.status, 0) << listed.err;
  const nlohmann::json history = nlohmann::json::parse(listed.out);
  // The twelve lines of the record come back as three entries, one for each event and not one per
  // device.
  ASSERT_EQ(history.size(), 3u);
  std::set<std::string> ids;
  for (const nlohmann::json& entry : history) {
    EXPECT_EQ(entry["event"], "Bell");
    EXPECT_EQ(entry["devices"], 2);
    EXPECT_EQ(entry["sent"], 2);
    ids.insert(entry["id"].get<std::string>());
  }
  // As many different ids as entries: no two events share one.
  EXPECT_EQ(ids.size(), 3u);
  // The newest event comes first.
  EXPECT_EQ(history[0]["started"], "2026-11-23T09:40:00.000Z");
  // The same id in the record's lines of that event's devices, and nothing for another schedule.
  EXPECT_EQ(countLines(record, "\"id\":\"" + history[0]["id"].get<std::string>() + "\""), 2u);
  const auto other = testing::runPacmdWith({"history", "--json", "--schedule", "other.toml"}, context);
  // An unmatched schedule gives an empty array and not an error, so readers of the JSON need no
  // special case.
  EXPECT_EQ(nlohmann::json::parse(other.out).size(), 0u);
}

TEST(ScheduleRun, TheFrontEndChecksShowsAndTellsTheNextEvent) {
  const ScheduleFolder folder("schedule_run_front");
  folder.write("bells.toml", kBells);
  folder.write("bad.toml", "[[event]]\nname = \"X\"\ntime = \"7:5\"\nhost = \"127.0.0.1:9\"\nspeak = \"x\"\n");
  pacmd::ScheduleSeams seams;
  seams.zone = &kUtc;
  pacmd::PacmdContext context;
  // Friday 16:30, after the day's last event, so that the next one lies across the weekend.
  context.clock = std::make_shared<FakeClock>(at("2026-11-27", 16, 30), at("2026-11-27", 16, 30));
  context.schedule = &seams;
  context.environment = folder.environment();
  const auto check = testing::runPacmdWith({"schedule", "check", folder.path("bad.toml")}, context);
  EXPECT_EQ(check.status, 64);
  EXPECT_EQ(check.err, folder.path("bad.toml") +
                           ":3:8: time: expected a time of day HH:MM from 00:00 to 23:59, not \"7:5\"\n"
                           "1 error in " + folder.path("bad.toml") + "\n");
  const auto next = testing::runPacmdWith({"schedule", "next", folder.path("bells.toml")}, context);
  EXPECT_EQ(next.status, 0) << next.err;
  // From Friday 16:30 to Monday 08:00 are 63 and a half hours, written as 2d 15h 30m.
  EXPECT_EQ(next.out, "2026-11-30 08:00  Bell -> group classrooms (2 devices): speak \"Lesson\", in 2d 15h 30m\n");
  const auto show = testing::runPacmdWith({"schedule", "show", folder.path("bells.toml"), "--date", "2026-11-28", "--json"}, context);
  EXPECT_EQ(show.status, 0) << show.err;
  const nlohmann::json days = nlohmann::json::parse(show.out);
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(days[0]["date"], "2026-11-28");
  // A day without events still has its entry in the array, with an empty list of sends.
  EXPECT_EQ(days[0]["sends"].size(), 0u);
  // A range needs both of its ends: --from without --to is refused.
  const auto bad = testing::runPacmdWith({"schedule", "show", folder.path("bells.toml"), "--from", "2026-11-28"}, context);
  EXPECT_EQ(bad.status, 64);
  // The run's options follow pacmd's own rules, in pacmd's own words.
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"--timeout", "0"}, "--timeout: expected a whole number of seconds from 1 to 86400, not \"0\"\n"},
      {{"--parallel", "x"}, "--parallel: expected a whole number from 1 to 100000, not \"x\"\n"},
      {{"--grace", "90"}, "--grace: expected a duration from 1s to 24h such as 90s, 2m or 1h, not \"90\"\n"},
  };
  // Each option is tried alone, so the error must be its own. The last one shows that a duration
  // needs its unit: 90 is refused where 90s would do.
  for (const auto& [option, error] : refused) {
    std::vector<std::string> args = {"schedule", "run", folder.path("bells.toml")};
    args.insert(args.end(), option.begin(), option.end());
    const auto ran = testing::runPacmdWith(args, context);
    EXPECT_EQ(ran.status, 64);
    EXPECT_EQ(ran.err, error);
  }
}

TEST(ScheduleRun, AFifoInPlaceOfThePauseOrAMessageIsNeverOpenedAndTheRunGoesOn) {
  const ScheduleFolder folder("schedule_run_fifo");
  folder.write("bells.toml", kBells);
  const std::string pause = pauseFilePath(folder.path("bells.toml"));
  const std::string lunch = folder.path("pacmd/messages/lunch");
  // Tried on a name of its own, so that a system without FIFOs is skipped before the schedule's
  // files are touched.
  if (!testing::makeFifo(folder.path("probe")))
    GTEST_SKIP() << "no FIFOs here";
  // Opened, the FIFOs would hold the runner up for ever: the test would hang.
  FakeClock clock(at("2026-11-23", 7, 30), at("2026-11-23", 16, 30));
  // The pause becomes a FIFO after the 08:00 bell, so the bells of 08:50 and 09:40 meet it.
  clock.changeAt(at("2026-11-23", 8, 30), [&] { testing::makeFifo(pause); });
  // At 10:00 the pause is gone and the message takes its place, so lunch meets another fault and
  // Closing shows that the runner has recovered from both.
  clock.changeAt(at("2026-11-23", 10, 0), [&] {
    std::filesystem::remove(base::pathFromUtf8(pause));
    testing::makeFifo(lunch);
  });
  std::vector<EventReport> reports;
  std::vector<std::string> refused;
  const std::vector<std::string> sent = runFor(folder, "bells.toml", clock, &reports, &refused);
  EXPECT_EQ(sent, (std::vector<std::string>{"2026-11-23T08:00:00.000Z Lesson to 2",
                                            "2026-11-23T16:00:00.000Z Closing to 3"}));
  // In order: 08:00 sent, two bells held, lunch failed, closing sent.
  ASSERT_EQ(reports.size(), 5u);
  const std::string held = "held: the pause file " + pause +
                           " cannot be read (a FIFO, not a regular file), which counts as a pause";
  EXPECT_EQ(reports[1].message, held);
  EXPECT_EQ(reports[2].message, held);
  // A missing text is a failure and not a hold: there is nothing to say, while an unreadable pause
  // might be meant.
  EXPECT_EQ(reports[3].outcome, EventReport::Outcome::Failed);
  EXPECT_EQ(reports[3].message, "not sent: message \"lunch\": cannot read " + lunch +
                                    " (a FIFO, not a regular file)");
  // The file read again once the message became a FIFO: that version is refused, the old goes on.
  ASSERT_FALSE(refused.empty());
  // Reading again also checks the messages that a schedule names, so the version is refused
  // although its own text is unchanged.
  EXPECT_NE(refused.front().find("(a FIFO, not a regular file)"), std::string::npos) << refused.front();
}

TEST(ScheduleRun, ShowExplainsOverlapsAndWritesItsJsonDayByDayAsOneArray) {
  const ScheduleFolder folder("schedule_run_show");
  // The second holiday lies within the first and comes after it in the file, so it is the one
  // overridden on 24 December.
  folder.write("bells.toml", kBells +
                                 "[[holiday]]\nname = \"Winter break\"\nfrom = 2026-12-21\nuntil = 2027-01-01\n"
                                 "[[holiday]]\nname = \"Inner holiday\"\ndate = 2026-12-24\n");
  pacmd::ScheduleSeams seams;
  seams.zone = &kUtc;
  pacmd::PacmdContext context;
  context.clock = std::make_shared<FakeClock>(at("2026-12-20", 9, 0), at("2026-12-20", 9, 0));
  context.schedule = &seams;
  context.environment = folder.environment();
  const auto text = testing::runPacmdWith({"schedule", "show", folder.path("bells.toml"), "--date", "2026-12-24"}, context);
  EXPECT_EQ(text.status, 0) << text.err;
  // The day would have five events; the holiday empties it, and the listing says "nothing" instead
  // of leaving the day out.
  EXPECT_EQ(text.out, "Time zone: the system's zone\n"
                      "2026-12-24 Thu  holiday: Winter break\n"
                      "  (Inner holiday overridden by Winter break)\n"
                      "  nothing\n");
  // The days are written one by one, exactly as the whole array would be.
  const auto json = testing::runPacmdWith(
      {"schedule", "show", folder.path("bells.toml"), "--from", "2026-12-17", "--to", "2026-12-24", "--json"}, context);
  EXPECT_EQ(json.status, 0) << json.err;
  const nlohmann::json days = nlohmann::json::parse(json.out);
  // Written again with an indent of two and non-ASCII characters escaped, the parsed array must
  // give the same bytes, separators and brackets included.
  EXPECT_EQ(json.out, days.dump(2, ' ', true) + "\n");
  // Both ends count: 17 to 24 December are eight days.
  ASSERT_EQ(days.size(), 8u);
  EXPECT_EQ(days[0]["sends"].size(), 5u);
  // The field is there even when nothing was overridden, as an empty array.
  EXPECT_EQ(days[0]["overridden"], nlohmann::json::array());
  // Index 7 is 24 December, the last day of the range.
  EXPECT_EQ(days[7]["overridden"], nlohmann::json::array({"Inner holiday overridden by Winter break"}));
  const auto none = testing::runPacmdWith(
      {"schedule", "show", folder.path("bells.toml"), "--date", "2026-12-26", "--json"}, context);
  // A single day is still written as an array, in the same form as a range.
  EXPECT_EQ(none.out, nlohmann::json::parse(none.out).dump(2, ' ', true) + "\n");
}

}  // namespace
}  // namespace pa::schedule
