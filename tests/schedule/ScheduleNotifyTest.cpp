/*
 * Tests how a program is told of devices that did not take an event, at three levels:
 * base::runProgram alone, a Runner working through a schedule on a FakeClock, and the pacmd
 * command line. The programs are real shell scripts that write their input and arguments to files
 * in the test's folder, which the tests read back once the run has returned. Those files are
 * overwritten at each start, so they show the last run only. Devices are simulated, some answering
 * 503, and the outcomes are compared in the callbacks, in the JSON the program received and in
 * record.log.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/SystemPlatform.h"
#include "schedule/Calendar.h"
#include "schedule/Notifier.h"
#include "schedule/Runner.h"
#include "support/PacmdRun.h"
#include "support/RuleTimeZone.h"
#include "support/ScheduleClock.h"
#include "support/ScheduleFixture.h"
#include "support/SimulatedDevices.h"

namespace pa::schedule {
namespace {

using namespace std::chrono;
using testing::FakeClock;
using testing::ScheduleFolder;

const testing::RuleTimeZone kUtc = testing::RuleTimeZone::utc();

fleet::Clock::WallTime at(const char* date, int hour, int minute, int second = 0) {
  // Counts from midnight UTC, which agrees with the schedule's times of day only because the runs
  // here are given kUtc as their zone. The date must be a valid YYYY-MM-DD, as the parsed result
  // is dereferenced directly.
  return sys_days(*parseDate(date)) + hours(hour) + minutes(minute) + seconds(second);
}

// A program the test writes: what it reads on its standard input goes to the file named by its
// first argument, its arguments (after its own name) one a line to that name with ".args"; then it
// does what body says.
std::string writeProgram(const ScheduleFolder& folder, const std::string& name, const std::string& body) {
  const std::string path = folder.path(name);
  // The input is read to its end and the arguments are written before body runs, so even a body
  // that hangs or fails leaves both files behind. The first argument must be given, as it names
  // them; it is also the first line of the ".args" file.
  folder.write(name, "#!/bin/sh\ncat > \"$1\"\nprintf '%s\\n' \"$@\" > \"$1.args\"\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

std::vector<nlohmann::json> recordLines(const ScheduleFolder& folder) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(base::pathFromUtf8(folder.path("record.log")));
  // One JSON document a line. A line that is not valid JSON throws and so fails the test, and a
  // record that does not exist gives an empty list.
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

TEST(Notify, AProgramGetsItsInputWithoutAShellAndItsEndIsToldExitTimeOrNoStart) {
  const ScheduleFolder folder("notify_program");
  const std::string taking = writeProgram(folder, "taking.sh", "exit 0");
  const std::string failing = writeProgram(folder, "failing.sh", "exit 3");
  const std::string deaf = folder.path("deaf.sh");  // ends at once, reading nothing
  folder.write("deaf.sh", "#!/bin/sh\nexit 0\n");
  ::chmod(deaf.c_str(), 0755);
  const std::string hanging = writeProgram(folder, "hanging.sh", "sleep 30");
  const std::string out = folder.path("out");
  // What a shell would read as two commands is one argument here.
  const std::string tricky = "a b; touch " + folder.path("shell-ran");

  struct Row {
    const char* about;
    std::vector<std::string> arguments;
    std::string input;
    base::ProgramRun::Kind kind;
    int code;
  };
  // The program that reads nothing ends while most of this is unwritten. The run must neither
  // block on the full pipe nor be ended by writing to a closed one, but report the program's own
  // status 0.
  const std::string big(4 << 20, 'x');  // more than a pipe holds
  const std::vector<Row> rows = {
      {"ends well", {taking, out, tricky}, "{\"a\":1}\n", base::ProgramRun::Kind::Exited, 0},
      {"ends with a status", {failing, out}, "x", base::ProgramRun::Kind::Exited, 3},
      {"reads nothing of a long input and ends", {deaf}, big, base::ProgramRun::Kind::Exited, 0},
      {"hangs and is killed at its limit", {hanging, out}, "x", base::ProgramRun::Kind::TimedOut, 0},
  };
  for (const Row& row : rows) {
    const auto started = steady_clock::now();
    // Half a second is the program's limit. The bound of ten seconds below is wide enough for a
    // slow machine and still well under the 30 seconds the hanging script would sleep if it were
    // not killed.
    const base::ProgramRun run = base::runProgram(row.arguments, row.input, milliseconds(500));
    EXPECT_EQ(run.kind, row.kind) << row.about << ": " << run.reason;
    EXPECT_EQ(run.code, row.code) << row.about;
    EXPECT_LT(steady_clock::now() - started, seconds(10)) << row.about;
  }
  // The last row to write this file was the hanging one, which got a single argument. Its one line
  // shows that the program had started and read its input before it was killed.
  EXPECT_EQ(folder.read("out.args"), out + "\n");
  std::filesystem::remove(folder.root() / "out");
  // Run again on its own, because later rows have overwritten what the first one left. The output
  // file is removed beforehand so that its content can only come from this run.
  base::runProgram({taking, out, tricky}, "{\"a\":1}\n", seconds(10));
  EXPECT_EQ(folder.read("out"), "{\"a\":1}\n");
  EXPECT_EQ(folder.read("out.args"), out + "\n" + tricky + "\n");
  // Had a shell read the argument, the part after the semicolon would have created this file.
  EXPECT_FALSE(std::filesystem::exists(folder.root() / "shell-ran"));

  const base::ProgramRun missing = base::runProgram({folder.path("nowhere")}, "x", seconds(1));
  // A program that could not be started is a kind of its own, with the system's reason, and not an
  // exit status that a program might have returned itself.
  EXPECT_EQ(missing.kind, base::ProgramRun::Kind::NotStarted);
  EXPECT_EQ(missing.reason, "No such file or directory");
}

// The schedule's path is fixed, so each test must write bells.toml before it calls runFor. The
// record and the groups live in the same folder, and the source's "ops" is what comes back as
// "user" in the JSON given to the program.
RunnerSettings settingsFor(const ScheduleFolder& folder) {
  RunnerSettings settings;
  settings.schedulePath = folder.path("bells.toml");
  settings.context = folder.context();
  settings.recordPath = folder.path("record.log");
  settings.source = {"ops", "school"};
  return settings;
}

// Runs the schedule on the calling thread and returns its reports in the order they came. Nothing
// here raises the stop signal: a test bounds the run by the second time it gives its clock. The
// list of notifications is optional, and null means that they are not collected.
std::vector<EventReport> runFor(const ScheduleFolder& folder, FakeClock& clock,
                                std::vector<std::string>* notified = nullptr) {
  net::StopSignal stop;
  Runner runner(settingsFor(folder), clock, kUtc, stop);
  // Not a fatal assertion, since those return without a value and this function must return one.
  EXPECT_TRUE(runner.errors().empty()) << (runner.errors().empty() ? "" : runner.errors().front().message);
  std::vector<EventReport> reports;
  RunnerReports said;
  said.event = [&reports](const EventReport& report) { reports.push_back(report); };
  said.notified = [notified](const EventReport& report, const std::string& outcome) {
    if (notified) notified->push_back(report.event + ": " + outcome);
  };
  runner.run(said);
  return reports;
}

TEST(ScheduleNotify, ACheckAsksEachDeviceAndTheProgramIsToldOfThoseNotUp) {
  const ScheduleFolder folder("notify_check");
  const auto up = testing::simulatedDevices(1);
  const auto busy = testing::simulatedDevices(1, {padevice::AnswerMode::Kind::Error, 503});
  // Three devices for the three answers a check can get: one up, one that answers with an error,
  // and one at a port where nothing is expected to listen.
  folder.write("pacmd/groups/speakers", "Library = " + up->addresses()[0] + "\nGym = " +
                                            busy->addresses()[0] + "\nShed = 127.0.0.1:9\n");
  const std::string program = writeProgram(folder, "notify.sh", "exit 0");
  folder.write("bells.toml",
               "[notify]\ncommand = [\"" + program + "\", \"" + folder.path("told") + "\"]\n"
               "[[check]]\nname = \"Speakers\"\ntime = \"07:00\"\ngroup = \"speakers\"\n");
  FakeClock clock(at("2026-11-23", 6, 59), at("2026-11-23", 7, 1));
  std::vector<std::string> notified;
  const std::vector<EventReport> reports = runFor(folder, clock, &notified);

  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].check);
  EXPECT_EQ(describeSent(reports[0]), "3 devices, 1 up, 2 not up: Gym (answers 503), Shed (down)");
  EXPECT_EQ(notified, std::vector<std::string>{"Speakers: notified: " + program});
  // Nothing was spoken: the simulator kept no text.
  EXPECT_TRUE(up->state(0).spoken.empty());

  const nlohmann::json told = nlohmann::json::parse(folder.read("told"));
  EXPECT_EQ(told["kind"], "check");
  EXPECT_EQ(told["event"], "Speakers");
  EXPECT_EQ(told["due"], "2026-11-23T07:00:00.000Z");
  EXPECT_EQ(told["outcome"], "checked");
  EXPECT_EQ(told["devices"], 3);
  EXPECT_EQ(told["up"], 1);
  EXPECT_EQ(told["notUp"], 2);
  EXPECT_EQ(told["user"], "ops");
  ASSERT_EQ(told["failedDevices"].size(), 2u);
  // Only the devices that were not up are listed, in the group's order; Library, which was up, is
  // missing from the list. One that answered carries its status, while the silent one is just
  // "down".
  EXPECT_EQ(told["failedDevices"][0]["name"], "Gym");
  EXPECT_EQ(told["failedDevices"][0]["outcome"], "answers");
  EXPECT_EQ(told["failedDevices"][0]["status"], 503);
  EXPECT_EQ(told["failedDevices"][1]["name"], "Shed");
  EXPECT_EQ(told["failedDevices"][1]["address"], "127.0.0.1:9");
  EXPECT_EQ(told["failedDevices"][1]["outcome"], "down");

  // The record holds the check's line, and the program's.
  const std::vector<nlohmann::json> lines = recordLines(folder);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["event"], "Speakers");
  EXPECT_EQ(lines[0]["command"], "check");
  EXPECT_EQ(lines[0]["outcome"], "ended");
  // The record counts a check in the same fields as an event: up as sent, an answer of 503 as
  // refused, and down as failed. The JSON for the program has "up" and "notUp" instead, where the
  // last two are added together.
  EXPECT_EQ(lines[0]["sent"], 1);
  EXPECT_EQ(lines[0]["refused"], 1);
  EXPECT_EQ(lines[0]["failed"], 1);
  EXPECT_EQ(lines[1]["outcome"], "notified");
  // Both lines carry the same due time, which ties the notification to the check it belongs to.
  EXPECT_EQ(lines[1]["dueSeconds"], lines[0]["dueSeconds"]);
}

TEST(ScheduleNotify, AnEventSomeDevicesDidNotTakeTellsTheProgramAndItsFailureIsRecordedAndTheRunGoesOn) {
  const ScheduleFolder folder("notify_event");
  const auto taking = testing::simulatedDevices(1);
  const auto refusing = testing::simulatedDevices(1, {padevice::AnswerMode::Kind::Error, 503});
  folder.write("pacmd/groups/rooms", "Room 1 = " + taking->addresses()[0] + "\nRoom 2 = " +
                                         refusing->addresses()[0] + "\n");
  const std::string hanging = writeProgram(folder, "hanging.sh", "sleep 30");
  // Writes the schedule anew with the given [notify] table before the same two events. In time
  // order they give Bell at 08:00, Quiet at 08:30 and Bell at 08:50. Quiet goes only to the device
  // that takes it, so three reports bring just two notifications.
  const auto schedule = [&](const std::string& notify) {
    folder.write("bells.toml", notify +
                                   "[[event]]\nname = \"Bell\"\ntimes = [\"08:00\", \"08:50\"]\n"
                                   "group = \"rooms\"\nspeak = \"Lesson\"\n"
                                   "[[event]]\nname = \"Quiet\"\ntime = \"08:30\"\nhost = \"" +
                                   taking->addresses()[0] + "\"\nspeak = \"Hush\"\n");
  };

  // A program that is not there: said and recorded at each event that wants it, and the run goes on.
  schedule("[notify]\ncommand = [\"" + folder.path("no-such-mailer") + "\"]\n");
  FakeClock first(at("2026-11-23", 7, 59), at("2026-11-23", 9, 0));
  std::vector<std::string> notified;
  std::vector<EventReport> reports = runFor(folder, first, &notified);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(describeSent(reports[0]), "2 devices, 1 sent, 0 refused, 1 failed: Room 2 (503)");
  EXPECT_EQ(describeSent(reports[1]), "1 device, 1 sent, 0 refused, 0 failed");  // nobody told
  const std::string cannot = "notify: cannot start " + folder.path("no-such-mailer") +
                             ": No such file or directory";
  EXPECT_EQ(notified, (std::vector<std::string>{"Bell: " + cannot, "Bell: " + cannot}));
  std::size_t failedLines = 0;
  for (const nlohmann::json& line : recordLines(folder)) {
    // The events' own lines are in the same record and are passed over; only the failed
    // notifications are counted.
    if (line["outcome"] != "notify-failed") continue;
    ++failedLines;
    EXPECT_EQ(line["event"], "Bell");
    EXPECT_EQ(line["message"], cannot);
  }
  EXPECT_EQ(failedLines, 2u);

  // A program that hangs is killed at its limit, and the next bell still rings on time.
  std::filesystem::remove(folder.root() / "record.log");
  schedule("[notify]\ncommand = [\"" + hanging + "\", \"" + folder.path("told") + "\"]\ntimeout = \"1s\"\n");
  FakeClock second(at("2026-11-24", 7, 59), at("2026-11-24", 9, 0));
  notified.clear();
  // Measured in real time, as the fake clock does not shorten the script's sleep. Two kills at 1 s
  // each stay far below 20 s, while two sleeps left to finish would take 60 s.
  const auto started = steady_clock::now();
  reports = runFor(folder, second, &notified);
  EXPECT_LT(steady_clock::now() - started, seconds(20));
  ASSERT_EQ(reports.size(), 3u);
  // The outcome is Sent although Room 2 failed: it tells that the event was carried out, and the
  // counts tell how the devices answered.
  EXPECT_EQ(reports[2].outcome, EventReport::Outcome::Sent);
  EXPECT_EQ(notified, (std::vector<std::string>(
                          2, "Bell: notify: " + hanging + " did not end within 1s and was killed")));
  // Though killed, the program had already stored its input. The file holds the second
  // notification, due at 08:50, which replaced the one from 08:00.
  const nlohmann::json told = nlohmann::json::parse(folder.read("told"));
  EXPECT_EQ(told["kind"], "event");
  EXPECT_EQ(told["event"], "Bell");
  EXPECT_EQ(told["due"], "2026-11-24T08:50:00.000Z");
  EXPECT_EQ(told["sent"], 1);
  EXPECT_EQ(told["failed"], 1);
  EXPECT_EQ(told["failedDevices"][0]["name"], "Room 2");
  EXPECT_EQ(told["failedDevices"][0]["outcome"], "failed");
  EXPECT_EQ(told["failedDevices"][0]["status"], 503);
  EXPECT_EQ(told["message"], "2 devices, 1 sent, 0 refused, 1 failed: Room 2 (503)");
}

TEST(PacmdNotify, EachRoundSomeDevicesDidNotTakeIsToldAndTheExitStatusIsTheCommandsOwn) {
  const ScheduleFolder folder("notify_pacmd");
  const auto taking = testing::simulatedDevices(1);
  const auto busy = testing::simulatedDevices(1, {padevice::AnswerMode::Kind::Error, 503});
  const std::string program = writeProgram(folder, "notify.sh", "exit 0");
  const std::string told = folder.path("told");
  // Each --notify-arg adds one argument, in order: first the file the script writes to, then one
  // with a blank and a semicolon that must arrive in one piece.
  const std::vector<std::string> base = {"--host", taking->addresses()[0], "--no-log", "--notify",
                                         program, "--notify-arg", told, "--notify-arg", "a b;c"};
  // Appends to a copy, so the shared options stay as they are for the next call and stand before
  // the command's word.
  auto args = [&base](std::vector<std::string> more) {
    std::vector<std::string> all = base;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };

  // Every device took it: nobody is told.
  testing::PacmdOutcome outcome = testing::runPacmdWith(args({"speak", "Fire drill"}), testing::contextIn(folder));
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // The script creates this file whenever it runs, so its absence shows that it was not started.
  EXPECT_FALSE(std::filesystem::exists(folder.root() / "told"));

  // One did not: told, with its arguments as given; the exit status stays the command's.
  outcome = testing::runPacmdWith(args({"--host", busy->addresses()[0], "speak", "Fire drill"}),
                                  testing::contextIn(folder));
  // The program ended with 0, yet the status is 2 for the device that failed: telling somebody
  // does not turn the command into a success.
  EXPECT_EQ(outcome.status, 2);
  EXPECT_NE(outcome.err.find("pacmd: notified: " + program + "\n"), std::string::npos) << outcome.err;
  EXPECT_EQ(folder.read("told.args"), told + "\na b;c\n");
  nlohmann::json summary = nlohmann::json::parse(folder.read("told"));
  EXPECT_EQ(summary["kind"], "command");
  EXPECT_EQ(summary["event"], "speak \"Fire drill\"");
  // A single command has neither a schedule nor rounds, and the keys are left out rather than
  // given empty.
  EXPECT_FALSE(summary.contains("schedule"));
  EXPECT_FALSE(summary.contains("round"));
  EXPECT_EQ(summary["devices"], 2);
  EXPECT_EQ(summary["sent"], 1);
  EXPECT_EQ(summary["failed"], 1);
  ASSERT_EQ(summary["failedDevices"].size(), 1u);
  EXPECT_EQ(summary["failedDevices"][0]["address"], busy->addresses()[0]);
  EXPECT_EQ(summary["failedDevices"][0]["status"], 503);

  // Rounds: each that had a device not taking it is told, with its number; a program that fails
  // is said and changes nothing.
  const std::string failing = writeProgram(folder, "failing.sh", "exit 4");
  // The busy device is the only one, so both rounds have something to tell.
  std::vector<std::string> rounds = {"--host", busy->addresses()[0], "--no-log", "--notify", failing,
                                     "--notify-arg", told, "--repeat", "2", "--every", "1s",
                                     "speak", "Lockdown"};
  outcome = testing::runPacmdWith(rounds, testing::contextIn(folder));
  EXPECT_EQ(outcome.status, 2);
  std::size_t said = 0;
  for (const std::string& line : testing::linesOf(outcome.err))
    said += line == "pacmd: notify: " + failing + " exited with status 4";
  EXPECT_EQ(said, 2u) << outcome.err;
  summary = nlohmann::json::parse(folder.read("told"));
  // The script stores its input before it exits with 4, and the second round's input has replaced
  // the first's.
  EXPECT_EQ(summary["round"], 2);

  // Arguments without a program, a limit past ten minutes, and a check: refused before anything
  // is sent.
  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{"--notify-arg", "x", "speak", "x"},
        std::vector<std::string>{"--notify", program, "--notify-timeout", "11m", "speak", "x"},
        std::vector<std::string>{"--notify", program, "check"}}) {
    outcome = testing::runPacmdWith(wrong, testing::contextIn(folder));
    // 64 is the customary status for wrong usage, distinct from the 2 for devices that failed.
    // Eleven minutes is the first whole minute past the limit.
    EXPECT_EQ(outcome.status, 64) << outcome.err;
  }
}

}  // namespace
}  // namespace pa::schedule
