/*
 * Turns schedules, dates and time zones into planned sends and compares them with tables of
 * expected lines, instants and notes. The planning functions get the date or instant as an
 * argument, so nothing here waits for a clock or reaches a device. checkClockChanges plays the
 * same Berlin and New York rows through zones from the test's own rules, the C library, rule
 * strings and the zone database, which must agree with one another. The tests share constant data,
 * but one of them selects a named system zone and sets UTC again before it ends.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/SystemPlatform.h"
#include "fleet/record/RecordLine.h"
#include "schedule/Calendar.h"
#include "schedule/Plan.h"
#include "schedule/SchedulePlatform.h"
#include "schedule/ScheduleFile.h"
#include "schedule/TimeZone.h"
#include "support/RuleTimeZone.h"
#include "support/ScheduleFixture.h"
#include "support/TestPlatform.h"

namespace pa::schedule {
namespace {

using namespace std::chrono;
using testing::RuleTimeZone;
using testing::ScheduleFolder;

// With UTC as the zone, the times of day in the expected lines equal the planned instants.
const RuleTimeZone kUtc = RuleTimeZone::utc();

// The buildings are written first because the example is read with the folder's context, where its
// groups are looked up. The check is an EXPECT since an ASSERT cannot stand in a function that
// returns a value.
Schedule schoolExample(const ScheduleFolder& folder) {
  folder.writeSchoolBuildings();
  LoadedSchedule loaded = readScheduleFile(PA_SCHOOL_EXAMPLE, folder.context());
  EXPECT_TRUE(loaded.errors.empty());
  // The move is needed: the schedule is a member of a local object, so a plain return would copy
  // it.
  return std::move(loaded.schedule);
}

// "08:00 First bell", one per send of the day, with the day's reason first when it has one.
std::vector<std::string> dayLines(const DayPlan& plan, const TimeZone& zone) {
  // The reason takes the first place, so a day without sends still yields one line when it has a
  // reason, and an empty list when it has none.
  std::vector<std::string> lines;
  if (!plan.reason.empty()) lines.push_back(plan.reason);
  for (const PlannedSend& send : plan.sends) {
    const auto local = toLocal(zone, send.at);
    // Subtracting the local midnight leaves the time since the day began: a local 08:50 becomes
    // 530 minutes and is written as "08:50".
    lines.push_back(formatTimeOfDay(duration_cast<minutes>(local - floor<days>(local))) + " " +
                    send.event->name);
  }
  return lines;
}

TEST(SchedulePlan, WeekdaysTermsHolidaysAndDayTypesDecideWhatADayPlaysAndSayWhy) {
  const ScheduleFolder folder("schedule_plan_school");
  const Schedule school = schoolExample(folder);
  const std::vector<std::string> regular = {"08:00 First bell", "08:50 First bell", "09:40 First bell",
                                            "12:15 Lunch", "16:00 Closing"};
  const std::vector<std::string> friday = {"08:00 First bell", "08:50 First bell", "09:40 First bell",
                                           "12:15 Lunch", "15:30 Test of the system",
                                           "15:31 Test of the system", "16:00 Closing"};
  struct Row {
    const char* about;
    const char* date;
    std::vector<std::string> expected;
  };
  // The rows cover a weekday rule, the term, a day type, a borrowed plan and holidays with and
  // without an exception. 2026-08-31 is a Monday, so its missing bells come from the term and not
  // from the weekday.
  std::vector<Row> rows = {
      {"a Monday of the term", "2026-11-23", regular},
      {"a Friday adds the test, repeated a minute later", "2026-11-27", friday},
      {"a Saturday plays nothing", "2026-11-28", {}},
      {"a day before the term has no bells", "2026-08-31",
       {"12:15 Lunch", "16:00 Closing"}},
      {"a short day plays its plan alone", "2026-11-25",
       {"plan: short day (Parents' evening)", "11:30 Short lunch", "12:30 Early closing"}},
      {"a Thursday given Friday's plan", "2026-12-17", {}},
      {"a holiday plays nothing", "2026-12-21", {"holiday: Winter break"}},
      {"the last day of a holiday range", "2027-01-01", {"holiday: Winter break"}},
      {"a holiday that keeps one event", "2026-10-12", {"holiday: Founders' day", "12:15 Lunch"}},
  };
  // Index 5 is the row of 2026-12-17, so a row added before it moves the index. Its lines are
  // Friday's with a reason in front, which the initialiser cannot say without repeating them.
  rows[5].expected = friday;
  rows[5].expected.insert(rows[5].expected.begin(), "plan: Friday's");
  for (const Row& row : rows) {
    EXPECT_EQ(dayLines(planDay(school, *parseDate(row.date), kUtc), kUtc), row.expected) << row.about;
  }
}

// Monday 31 August to Friday 18 December is 16 weeks, or 80 weekdays; from 1 September there are
// 79, and less the two special days 77, which makes 77 * 3 = 231 bells.
TEST(SchedulePlan, AWholeTermIsCountedDayByDay) {
  const ScheduleFolder folder("schedule_plan_term");
  const Schedule school = schoolExample(folder);
  const auto from = sys_seconds(sys_days(2026y / September / 1));
  // Midnight at the start of Saturday 19 December: Friday's last send is inside, and no event
  // falls on the bound itself.
  const auto to = sys_seconds(sys_days(2026y / December / 19));
  int bells = 0, tests = 0;
  for (const PlannedSend& send : sendsBetween(school, from, to, kUtc)) {
    // The comparison adds 1 or 0, so one pass counts both events.
    bells += send.event->name == "First bell";
    tests += send.event->name == "Test of the system";
  }
  // 77 school days (weekdays less Founders' day and the short day), three bells each; the test on
  // 16 Fridays and the Thursday that keeps Friday's plan, twice each.
  EXPECT_EQ(bells, 231);
  EXPECT_EQ(tests, 2 * 17);
}

// One local time on one date and what must become of it. Kind and note belong to the first send;
// the instants are compared as text.
struct ClockChangeRow {
  const char* about;
  const char* date;
  const char* time;
  int repeat;
  const char* firstSentUtc;   // the first send's instant
  const char* secondSentUtc;  // a repeat's, a minute on in real time ("" without one)
  LocalInstant::Kind kind;
  std::string note;
};

// Berlin is one hour ahead of UTC in winter and two in summer. On 29 March 02:00 becomes 03:00 at
// 01:00 UTC, so the skipped 02:30 goes out at that instant; on 25 October the first 02:30 is still
// summer time, hence 00:30 UTC.
const std::vector<ClockChangeRow> kBerlinRows = {
    {"a summer day", "2026-07-01", "02:30", 1, "2026-07-01T00:30:00.000Z", "",
     LocalInstant::Kind::Exact, ""},
    {"the spring gap: sent at the first minute after it", "2026-03-29", "02:30", 1,
     "2026-03-29T01:00:00.000Z", "", LocalInstant::Kind::Skipped,
     "02:30 does not happen on 2026-03-29 (the clocks go forward): sent at 03:00"},
    {"the autumn hour that happens twice: sent once, at the first", "2026-10-25", "02:30", 1,
     "2026-10-25T00:30:00.000Z", "", LocalInstant::Kind::Repeated,
     "02:30 happens twice on 2026-10-25 (the clocks go back): sent once, at the first"},
    {"a repeat across the gap goes on in real time", "2026-03-29", "01:59", 2,
     "2026-03-29T00:59:00.000Z", "2026-03-29T01:00:00.000Z", LocalInstant::Kind::Exact, ""},
};
// New York is five hours behind UTC in winter and four in summer. The gap of 8 March ends at 07:00
// UTC; the first 01:30 of 1 November is 05:30 UTC, and 02:30 that day is already winter time,
// 07:30 UTC.
const std::vector<ClockChangeRow> kNewYorkRows = {
    {"a winter day", "2026-01-15", "02:30", 1, "2026-01-15T07:30:00.000Z", "",
     LocalInstant::Kind::Exact, ""},
    {"the spring gap", "2026-03-08", "02:30", 1, "2026-03-08T07:00:00.000Z", "",
     LocalInstant::Kind::Skipped,
     "02:30 does not happen on 2026-03-08 (the clocks go forward): sent at 03:00"},
    {"the autumn hour twice", "2026-11-01", "01:30", 1, "2026-11-01T05:30:00.000Z", "",
     LocalInstant::Kind::Repeated,
     "01:30 happens twice on 2026-11-01 (the clocks go back): sent once, at the first"},
    {"the hour after the change happens once", "2026-11-01", "02:30", 1,
     "2026-11-01T07:30:00.000Z", "", LocalInstant::Kind::Exact, ""},
};

// Plans a one-event schedule for each row. An ASSERT that fails here leaves this function and its
// remaining rows, while the calling test goes on.
void checkClockChanges(const std::vector<ClockChangeRow>& rows, const TimeZone& zone,
                       const std::string& zoneName) {
  for (const ClockChangeRow& row : rows) {
    Schedule schedule;
    Event event;
    event.name = "Bell";
    // The event plays on all weekdays, so the days on either side of the change can be counted
    // too.
    event.days.fill(true);
    event.times = {*parseTimeOfDay(row.time)};
    event.repeat = row.repeat;
    event.devices.hosts = {"127.0.0.1:9"};
    schedule.events.push_back(event);
    const DayPlan plan = planDay(schedule, *parseDate(row.date), zone);
    // Must be an ASSERT, as the sends are indexed below.
    ASSERT_EQ(plan.sends.size(), static_cast<std::size_t>(row.repeat)) << zoneName << ": " << row.about;
    EXPECT_EQ(fleet::utcTimestamp(plan.sends[0].at), row.firstSentUtc) << zoneName << ": " << row.about;
    if (row.repeat > 1) {
      EXPECT_EQ(fleet::utcTimestamp(plan.sends[1].at), row.secondSentUtc) << zoneName << ": " << row.about;
    }
    // In the row that repeats across the gap, the first send at 01:59 is Exact although the second
    // falls on the change; what is said of later rounds is checked in the test of meetings.
    EXPECT_EQ(plan.sends[0].clockChange, row.kind) << zoneName << ": " << row.about;
    EXPECT_EQ(plan.sends[0].note, row.note) << zoneName << ": " << row.about;
    // The day before and after play it once each as well: nothing lost or doubled at the edges.
    const local_days day{sys_days(*parseDate(row.date)).time_since_epoch()};
    // The bounds are local midnights, not multiples of 24 hours: around Berlin's spring change the
    // three days last 71 hours, from 2026-03-27T23:00Z to 2026-03-30T22:00Z. Bounds counted in UTC
    // would cut a local day.
    EXPECT_EQ(sendsBetween(schedule, resolveLocal(zone, day - days(1)).at,
                           resolveLocal(zone, day + days(2)).at, zone).size(),
              static_cast<std::size_t>(3 * row.repeat))
        << zoneName << ": " << row.about;
  }
}

TEST(SchedulePlan, ChangesOfTheClocksInBerlinAndNewYork) {
  checkClockChanges(kBerlinRows, RuleTimeZone::berlin(), "rules of Europe/Berlin");
  checkClockChanges(kNewYorkRows, RuleTimeZone::newYork(), "rules of America/New_York");
}

// Two events of one day in Berlin, each to its devices and with its text: what the day's plan
// says of each send on the day the clocks go forward (or back).
struct MeetingRow {
  const char* about;
  const char* date;
  std::vector<const char*> firstTimes, secondTimes;  // the second event's: none when empty
  const char* secondHost;
  const char* secondText;
  // Applies to both events of the row.
  int repeat;
  // Each send of the day, in order: "UTC-instant event note [merged]".
  std::vector<std::string> sends;
};

// Sends count as meeting when a change of the clocks brings them to one instant at the same
// devices. The same command is then merged and stays in the plan with a mark; another text goes
// out as well. Two events set to the same time on an ordinary day are left as they are, without a
// note.
TEST(SchedulePlan, SendsThatAChangeOfTheClocksMakesMeetAreSaidAndTheSameCommandIsSentOnce) {
  const RuleTimeZone berlin = RuleTimeZone::berlin();
  const std::vector<MeetingRow> rows = {
      {"02:15 and 02:45 of one event both at 03:00: sent once", "2026-03-29", {"02:15", "02:45"}, {},
       "", "", 1,
       {"2026-03-29T01:00:00.000Z Bell 02:15 does not happen on 2026-03-29 (the clocks go forward): sent at 03:00",
        "2026-03-29T01:00:00.000Z Bell 02:45 does not happen on 2026-03-29 (the clocks go forward): sent at "
        "03:00, where it meets Bell's 02:15 to the same devices: sent once, as one [merged]"}},
      {"a moved 02:30 meets 03:00 of another text to the same devices: both go", "2026-03-29", {"02:30"},
       {"03:00"}, "127.0.0.1:9", "Lunch", 1,
       {"2026-03-29T01:00:00.000Z Bell 02:30 does not happen on 2026-03-29 (the clocks go forward): sent at 03:00",
        "2026-03-29T01:00:00.000Z Other 03:00 meets Bell's 02:30, moved there as the clocks go forward on "
        "2026-03-29, to the same devices: both go out at once"}},
      {"to other devices nothing meets", "2026-03-29", {"02:30"}, {"03:00"}, "127.0.0.2:9", "Bell", 1,
       {"2026-03-29T01:00:00.000Z Bell 02:30 does not happen on 2026-03-29 (the clocks go forward): sent at 03:00",
        "2026-03-29T01:00:00.000Z Other "}},
      {"on a day without a change nothing meets", "2026-03-30", {"02:30"}, {"02:30"}, "127.0.0.1:9", "Bell", 1,
       {"2026-03-30T00:30:00.000Z Bell ", "2026-03-30T00:30:00.000Z Other "}},
      {"a round moved by the change says so", "2026-03-29", {"01:59"}, {}, "", "", 2,
       {"2026-03-29T00:59:00.000Z Bell ",
        "2026-03-29T01:00:00.000Z Bell round 2 of 01:59: sent at 03:00 (the clocks go forward on 2026-03-29)"}},
      {"a round of a time that happens twice keeps its spacing from the first", "2026-10-25", {"02:30"}, {},
       "", "", 2,
       {"2026-10-25T00:30:00.000Z Bell 02:30 happens twice on 2026-10-25 (the clocks go back): sent once, at the first",
        "2026-10-25T00:31:00.000Z Bell "}},
  };
  for (const MeetingRow& row : rows) {
    Schedule schedule;
    // Adds one event to the row's schedule; the order of the calls is the order in which the sends
    // of one instant are expected.
    const auto event = [&](const char* name, const std::vector<const char*>& times, const char* host,
                           const char* text) {
      Event made;
      made.name = name;
      made.days.fill(true);
      for (const char* time : times) made.times.push_back(*parseTimeOfDay(time));
      made.repeat = row.repeat;
      made.devices.hosts = {host};
      made.command.text = text;
      schedule.events.push_back(made);
    };
    event("Bell", row.firstTimes, "127.0.0.1:9", "Bell");
    if (!row.secondTimes.empty()) event("Other", row.secondTimes, row.secondHost, row.secondText);
    std::vector<std::string> sends;
    // The loop binds to a member of the returned plan, which keeps the whole temporary plan alive
    // until the loop ends.
    for (const PlannedSend& send : planDay(schedule, *parseDate(row.date), berlin).sends)
      sends.push_back(fleet::utcTimestamp(send.at) + " " + send.event->name + " " + send.note +
                      (send.merged ? " [merged]" : ""));
    EXPECT_EQ(sends, row.sends) << row.about;
  }
  // check finds them over the coming year by the days on which the clocks change.
  Schedule schedule;
  Event bell;
  bell.name = "Bell";
  bell.days.fill(true);
  bell.times = {*parseTimeOfDay("02:15"), *parseTimeOfDay("02:45")};
  bell.devices.hosts = {"127.0.0.1:9"};
  schedule.events.push_back(bell);
  std::vector<std::string> meetings;
  // The year from 1 January holds both changes, but only spring yields a meeting: in autumn 02:15
  // and 02:45 are each sent at their first occurrence, half an hour apart.
  for (const PlannedSend& send : clockMeetings(schedule, sys_days(2026y / January / 1) + seconds(0), berlin))
    meetings.push_back(fleet::utcTimestamp(send.at) + " " + send.meets);
  EXPECT_EQ(meetings, std::vector<std::string>{"2026-03-29T01:00:00.000Z Bell's 02:15"});
}

// One SystemTimeZone serves both cities, so it must follow the zone that is set when it is asked,
// not the one at its construction.
TEST(SchedulePlan, TheSystemsOwnZonesAgreeWhereTheyCanBeNamed) {
  const SystemTimeZone system;
  // A C library may accept an unknown name and silently use UTC, so the winter offset of one hour
  // is checked as well before the rows are trusted to mean Berlin.
  if (!testing::useNamedTimeZone("Europe/Berlin") ||
      system.offsetAt(sys_seconds(sys_days(2026y / January / 15))) != hours(1)) {
    testing::useNamedTimeZone("UTC");
    GTEST_SKIP() << "the C library here cannot take a zone by name";
  }
  checkClockChanges(kBerlinRows, system, "Europe/Berlin");
  ASSERT_TRUE(testing::useNamedTimeZone("America/New_York"));
  checkClockChanges(kNewYorkRows, system, "America/New_York");
  // Leaves a known zone to the tests that run after this one in the same process.
  testing::useNamedTimeZone("UTC");
}

// A zone file (TZif version 2) that records no change, only one offset and the rule of its
// footer, as the slim files of the database keep the years after their last recorded change.
std::string zoneFileWithRuleOnly(const std::string& rule) {
  // The header is 44 bytes: five of magic and version, 15 reserved, then six counts of four bytes.
  const auto header = [] {
    std::string text = "TZif2" + std::string(15, '\0');
    // The counts are written with the highest byte first, so 5 becomes 00 00 00 05. The last two
    // say one type and five bytes of abbreviations; no transitions are announced.
    for (const std::uint32_t count : {0u, 0u, 0u, 0u, 1u, 5u})
      for (int shift = 24; shift >= 0; shift -= 8) text += static_cast<char>((count >> shift) & 0xFF);
    return text;
  };
  // One type: +10 h, not summer time, its abbreviation at 0.
  const std::string data = std::string("\x00\x00\x8C\xA0\x00\x00", 6) + std::string("AEST\0", 5);
  // Version 2 holds the data twice, first in the old 32-bit form and then in the 64-bit one.
  // Without transitions no times are stored, so the same bytes serve for both; the rule follows
  // between two line breaks.
  return header() + data + header() + data + "\n" + rule + "\n";
}

TEST(SchedulePlan, ZonesFromTheDatabaseAndFromRulesChangeTheirClocksAlike) {
  // Rules as TZ and the footers of zone files state them.
  const auto cet = zoneFromRule("CET-1CEST,M3.5.0,M10.5.0/3");
  // In such rules a positive number lies west of Greenwich, so EST5 is UTC-5. M3.2.0 is the second
  // Sunday of March and M11.1.0 the first of November, both at 02:00 as no hour is given.
  const auto eastern = zoneFromRule("EST5EDT,M3.2.0,M11.1.0");
  ASSERT_TRUE(cet && eastern);
  checkClockChanges(kBerlinRows, *cet, "CET-1CEST,M3.5.0,M10.5.0/3");
  checkClockChanges(kNewYorkRows, *eastern, "EST5EDT,M3.2.0,M11.1.0");
  // A southern zone, whose summer spans the new year: from the first Sunday of October at 02:00
  // to the first Sunday of April at 03:00 summer time; read from a zone file's footer.
  const std::string sydneyRule = "AEST-10AEDT,M10.1.0,M4.1.0/3";
  // The file records no change, so a correct offset for 2026 can come from its footer alone.
  const auto sydney = zoneFromTzif(zoneFileWithRuleOnly(sydneyRule));
  ASSERT_TRUE(sydney);
  const auto at = [](const char* date, int hour, int minute, int second) {
    return sys_seconds(sys_days(*parseDate(date))) + hours(hour) + minutes(minute) + seconds(second);
  };
  // The pairs one second apart pin the changes: 5 April 03:00 summer time is 16:00 UTC on 4 April,
  // and 4 October 02:00 is 16:00 UTC on 3 October. The January and December rows lie on both sides
  // of the new year within one summer.
  const std::pair<sys_seconds, int> sydneyRows[] = {
      {at("2026-01-15", 0, 0, 0), 11},   {at("2026-04-04", 15, 59, 59), 11},
      {at("2026-04-04", 16, 0, 0), 10},  {at("2026-07-01", 0, 0, 0), 10},
      {at("2026-10-03", 15, 59, 59), 10}, {at("2026-10-03", 16, 0, 0), 11},
      {at("2026-12-31", 23, 0, 0), 11}};
  for (const auto& [when, offset] : sydneyRows)
    EXPECT_EQ(sydney->offsetAt(when), hours(offset)) << fleet::utcTimestamp(when);
  // A time in the spring gap is sent at its end, in the south's October.
  const DayPlan gap = [&] {
    // This schedule ends with the lambda; of the plan made from it, only the number of sends and
    // the instant are read afterwards.
    Schedule schedule;
    Event event;
    event.name = "Bell";
    event.days.fill(true);
    event.times = {*parseTimeOfDay("02:30")};
    event.devices.hosts = {"127.0.0.1:9"};
    schedule.events.push_back(event);
    return planDay(schedule, *parseDate("2026-10-04"), *sydney);
  }();
  ASSERT_EQ(gap.sends.size(), 1u);
  EXPECT_EQ(fleet::utcTimestamp(gap.sends[0].at), "2026-10-03T16:00:00.000Z");
  // What is not such a rule or file is no zone, never UTC.
  for (const char* rule : {"Mars/Olympus", "CET-1CEST,J60,J300", "UTC", ""})
    EXPECT_EQ(zoneFromRule(rule), nullptr) << rule;
  // A file that breaks off inside its header is refused as a whole.
  EXPECT_EQ(zoneFromTzif("TZif2 but cut"), nullptr);
  // The database's own file, where the system keeps one.
  if (const auto berlin = databaseZone("Europe/Berlin", base::environmentVariable))
    checkClockChanges(kBerlinRows, *berlin, "Europe/Berlin from the database");
  // A name that climbs out of the database by ".." gives null, like a name it does not hold.
  EXPECT_EQ(databaseZone("../../etc/passwd", base::environmentVariable), nullptr);
}

TEST(SchedulePlan, TheNextSendIsFoundAcrossWeekendsAndHolidays) {
  const ScheduleFolder folder("schedule_plan_next");
  const Schedule school = schoolExample(folder);
  // Friday 18 December after closing: the next is Monday 4 January, after the winter break.
  const auto next = nextSend(school, sys_seconds(sys_days(2026y / December / 18)) + hours(17), kUtc);
  ASSERT_TRUE(next.has_value());
  // The first send of the day is Lunch and not the 08:00 bell, because 4 January lies outside the
  // term and the bells play only within it.
  EXPECT_EQ(fleet::utcTimestamp(next->at), "2027-01-04T12:15:00.000Z");
  EXPECT_EQ(next->event->name, "Lunch");
  // With no event to find, the search must end and return nothing.
  EXPECT_FALSE(nextSend(Schedule{}, sys_seconds(sys_days(2026y / December / 18)), kUtc).has_value());
}

// Where two holidays or two day rules cover a date, the one written first in the file applies and
// the other is listed as overridden. A holiday and a day rule do not exclude each other: the rule
// picks the plan, then the holiday's "only" filters it.
TEST(SchedulePlan, OverlappingHolidaysAndDayRulesAreExplained) {
  const ScheduleFolder folder("schedule_plan_overlaps");
  const LoadedSchedule loaded = parseSchedule(
      "[[event]]\nname = \"Bell\"\ntime = \"08:00\"\ngroup = \"hall\"\nspeak = \"x\"\n"
      "[[event]]\nname = \"Test\"\ntime = \"15:30\"\ndays = \"fri\"\ngroup = \"hall\"\nspeak = \"y\"\n"
      "[[holiday]]\nname = \"Winter break\"\nfrom = 2026-12-21\nuntil = 2027-01-01\n"
      "[[holiday]]\nname = \"Inner holiday\"\ndate = 2026-12-24\nonly = [\"Bell\"]\n"
      "[[holiday]]\nname = \"Open day\"\ndate = 2026-10-12\nonly = [\"Test\"]\n"
      "[[day]]\nname = \"Exams\"\nfrom = 2026-10-05\nuntil = 2026-10-16\nlike = \"fri\"\n"
      "[[day]]\ndate = 2026-10-12\nlike = \"sat\"\n"
      "[[day]]\ndate = 2026-12-24\nlike = \"mon\"\n",
      folder.context());
  // The message is built only when the check fails, so front() is not called on an empty list.
  ASSERT_TRUE(loaded.errors.empty()) << describeError("f", loaded.errors.front());
  struct Row {
    const char* date;
    std::string reason;
    std::vector<std::string> overridden;
    std::vector<std::string> plays;
  };
  // 2026-10-12 is a Monday, and Test is set for Fridays: it plays because Exams gives Friday's
  // plan and Open day lets Test through, while Bell is filtered out. On 2026-12-24 Winter break
  // names no exception, so the Monday plan plays nothing.
  const Row rows[] = {
      {"2026-12-24", "holiday: Winter break, plan: Monday's",
       {"Inner holiday overridden by Winter break"}, {}},
      {"2026-12-23", "holiday: Winter break", {}, {}},
      // The first day rule gives Friday's plan; the holiday keeps its Test.
      {"2026-10-12", "holiday: Open day, plan: Friday's (Exams)",
       {"plan: Saturday's overridden by Exams"}, {"15:30 Test"}},
      {"2026-10-13", "plan: Friday's (Exams)", {}, {"08:00 Bell", "15:30 Test"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.date);
    const DayPlan plan = planDay(loaded.schedule, *parseDate(row.date), kUtc);
    EXPECT_EQ(plan.reason, row.reason);
    EXPECT_EQ(plan.overridden, row.overridden);
    std::vector<std::string> plays = dayLines(plan, kUtc);
    // dayLines put the reason first, and it has been compared already.
    if (!plan.reason.empty()) plays.erase(plays.begin());
    EXPECT_EQ(plays, row.plays);
  }
}

}  // namespace
}  // namespace pa::schedule
