/*
 * Parses schedule texts and files and compares either the complete list of errors, written as
 * "f:LINE:COLUMN: message", or the fields that were loaded. Each test makes its own
 * ScheduleFolder, whose context tells the parser where to look up the groups, messages and hosts
 * files a text names, so extra files must be written there before the parse. Most texts are put
 * together from event() and kBody, and the expected line numbers are counted from the lines those
 * two contribute: changing either moves the expectations. The later tests go to the limits of
 * reading: size, special files, nesting depth and characters beyond ASCII.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "schedule/ScheduleFile.h"
#include "support/ScheduleFixture.h"
#include "support/TestPlatform.h"

namespace pa::schedule {
namespace {

using testing::ScheduleFolder;

// A valid event to which each row adds or changes a line.
std::string event(const std::string& lines, const std::string& name = "Bell") {
  return "[[event]]\nname = \"" + name + "\"\n" + lines;
}
const std::string kBody = "group = \"classrooms\"\nspeak = \"The lesson begins.\"\n";

// Comparing the whole list, not searching it, makes an additional error or a changed order fail
// the test too. The fixed name "f" stands where the path would, so expectations don't depend on
// the folder.
std::vector<std::string> errorsOf(const std::string& text, const ScheduleFolder& folder) {
  std::vector<std::string> lines;
  for (const FileError& error : parseSchedule(text, folder.context()).errors)
    lines.push_back(describeError("f", error));
  return lines;
}

struct ErrorRow {
  const char* about;
  std::string text;
  std::vector<std::string> expected;  // every error, in order, "f:LINE:COLUMN: message"
};

// Faults are gathered over the whole text, while a syntax error leaves just itself. A bad value is
// placed at the value, an unknown key at the key, and something missing at the header of its
// table, since it has no place of its own. Columns count from 1: in time = "25:00" the opening
// quote is the eighth character, hence 3:8. An item of a list has its own column, so "08:60" as
// the second of two times stands at 19, not at the bracket.
TEST(ScheduleFile, EveryFaultIsFoundAtItsLineAndColumnWithWhatWasExpected) {
  const ScheduleFolder folder("schedule_file_errors");
  // Some rows depend on arithmetic. Repeat 3 every 1m from 12:13 gives 12:13, 12:14 and 12:15, and
  // the last meets event "B"; the error stands at the later event and names the earlier one's
  // line. Character numbers in a text count characters, not bytes: in the row with U+03A9 that
  // letter is character 8, though its first byte is the eleventh. The two characters beyond ASCII
  // before it are not reported, because Windows-1252 has them.
  const std::vector<ErrorRow> rows = {
      {"an unknown key in an event names the keys it may have",
       event("time = \"08:00\"\ncolour = \"red\"\n" + kBody),
       {"f:4:1: unknown key \"colour\" in an event (expected name, time, times, days, from, "
        "until, group, hosts, host, speak, settings, repeat, every or plan)"}},
      {"an unknown table at the top",
       event("time = \"08:00\"\n" + kBody) + "[trip]\n",
       {"f:6:2: unknown key \"trip\" (expected [[event]], [[check]], [[holiday]], [[day]], "
        "[notify] or timezone)"}},
      {"a check has no command, and names its devices like an event",
       "[[check]]\nname = \"Morning\"\ntime = \"07:00\"\nspeak = \"x\"\n[[check]]\nname = "
       "\"Noon\"\ntime = \"12:00\"\n",
       {"f:1:1: check \"Morning\": no devices (expected group, hosts or host)",
        "f:4:1: unknown key \"speak\" in a check (expected name, time, times, days, from, until, "
        "group, hosts, host or plan)",
        "f:5:1: check \"Noon\": no devices (expected group, hosts or host)"}},
      {"a check's time and days follow the event's rules, and its name is its own",
       event("time = \"08:00\"\n" + kBody) +
           "[[check]]\nname = \"Bell\"\ntime = \"7:5\"\ndays = \"mon-funday\"\ngroup = \"nowhere\"\n",
       {"f:6:1: another event is named \"Bell\" (line 1)",
        "f:8:8: time: expected a time of day HH:MM from 00:00 to 23:59, not \"7:5\"",
        "f:9:8: days: expected mon, tue, wed, thu, fri, sat, sun, a range such as mon-fri, "
        "weekdays, weekend or daily, not \"mon-funday\"",
        "f:10:9: group \"nowhere\": no group \"nowhere\" in " + folder.path("pacmd/groups") +
            "; the groups are \"all\", \"classrooms\", \"hall\""}},
      {"notify takes a list of arguments, not a line for a shell, and a bounded time",
       "[notify]\ncommand = \"mail -s x ops@example.org\"\ntimeout = \"1h\"\n",
       {"f:2:11: notify.command: expected a list such as [\"/usr/bin/mail\", \"-s\", \"PA bell "
        "failed\", \"ops@example.org\"], run without a shell, not a text",
        "f:3:11: notify.timeout: expected a duration from 1s to 10m such as 30s, not \"1h\""}},
      {"notify with an empty list, a stray key, and a program without a name",
       "[notify]\ncommand = []\nshell = true\n[[event]]\nname = \"A\"\ntime = \"08:00\"\n" + kBody +
           "",
       {"f:2:11: notify.command: the list is empty",
        "f:3:1: unknown key \"shell\" in notify (expected command or timeout)"}},
      {"notify's program named by an empty text",
       "notify = { command = [\"\", \"x\"] }\n",
       {"f:1:22: notify.command: the program's name is empty"}},
      {"a zone's name that would name a file elsewhere",
       "timezone = \"../../etc/passwd\"\n" + event("time = \"08:00\"\n" + kBody),
       {"f:1:12: timezone: expected the name of a time zone such as \"Europe/Berlin\""}},
      {"an hour past 23", event("time = \"25:00\"\n" + kBody),
       {"f:3:8: time: expected a time of day HH:MM from 00:00 to 23:59, not \"25:00\""}},
      {"a minute past 59 in a list", event("times = [\"08:00\", \"08:60\"]\n" + kBody),
       {"f:3:19: times: expected a time of day HH:MM from 00:00 to 23:59, not \"08:60\""}},
      {"a time as a number", event("time = 800\n" + kBody),
       {"f:3:8: time: expected a time of day \"HH:MM\", not a whole number"}},
      {"a TOML time with seconds", event("time = 08:00:30\n" + kBody),
       {"f:3:8: time: expected a time of day HH:MM, without seconds"}},
      {"no time at all", event(kBody),
       {"f:1:1: event \"Bell\": no time (expected time = \"HH:MM\" or times = [...])"}},
      {"a day that is none", event("time = \"08:00\"\ndays = [\"mon\", \"funday\"]\n" + kBody),
       {"f:4:16: days: expected mon, tue, wed, thu, fri, sat, sun, a range such as mon-fri, "
        "weekdays, weekend or daily, not \"funday\""}},
      {"a date that does not exist", event("time = \"08:00\"\nfrom = \"2026-02-30\"\n" + kBody),
       {"f:4:8: from: expected a date YYYY-MM-DD, not \"2026-02-30\""}},
      {"a term that ends before it begins",
       event("time = \"08:00\"\nfrom = 2026-09-01\nuntil = 2026-07-01\n" + kBody),
       {"f:5:9: until: 2026-07-01 is before from, 2026-09-01"}},
      {"a group that does not exist",
       event("time = \"08:00\"\ngroup = \"gym\"\nspeak = \"Hi\"\n"),
       {"f:4:9: group \"gym\": no group \"gym\" in " + folder.path("pacmd/groups") +
        "; the groups are \"all\", \"classrooms\", \"hall\""}},
      {"a hosts file that does not exist",
       event("time = \"08:00\"\nhosts = \"wing.txt\"\nspeak = \"Hi\"\n"),
       {"f:4:9: hosts: cannot read " + folder.path("wing.txt")}},
      {"no devices", event("time = \"08:00\"\nspeak = \"Hi\"\n"),
       {"f:1:1: event \"Bell\": no devices (expected group, hosts or host)"}},
      {"a message that does not exist",
       event("time = \"08:00\"\ngroup = \"hall\"\nspeak.message = \"fire\"\n"),
       {"f:5:17: speak.message: no message \"fire\" in " + folder.path("pacmd/messages") +
        "; the messages are \"greek\", \"lunch\", \"welcome\""}},
      {"a text Windows-1252 cannot hold",
       event("time = \"08:00\"\ngroup = \"hall\"\nspeak = \"Caf\xC3\xA9 \xE2\x82\xAC \xCE\xA9\"\n"),
       {"f:5:9: speak: the device cannot receive U+03A9 \"\xCE\xA9\" (character 8)"}},
      {"a saved message Windows-1252 cannot hold",
       event("time = \"08:00\"\ngroup = \"hall\"\nspeak.message = \"greek\"\n"),
       {"f:5:17: message \"greek\": the device cannot receive U+039A \"\xCE\x9A\" (character 1), "
        "U+03B1 \"\xCE\xB1\" (character 2), U+03BB \"\xCE\xBB\" (character 3), U+03B7 "
        "\"\xCE\xB7\" (character 4)"}},
      {"a message naming {device} to a device whose name the devices cannot receive",
       event("time = \"08:00\"\nhost = [\"127.0.0.8:9\", \"\xCE\x9A\xCE\xB1 = 127.0.0.9:9\"]\n"
             "speak.message = \"welcome\"\n"),
       {"f:5:17: message \"welcome\" to \xCE\x9A\xCE\xB1: the device cannot receive U+039A \"\xCE\x9A\" "
        "(character 15), U+03B1 \"\xCE\xB1\" (character 16)"}},
      {"an empty text", event("time = \"08:00\"\ngroup = \"hall\"\nspeak = \"  \"\n"),
       {"f:5:9: speak: nothing to speak but blanks"}},
      {"no command", event("time = \"08:00\"\ngroup = \"hall\"\n"),
       {"f:1:1: event \"Bell\": no command (expected speak or settings)"}},
      {"settings without a delay",
       event("time = \"08:00\"\ngroup = \"hall\"\nsettings = { phone = \"5551234\" }\n"),
       {"f:5:12: settings: expected both phone and delay"}},
      {"two events at the same minute to a device they share",
       event("time = \"12:15\"\ngroup = \"all\"\nspeak = \"Lunch\"\n", "Lunch") +
           event("time = \"12:15\"\ndays = \"fri\"\ngroup = \"hall\"\nspeak = \"Test\"\n", "Test"),
       {"f:6:1: event \"Test\" at 12:15: the same minute as event \"Lunch\" (line 1) to a device "
        "they share, Hall (127.0.0.3:9)"}},
      {"a repeat that lands on another's minute",
       event("time = \"12:13\"\nrepeat = 3\nevery = \"1m\"\ngroup = \"hall\"\nspeak = \"A\"\n", "A") +
           event("time = \"12:15\"\ngroup = \"hall\"\nspeak = \"B\"\n", "B"),
       {"f:8:1: event \"B\" at 12:15: the same minute as event \"A\" (line 1) to a device they "
        "share, Hall (127.0.0.3:9)"}},
      {"a bad every and a repeat past midnight",
       event("time = \"23:59\"\nrepeat = 2\nevery = \"5 min\"\n" + kBody),
       {"f:4:10: repeat: the last repeat of 23:59 would fall on the next day",
        "f:5:9: every: expected a duration such as 90s, 2m or 1h (1 s to 24 h), not \"5 min\""}},
      {"the same name twice, and a holiday naming an event that is none",
       event("time = \"08:00\"\n" + kBody) + event("time = \"09:00\"\n" + kBody) +
           "[[holiday]]\nname = \"Sports day\"\ndate = 2026-06-01\nonly = [\"Bel\"]\n",
       {"f:6:1: another event is named \"Bell\" (line 1)",
        "f:14:8: only: no event is named \"Bel\""}},
      {"a day whose plan no event has, and one with both plan and like",
       event("time = \"08:00\"\n" + kBody) +
           "[[day]]\ndate = 2026-06-01\nplan = \"short\"\n[[day]]\ndate = 2026-06-02\nplan = "
           "\"x\"\nlike = \"fri\"\n",
       {"f:8:8: plan: no event has plan \"short\"", "f:12:8: a day has either plan or like, not both"}},
      {"a holiday without dates",
       event("time = \"08:00\"\n" + kBody) + "[[holiday]]\nname = \"Break\"\n",
       {"f:6:1: holiday \"Break\": no date (expected date, or from and until)"}},
      {"a TOML syntax error ends the reading where it stands", "[[event]\nname = 1\n",
       {"f:1:9: Error while parsing table header: expected ']', saw '\\n'"}},
  };
  for (const ErrorRow& row : rows) {
    // A mismatch is reported with the row's description and the loop goes on, so one run shows all
    // the rows that differ.
    EXPECT_EQ(errorsOf(row.text, folder), row.expected) << row.about;
  }
}

TEST(ScheduleFile, ACheckIsReadLikeAnEventAndMayShareAMinuteWithOneAndNotifyKeepsItsArguments) {
  const ScheduleFolder folder("schedule_file_checks");
  // The check shares 08:00 and the group "all" with the event. Between two events that would be an
  // error at the second one's header; here the error list must stay empty.
  const LoadedSchedule loaded = parseSchedule(
      "[notify]\ncommand = [\"/usr/bin/mail\", \"-s\", \"PA bell failed\", \"ops@example.org\"]\n"
      "timeout = \"45s\"\n" +
          event("time = \"08:00\"\ngroup = \"all\"\nspeak = \"Lesson\"\n") +
          "[[check]]\nname = \"Speakers\"\ntimes = [\"08:00\", \"07:00\"]\ndays = \"mon-fri\"\n"
          "group = \"all\"\nhost = \"127.0.0.5:9\"\n",
      folder.context());
  // The streamed text is evaluated only when the assertion fails, so front() is not called on an
  // empty list. Being fatal, the assertion also guards the indexing below.
  ASSERT_EQ(loaded.errors.size(), 0u) << describeError("f", loaded.errors.front());
  ASSERT_EQ(loaded.schedule.events.size(), 2u);
  const Event& check = loaded.schedule.events[1];
  EXPECT_TRUE(check.isCheck());
  EXPECT_FALSE(loaded.schedule.events[0].isCheck());
  // The times come out in ascending order, as minutes since midnight, though the text gives 08:00
  // before 07:00: 7 * 60 = 420, then 8 * 60 = 480.
  EXPECT_EQ(check.times, (std::vector<std::chrono::minutes>{std::chrono::minutes(420), std::chrono::minutes(480)}));
  // Index 0 is Sunday, so mon-fri fills 1 to 5 and leaves both ends false.
  EXPECT_EQ(check.days, (std::array<bool, 7>{false, true, true, true, true, true, false}));
  // A check may name a group and a host together: they are kept in separate lists as written, and
  // the group is not replaced by its members here.
  EXPECT_EQ(check.devices.groups, std::vector<std::string>{"all"});
  EXPECT_EQ(check.devices.hosts, std::vector<std::string>{"127.0.0.5:9"});
  ASSERT_TRUE(loaded.schedule.notify);
  EXPECT_EQ(loaded.schedule.notify->command,
            (std::vector<std::string>{"/usr/bin/mail", "-s", "PA bell failed", "ops@example.org"}));
  EXPECT_EQ(loaded.schedule.notify->timeout, std::chrono::seconds(45));
  // Without a timeout, half a minute.
  const LoadedSchedule plain = parseSchedule("[notify]\ncommand = [\"notify-send\"]\n", folder.context());
  ASSERT_TRUE(plain.errors.empty());
  EXPECT_EQ(plain.schedule.notify->timeout, std::chrono::seconds(30));
}

TEST(ScheduleFile, AGroupOfGroupsIsResolvedForItsEventsAndItsFaultsStandAtTheirLines) {
  const ScheduleFolder folder("schedule_file_nested_groups");
  // A line beginning with @ takes in another group, and one beginning with # is a comment. "wing"
  // therefore comes down to the same device as "hall", which is also in "all", and so meets the
  // Lunch event at 12:15.
  folder.write("pacmd/groups/wing", "# the hall and its neighbours\n@hall\n");
  // The shortest possible loop, a group that contains itself. Following it has to end with an
  // error naming the way round, not run on.
  folder.write("pacmd/groups/loop", "@loop\n");
  const std::string text =
      event("time = \"12:15\"\ngroup = \"all\"\nspeak = \"Lunch\"\n", "Lunch") +
      event("time = \"12:15\"\ngroup = \"wing\"\nspeak = \"Test\"\n", "Test") +
      event("time = \"13:00\"\ngroup = \"loop\"\nspeak = \"Round\"\n", "Round");
  EXPECT_EQ(errorsOf(text, folder),
            (std::vector<std::string>{
                "f:6:1: event \"Test\" at 12:15: the same minute as event \"Lunch\" (line 1) to a "
                "device they share, Hall (127.0.0.3:9)",
                "f:14:9: group \"loop\" " + folder.path("pacmd/groups/loop") +
                    ": line 1: \"@loop\" leads round in a loop: loop -> loop"}));
  DeviceChoice wing;
  // Both groups lead to the same device, and the result must hold it once: a device reached by two
  // ways is not to be addressed twice.
  wing.groups = {"wing", "hall"};
  EXPECT_EQ(eventDevices(wing, folder.context().groupsFolder),
            (std::vector<fleet::HostEntry>{{"127.0.0.3:9", "Hall"}}));
}

TEST(ScheduleFile, TheSchoolExampleIsValidAndReadsAsWritten) {
  const ScheduleFolder folder("schedule_file_example");
  folder.writeSchoolBuildings();
  // The example is read from its real file, so a change to it or to the format that makes it
  // invalid shows up here.
  const LoadedSchedule loaded = readScheduleFile(PA_SCHOOL_EXAMPLE, folder.context());
  ASSERT_EQ(loaded.errors.size(), 0u) << describeError("example", loaded.errors.front());
  const Schedule& schedule = loaded.schedule;
  // The checks below go by position, so moving, adding or removing an event in the example means
  // changing the indices here as well. The count is fatal, to keep them within bounds.
  ASSERT_EQ(schedule.events.size(), 6u);
  EXPECT_EQ(schedule.events[0].times.size(), 3u);
  // The second of the three times is 08:50, that is 530 minutes after midnight.
  EXPECT_EQ(schedule.events[0].times[1], std::chrono::minutes(8 * 60 + 50));
  EXPECT_EQ(schedule.events[1].command.kind, EventCommand::Kind::Message);
  EXPECT_EQ(schedule.events[2].repeat, 2);
  EXPECT_EQ(schedule.events[4].plans, std::vector<std::string>{"short day"});
  EXPECT_EQ(schedule.holidays.size(), 2u);
  EXPECT_EQ(schedule.holidays[1].only, std::vector<std::string>{"Lunch"});
  ASSERT_EQ(schedule.days.size(), 2u);
  // The day's "like" is loaded as a weekday value rather than kept as text.
  EXPECT_EQ(schedule.days[1].like, std::chrono::Friday);
}

TEST(ScheduleFile, AFileThatCannotBeReadIsOneErrorNamingIt) {
  const ScheduleFolder folder("schedule_file_missing");
  const LoadedSchedule missing = readScheduleFile(folder.path("none.toml"), folder.context());
  ASSERT_EQ(missing.errors.size(), 1u);
  // An error about the file as a whole has no line or column, so the description goes straight
  // from the path to the message.
  EXPECT_EQ(describeError("none.toml", missing.errors[0]),
            "none.toml: cannot read the schedule: no such file");
  // A folder exists and on some systems can even be opened, so it needs its own answer, apart from
  // that for a missing file.
  const LoadedSchedule aFolder = readScheduleFile(folder.path("pacmd"), folder.context());
  ASSERT_EQ(aFolder.errors.size(), 1u);
  EXPECT_EQ(aFolder.errors[0].message, "cannot read the schedule (a folder, not a file)");
  // Read no further than the most a schedule may hold.
  folder.write("huge.toml", "# " + std::string(kMaxScheduleBytes, 'x') + "\n");
  // The file is a single comment, three bytes longer than kMaxScheduleBytes: two before the x's
  // and the line break after them. Its content is valid TOML, so only its size can be the reason
  // for the error.
  const LoadedSchedule huge = readScheduleFile(folder.path("huge.toml"), folder.context());
  ASSERT_EQ(huge.errors.size(), 1u);
  EXPECT_EQ(huge.errors[0].message, "the schedule holds more than 4 MiB");
}

TEST(ScheduleFile, AFifoAsTheScheduleOrItsMessageIsRefusedUnopened) {
  const ScheduleFolder folder("schedule_file_fifo");
  // Opened, either would wait for a writer that never comes: the test would hang.
  if (!testing::makeFifo(folder.path("fifo.toml")) ||
      !testing::makeFifo(folder.path("pacmd/messages/pipe")))
    GTEST_SKIP() << "no FIFOs here";
  const LoadedSchedule fifo = readScheduleFile(folder.path("fifo.toml"), folder.context());
  ASSERT_EQ(fifo.errors.size(), 1u);
  EXPECT_EQ(fifo.errors[0].message, "cannot read the schedule (a FIFO, not a regular file)");
  EXPECT_EQ(errorsOf(event("time = \"08:00\"\ngroup = \"hall\"\nspeak.message = \"pipe\"\n"), folder),
            std::vector<std::string>{"f:5:17: speak.message: cannot read " +
                                     folder.path("pacmd/messages/pipe") +
                                     " (a FIFO, not a regular file)"});
}

// Joins the piece to itself the given number of times, for pieces longer than the single character
// std::string can repeat; zero times gives an empty text.
std::string repeated(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// A document nested deep enough would overflow the parser's stack; one nested as deep in texts and
// comments is no document nested at all.
TEST(ScheduleFile, ADeeplyNestedDocumentIsAFaultAtItsPlaceNeverACrash) {
  const ScheduleFolder folder("schedule_file_deep");
  struct Row {
    const char* about;
    std::string text;
    std::string where;  // "LINE:COLUMN" of the fault
  };
  // The fault stands at the step to level 33. In a dotted key the first name is level 1 and each
  // dot adds one, so the 32nd dot, at column 64, is too many. For lists, x is level 1 and the 32nd
  // bracket, at column 4 + 32 = 36, is level 33. Levels add up across kinds: 21 names and then 12
  // brackets make 33, at column 44 + 12 = 56. The header with exactly 32 names fails only because
  // the key under it would be one deeper.
  const Row rows[] = {
      {"a dotted key", "a" + repeated(".a", 100000) + " = 1\n", "1:64"},
      {"a table's header", "[a" + repeated(".a", 100000) + "]\n", "1:65"},
      {"a list of tables' header", "\n[[a" + repeated(".a", 100000) + "]]\n", "2:64"},
      {"a header at the limit, with a key under it", "[a" + repeated(".a", 31) + "]\nb = 1\n",
       "1:65"},
      {"lists in lists", "x = " + repeated("[", 100000) + "\n", "1:36"},
      {"inline tables in inline tables", "x = " + repeated("{ a = ", 100000) + "\n", "1:191"},
      {"dotted keys in an inline table under a dotted key",
       "[[event]]\nspeak = { a" + repeated(".a", 40) + " = 1 }\n", "2:68"},
      {"a dotted key's value nests on", "a" + repeated(".a", 20) + " = " + repeated("[", 20) + "\n",
       "1:56"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.about);
    const std::vector<std::string> errors = errorsOf(row.text, folder);
    // The 100000 levels must give one error, not one for each level past the limit.
    ASSERT_EQ(errors.size(), 1u);
    // The first colon followed by a space ends the place, because the colons within
    // "f:LINE:COLUMN" have none after them.
    EXPECT_EQ(errors[0].substr(0, errors[0].find(": ")), "f:" + row.where);
    EXPECT_NE(errors[0].find("nested more than 32 deep here"), std::string::npos) << errors[0];
  }
  const std::string dots = repeated(".", 1000), brackets = repeated("[{", 1000);
  // Dots and brackets by the thousand stand only in comments and texts, where they are not
  // nesting. The ends of the texts are chosen to be hard to find: an escaped quote within a text,
  // and closing runs of four quotes, of which the first belongs to the text and the other three
  // close it. Taking an end one quote too early or too late would read the rest of the document
  // wrongly, and the empty list of errors would no longer come out.
  const std::string quiet =
      "# " + dots + brackets + "\n" +
      event("time = \"08:00\"\ngroup = \"hall\"\nspeak = \"" + dots + "\\\"" + brackets + "\"\n") +
      "[[holiday]]\nname = '''" + brackets + "\n" + dots + "''''\ndate = 2026-12-24 # " + brackets +
      "\n[[day]]\n\"name\" = \"\"\"x\\\"\"\"\"\"\ndate = 2026-12-25\nlike = \"fri\"\n";
  EXPECT_EQ(errorsOf(quiet, folder), std::vector<std::string>{});
}

// The parser's test for blanks is undefined for some characters beyond ASCII: where TOML allows
// none they are a fault, and where it allows one after a line-ending backslash it reads the same.
TEST(ScheduleFile, CharactersBeyondAsciiOutsideTextsAreFaultsAndTextsKeepThem) {
  const ScheduleFolder folder("schedule_file_ascii");
  const std::vector<ErrorRow> rows = {
      {"a bare key", "\xC3\xA9t\xC3\xA9 = 1\n",
       {"f:1:1: U+00E9 outside quotes, where TOML allows only ASCII (a key of other characters "
        "goes in quotes)"}},
      {"after a value", "[[event]]\nname = \"Bell\"\ntime = \"08:00\"\xEF\xB8\x80\n",
       {"f:3:15: U+FE00 outside quotes, where TOML allows only ASCII (a key of other characters "
        "goes in quotes)"}},
      {"a byte that is not UTF-8", "x = 1 \xFF\n",
       {"f:1:7: a byte that is not UTF-8 outside quotes, where TOML allows only ASCII (a key of "
        "other characters goes in quotes)"}},
      {"an escape of no such character", "x = \"\"\"a\\\xC3\xA9\"\"\"\n",
       {"f:1:10: U+00E9 after a backslash, which escapes no such character"}},
      {"blanks after a backslash, then no line end", "x = \"\"\"a\\  \xC3\xA9\"\"\"\n",
       {"f:1:12: Error while parsing string: line-ending backslashes must be the last "
        "non-whitespace character on the line"}},
  };
  for (const ErrorRow& row : rows) {
    EXPECT_EQ(errorsOf(row.text, folder), row.expected) << row.about;
  }
  // The places where such characters are allowed, in one text: a byte order mark at the very
  // start, a comment, a name in quotes, and a text where one comes right after the blanks that a
  // line-ending backslash removes.
  const LoadedSchedule loaded = parseSchedule(
      "\xEF\xBB\xBF# \xC3\xA9t\xC3\xA9\n" +
          event("time = \"08:00\"\ngroup = \"hall\"\nspeak = \"\"\"Bonjour, \\\n   \xC3\xA9l\xC3\xA8ves.\"\"\"\n",
                "Caf\xC3\xA9"),
      folder.context());
  ASSERT_EQ(loaded.errors.size(), 0u) << describeError("f", loaded.errors.front());
  EXPECT_EQ(loaded.schedule.events[0].name, "Caf\xC3\xA9");
  // The backslash takes away the line break and the three blanks after it, while the blank before
  // it stays, so one space remains after the comma.
  EXPECT_EQ(loaded.schedule.events[0].command.text, "Bonjour, \xC3\xA9l\xC3\xA8ves.");
}

}  // namespace
}  // namespace pa::schedule
