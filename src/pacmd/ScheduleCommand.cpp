/*
 * Carries out the subcommands of pacmd schedule, from the argument list to an exit status. The
 * arguments are parsed into one Options, a Setting gathers the folders, clock and zone, and one
 * function per subcommand does the work. Those that need the timetable read the file first and
 * then go on with a second Setting that holds the file's own zone, since dates and times of day
 * depend on it. Results go to out and faults to err, and text from files or arguments is escaped
 * before it is printed for a terminal. Only run stays, until its service returns.
 */
#include "pacmd/ScheduleCommand.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <system_error>

#include "base/SystemPlatform.h"
#include "cli/CommandLine.h"
#include "fleet/devices/Groups.h"
#include "fleet/messages/Messages.h"
#include "fleet/record/RecordLine.h"
#include "fleet/run/DeviceCommand.h"
#include "fleet/run/Duration.h"
#include "fleet/run/FleetRun.h"
#include "pacmd/PacmdApp.h"
#include "pacmd/RunOptions.h"
#include "schedule/Calendar.h"
#include "schedule/MachineHold.h"
#include "schedule/PauseState.h"
#include "schedule/Plan.h"
#include "schedule/RunnerState.h"
#include "schedule/ScheduleLock.h"
#include "schedule/SchedulePlatform.h"
#include "schedule/ScheduleService.h"
#include "schedule/ZoneChoice.h"
#include "text/AsciiText.h"
#include "text/DisplayText.h"

namespace pa::pacmd {
namespace {

using namespace std::chrono_literals;
using schedule::Date;
using schedule::PlannedSend;
using std::chrono::sys_days;
using std::chrono::sys_seconds;

// Written by hand and printed in place of the help CLI11 would generate, so a subcommand or option
// changed in declareCommands has to be changed here too.
constexpr const char* kScheduleUsage =
    "Usage: pacmd schedule check FILE [--system]\n"
    "       pacmd schedule show FILE [--date YYYY-MM-DD | --week | --from DATE --to DATE] [--json] [--system]\n"
    "       pacmd schedule next FILE [--system]\n"
    "       pacmd schedule run FILE [--log FILE] [--grace DURATION] [--timeout S] [--parallel N] [--system]\n"
    "       pacmd schedule pause FILE [--for DURATION]\n"
    "       pacmd schedule resume FILE\n"
    "       pacmd schedule hold [--for DURATION] [--reason TEXT]\n"
    "       pacmd schedule release\n"
    "\n"
    "Announcements on a timetable: FILE (TOML) lists the events, the holidays and the days given\n"
    "another day's plan; \"man pacmd\" shows the format by example.\n"
    "  check    finds every fault in FILE, each at its line and column (exit 0 or 64)\n"
    "  show     what will be sent, when, to which devices, and why a day differs (default: today)\n"
    "  next     the next event and how long until it\n"
    "  run      sends each event on time until stopped (Ctrl-C, SIGTERM); SIGHUP or a change of\n"
    "           FILE reads it again; every command goes to the record\n"
    "  pause    holds the running schedule: its events are recorded as held, not sent late\n"
    "  resume   ends a pause\n"
    "  hold     holds every schedule on this machine at once (a lockdown): every runner records\n"
    "           their events as held until released; needs the right to change the machine's\n"
    "           pacmd folder (root; an administrator on Windows)\n"
    "  release  ends the hold\n"
    "--system: the groups and saved messages the events name are the machine's, which the\n"
    "schedule service reads, rather than your own.\n";

// The longest stretch show shows: ten years (and the leap days among them).
constexpr std::chrono::days kMostShownDays{3660};

// Texts from the file as a terminal may show them: UTF-8 as it is, but every control a terminal
// would act on (C0, DEL, C1) written as a visible escape.
std::string shown(const std::string& text) { return text::escapeLineText(text); }

// One set of fields serves all the subcommands: file is filled by each that takes FILE, and
// forText by the --for of pause and of hold. They cannot overwrite each other, because the parser
// accepts exactly one subcommand per call.
struct Options {
  std::string file;
  std::string date, from, to, forText, logFile, graceText, reason;
  RunOptionTexts run;
  bool week = false, json = false;
  bool system = false;  // the machine's groups and messages, as the schedule service reads them
};

// Everything a subcommand uses: the file's context, the clock and the zone (once the file is read:
// its own, else the test's or the system's).
struct Setting {
  // The context, clock and zone are references, so what they refer to has to outlive the Setting
  // and the copies made from it. A null testZone means that no test has put a zone of its own in
  // place.
  const PacmdContext& context;
  schedule::ScheduleContext files;
  fleet::Clock& clock;
  const schedule::TimeZone& zone;
  const schedule::TimeZone* testZone = nullptr;
};

// Rounded down to the whole second, the unit planned times are in: at 08:00:00.9 the moment is
// still 08:00:00.
sys_seconds nowOf(fleet::Clock& clock) { return std::chrono::floor<std::chrono::seconds>(clock.wallNow()); }

// Reads the file; its faults go to err, one a line, and the outcome says whether it can be used.
std::optional<schedule::LoadedSchedule> load(const Setting& setting, const std::string& file,
                                             std::ostream& err) {
  // An empty error list is the one sign of a usable file. Callers get nothing otherwise and need
  // not print anything more, since the faults and their total have been said here.
  schedule::LoadedSchedule loaded = schedule::readScheduleFile(file, setting.files);
  if (loaded.errors.empty()) return loaded;
  for (const schedule::FileError& error : loaded.errors) err << shown(schedule::describeError(file, error)) << '\n';
  err << loaded.errors.size() << (loaded.errors.size() == 1 ? " error" : " errors") << " in " << shown(file) << '\n';
  return std::nullopt;
}

// A file read with the zone its times are in, or nothing when either has faults (said on err).
struct ZonedSchedule {
  schedule::LoadedSchedule loaded;
  schedule::ZoneChoice zone;
  // The setting with this zone in it.
  Setting in(const Setting& setting) const {
    // The new Setting refers to the zone this object's ZoneChoice holds, so the ZonedSchedule has
    // to stay alive as long as the Setting is used. That is why callers keep it in a local
    // variable of their own beside the Setting.
    return Setting{setting.context, setting.files, setting.clock, *zone.zone, setting.testZone};
  }
};
std::optional<ZonedSchedule> loadZoned(const Setting& setting, const std::string& file,
                                       std::ostream& err) {
  // The file comes first because it may name the zone. The choice of a zone can then fail in two
  // ways: through a fault at a place in the file, reported like the file's other faults, or with
  // no zone found at all, reported as the command's own error.
  auto loaded = load(setting, file, err);
  if (!loaded) return std::nullopt;
  // The empty owner makes this a shared_ptr that points at the test's zone without owning it:
  // nothing is deleted when the last copy goes, and the zone has to outlive each copy.
  const std::shared_ptr<const schedule::TimeZone> testZone =
      setting.testZone ? std::shared_ptr<const schedule::TimeZone>(std::shared_ptr<void>(), setting.testZone)
                       : nullptr;
  schedule::ZoneChoice zone = schedule::chooseZone(loaded->schedule, setting.context.environment, testZone);
  if (zone.fileError) {
    err << shown(schedule::describeError(file, *zone.fileError)) << "\n1 error in " << shown(file) << '\n';
    return std::nullopt;
  }
  if (!zone.zone) {
    err << "pacmd schedule: " << shown(zone.error) << '\n';
    return std::nullopt;
  }
  return ZonedSchedule{std::move(*loaded), std::move(zone)};
}

// Gives the text unescaped. A listing passes it through shown(), while the JSON output takes it as
// it is and leaves the escaping to the JSON writer; escaping here would change the text in the
// JSON.
std::string commandText(const schedule::EventCommand& command) {
  switch (command.kind) {
    case schedule::EventCommand::Kind::Speak: return "speak \"" + command.text + "\"";
    case schedule::EventCommand::Kind::Message: return "speak message \"" + command.message + "\"";
    case schedule::EventCommand::Kind::Settings:
      return "settings: phone \"" + command.phone + "\", delay " + std::to_string(command.delay);
    case schedule::EventCommand::Kind::Check: return "check (asks each device for its root page)";
  }
  // Reached only by a value that is none of the enumerators. The switch has no default, so a
  // compiler can warn when a new kind is added without its text.
  return {};
}

// How many devices each event reaches now, read once per event for a show; nothing when they
// cannot be read (and why).
class DeviceCounts {
 public:
  explicit DeviceCounts(const Setting& setting) : setting_(setting) {}
  std::string describe(const schedule::Event& event) {
    // The key is the event's address, so the schedule must neither move nor go away while the
    // counts are in use. Only the first call for an event reads its devices; a week with the same
    // event on seven days reads them once. A failure is kept in the same way, so its reason is
    // repeated without another read.
    auto [it, added] = counts_.try_emplace(&event);
    if (added) {
      try {
        it->second = std::to_string(schedule::eventDevices(event.devices, setting_.files.groupsFolder).size());
      } catch (const fleet::HostListError& error) {
        it->second = std::string("cannot read: ") + error.what();
      }
    }
    return it->second;
  }
  // As a listing shows it: "1 device", "24 devices", or why they cannot be read.
  std::string inWords(const schedule::Event& event) {
    const std::string count = describe(event);
    if (count == "1") return "1 device";
    // The result of describe() is either digits alone or a reason, and this test tells them apart:
    // "24" becomes "24 devices", while a text starting "cannot read: " contains other characters
    // and is returned unchanged.
    return count.find_first_not_of("0123456789") == std::string::npos ? count + " devices" : count;
  }

 private:
  const Setting& setting_;
  std::map<const schedule::Event*, std::string> counts_;
};

std::string localClock(sys_seconds at, const schedule::TimeZone& zone) {
  const auto local = schedule::toLocal(zone, at);
  // Taking away the floor of the same local time leaves a value from 0 up to just under 24 hours,
  // never negative, also for dates before 1970. The cast to minutes and the remainder below both
  // count on that.
  const auto sinceMidnight = local - std::chrono::floor<std::chrono::days>(local);
  std::string text = schedule::formatTimeOfDay(std::chrono::duration_cast<std::chrono::minutes>(sinceMidnight));
  // Seconds appear only when there are some. At 28805 seconds after midnight, which is 8 hours and
  // 5 seconds, the remainder is 5 and ":05" is added; at 28800 nothing is.
  if (const auto second = sinceMidnight.count() % 60; second != 0)
    text += (second < 10 ? ":0" : ":") + std::to_string(second);
  return text;
}

std::string eventLabel(const PlannedSend& send) {
  std::string label = send.event->name;
  if (send.event->repeat > 1)
    label += " (" + std::to_string(send.repeat) + " of " + std::to_string(send.event->repeat) + ")";
  return label;
}

// One element of a JSON array as the whole array's dump(2) would write it: indented one level,
// after a comma unless it is the first.
void writeArrayElement(const nlohmann::json& element, bool first, std::ostream& out) {
  const std::string text = element.dump(2, ' ', true, nlohmann::json::error_handler_t::replace);
  out << (first ? "[\n  " : ",\n  ");
  for (const char c : text) {
    out << c;
    // The line breaks in the dumped text come from its layout alone, since those inside strings
    // are written as \n escapes. Indenting after each one therefore changes no value.
    if (c == '\n') out << "  ";
  }
}

// The days from first to last, as lines or as one JSON array. Each day is written as it is
// planned, so that ten years of a large schedule never stand in memory at once.
ExitStatus showDays(const Setting& setting, const schedule::Schedule& plan, Date first, Date last,
                    bool json, std::ostream& out) {
  DeviceCounts counts(setting);
  bool firstDay = true;
  // Both ends are included, so equal dates give one day. The loop counts in sys_days because a
  // calendar date has no addition of days; this way the step from 31 January to 1 February needs
  // no special case.
  for (sys_days day = sys_days(first); day <= sys_days(last); day += std::chrono::days(1)) {
    const schedule::DayPlan dayPlan = schedule::planDay(plan, Date(day), setting.zone);
    const std::chrono::weekday weekday{day};
    if (json) {
      nlohmann::json entry;
      entry["date"] = schedule::formatDate(Date(day));
      entry["weekday"] = schedule::weekdayShort(weekday);
      // An empty reason becomes null and the key stays, so that a reader finds the same keys in
      // each day's entry. The note of a send is treated alike.
      entry["reason"] = dayPlan.reason.empty() ? nlohmann::json() : nlohmann::json(dayPlan.reason);
      entry["overridden"] = dayPlan.overridden;
      entry["sends"] = nlohmann::json::array();
      for (const PlannedSend& send : dayPlan.sends) {
        const schedule::Event& event = *send.event;
        nlohmann::json item;
        item["time"] = localClock(send.at, setting.zone);
        // The UTC moment stands beside the local time because the local time alone can be
        // ambiguous: in the night the clocks go back, two different moments show the same time of
        // day.
        item["at"] = fleet::utcTimestamp(send.at);
        item["event"] = event.name;
        item["repeat"] = send.repeat;
        item["repeats"] = event.repeat;
        item["devices"] = schedule::describeDevices(event.devices);
        // A string in the JSON too, not a number, because it may hold the reason why the devices
        // could not be read.
        item["deviceCount"] = counts.describe(event);
        item["command"] = commandText(event.command);
        item["note"] = send.note.empty() ? nlohmann::json() : nlohmann::json(send.note);
        entry["sends"].push_back(std::move(item));
      }
      writeArrayElement(entry, firstDay, out);
      firstDay = false;
      continue;
    }
    out << schedule::formatDate(Date(day)) << ' ' << schedule::weekdayShort(weekday);
    if (!dayPlan.reason.empty()) out << "  " << shown(dayPlan.reason);
    out << '\n';
    for (const std::string& overridden : dayPlan.overridden) out << "  (" << shown(overridden) << ")\n";
    if (dayPlan.sends.empty()) out << "  nothing\n";
    for (const PlannedSend& send : dayPlan.sends) {
      const schedule::Event& event = *send.event;
      out << "  " << localClock(send.at, setting.zone) << "  " << shown(eventLabel(send)) << " -> "
          << shown(schedule::describeDevices(event.devices)) << " (" << shown(counts.inWords(event))
          << "): " << shown(commandText(event.command)) << '\n';
      if (!send.note.empty()) out << "         " << shown(send.note) << '\n';
    }
  }
  // Closes what writeArrayElement opened. The opening bracket is written with the first element,
  // so when no day was written both brackets have to come from here.
  if (json) out << (firstDay ? "[]" : "\n]") << '\n';
  return ExitStatus::Success;
}

// The machine's hold of every schedule, if any.
std::optional<schedule::Hold> machineHold(const Setting& setting) {
  // A system that names no place for the hold file is treated as one without a hold, so show, next
  // and run go on; hold and release refuse in that case.
  const auto path = schedule::holdFilePath(setting.context.environment);
  if (!path) return std::nullopt;
  return schedule::readHold(*path);
}

// Says the machine's hold when the bells are held now: a line of before, the hold, and after.
void sayHold(const Setting& setting, const char* before, const char* after, std::ostream& out) {
  const sys_seconds now = nowOf(setting.clock);
  // The hold is dereferenced only after heldAt() has said yes, which relies on heldAt() answering
  // no for an empty optional. The zone is used for the times in the description.
  if (const auto hold = machineHold(setting); schedule::heldAt(hold, now))
    out << before << shown(schedule::describeHold(*hold, now, setting.zone)) << after << '\n';
}

std::optional<Date> dateOption(const std::string& option, const std::string& text, std::ostream& err) {
  if (auto date = schedule::parseDate(text)) return date;
  err << option << ": expected a date YYYY-MM-DD, not \"" << shown(text) << "\"\n";
  return std::nullopt;
}

ExitStatus show(const Setting& given, const Options& options, const CLI::App& command, std::ostream& out,
                std::ostream& err) {
  const bool hasDate = command.count("--date") > 0, hasFrom = command.count("--from") > 0,
             hasTo = command.count("--to") > 0;
  // The last comparison refuses --from without --to and the reverse. --week with --date passes and
  // means seven days from that date, but --week with either end of a range is refused, since both
  // would set the last day.
  if ((hasDate && (hasFrom || hasTo)) || (options.week && (hasFrom || hasTo)) || hasFrom != hasTo) {
    err << "pacmd schedule show: give --date (with --week or not), or --from and --to together\n";
    return ExitStatus::Usage;
  }
  auto zoned = loadZoned(given, options.file, err);
  if (!zoned) return ExitStatus::Usage;
  const Setting setting = zoned->in(given);
  // Today is taken in the schedule's zone, which is why the file is read before this line. At
  // 23:30 UTC a zone two hours ahead is already on the next date.
  Date first = schedule::localDate(nowOf(setting.clock), setting.zone);
  if (hasDate || hasFrom) {
    // Inside this block given is the parsed date and hides the Setting parameter of that name.
    // dateOption has already said what was wrong, so an empty result only needs the exit status.
    const auto given = dateOption(hasDate ? "--date" : "--from", hasDate ? options.date : options.from, err);
    if (!given) return ExitStatus::Usage;
    first = *given;
  }
  // Six days on, because showDays includes both ends: from 2026-05-04 the last day is 2026-05-10,
  // which makes seven.
  Date last = options.week ? Date(sys_days(first) + std::chrono::days(6)) : first;
  if (hasTo) {
    const auto given = dateOption("--to", options.to, err);
    if (!given) return ExitStatus::Usage;
    last = *given;
    // The limit applies to the difference between the dates: 3660 days apart still passes, and
    // with both ends counted that lists 3661 days. A --to before --from is refused here; equal
    // dates are accepted.
    if (sys_days(last) < sys_days(first) || sys_days(last) - sys_days(first) > kMostShownDays) {
      err << "--to: expected a date from --from to ten years after it\n";
      return ExitStatus::Usage;
    }
  }
  // These lines are left out with --json, so that standard output holds one JSON array and nothing
  // else.
  if (!options.json) {
    out << "Time zone: " << shown(zoned->zone.said) << '\n';
    sayHold(setting, "Bells ", "", out);
  }
  return showDays(setting, zoned->loaded.schedule, first, last, options.json, out);
}

ExitStatus next(const Setting& given, const Options& options, std::ostream& out, std::ostream& err) {
  auto zoned = loadZoned(given, options.file, err);
  if (!zoned) return ExitStatus::Usage;
  const Setting setting = zoned->in(given);
  const schedule::LoadedSchedule* loaded = &zoned->loaded;
  const sys_seconds now = nowOf(setting.clock);
  const auto send = schedule::nextSend(loaded->schedule, now, setting.zone);
  // A timetable with nothing ahead is no fault: the search ends at the plan's horizon, the horizon
  // is named, and the command succeeds.
  if (!send) {
    out << "No event in the next " << schedule::kPlanHorizon.count() << " days\n";
    return ExitStatus::Success;
  }
  DeviceCounts counts(setting);
  out << schedule::formatDate(schedule::localDate(send->at, setting.zone)) << ' '
      << localClock(send->at, setting.zone) << "  " << shown(eventLabel(*send)) << " -> "
      << shown(schedule::describeDevices(send->event->devices)) << " ("
      << shown(counts.inWords(*send->event)) << "): " << shown(commandText(send->event->command))
      << ", in " << fleet::formatDuration(send->at - now) << '\n';
  if (!send->note.empty()) out << "  " << shown(send->note) << '\n';
  const auto hold = machineHold(setting);
  // The hold is tested at two moments. If it ends at 09:00, it is now 08:00 and the next event is
  // at 10:00, the hold is mentioned because it is in force now, but without saying that the event
  // will be held.
  if (schedule::heldAt(hold, now) || schedule::heldAt(hold, send->at)) {
    out << "  the bells are " << shown(schedule::describeHold(*hold, now, setting.zone))
        << (schedule::heldAt(hold, send->at) ? ": it will be held\n" : "\n");
  }
  // The pause is tested only at the moment of the send, so one that ends before it is not
  // mentioned. A pause with a problem comes first because it counts as a pause as well, and the
  // reader should learn the problem and not an end time.
  if (const auto pause = schedule::readPause(schedule::pauseFilePath(options.file));
      schedule::pausedAt(pause, send->at)) {
    if (!pause->problem.empty())
      out << "  " << shown(pause->problem) << ", which counts as a pause: it will be held\n";
    else
      out << "  the schedule is paused"
          << (pause->until ? " until " + fleet::utcTimestamp(*pause->until) : std::string()) << ": it will be held\n";
  }
  return ExitStatus::Success;
}

ExitStatus pause(const Setting& setting, const Options& options, const CLI::App& command, std::ostream& out,
                 std::ostream& err) {
  schedule::Pause pause;
  pause.since = nowOf(setting.clock);
  // Without --for, until stays empty, and the pause lasts until resumed. The end is counted from
  // since, the same reading of the clock, so the two differ by exactly the duration asked for.
  if (command.count("--for") > 0) {
    try {
      pause.until = pause.since + durationOption("--for", options.forText);
    } catch (const CLI::ValidationError& error) {
      err << error.what() << '\n';
      return ExitStatus::Usage;
    }
  }
  pause.user = setting.context.user ? setting.context.user() : "";
  std::error_code error;
  // Refuses a mistyped path, which would otherwise report a pause for a schedule that is not
  // there. The error_code overload makes a failed lookup answer false instead of throwing. The
  // file is not parsed, so a schedule with faults in it can still be paused.
  if (!std::filesystem::is_regular_file(base::pathFromUtf8(options.file), error)) {
    err << "pacmd schedule pause: no schedule " << shown(options.file) << '\n';
    return ExitStatus::Usage;
  }
  try {
    schedule::writePause(schedule::pauseFilePath(options.file), pause);
  } catch (const schedule::PauseError& failure) {
    err << "pacmd schedule pause: " << shown(failure.what()) << '\n';
    return ExitStatus::OutputLost;
  }
  out << "Paused " << shown(options.file)
      << (pause.until ? " until " + fleet::utcTimestamp(*pause.until) : std::string(" until resumed"))
      << ": its events are held, not sent\n";
  return ExitStatus::Success;
}

ExitStatus resume(const Options& options, std::ostream& out, std::ostream& err) {
  try {
    // Whether the schedule file exists is not asked, unlike in pause, so a pause can be lifted
    // after the file itself has gone. Finding no pause to remove is a success too, which makes a
    // repeated resume harmless to a script.
    const bool was = schedule::removePause(schedule::pauseFilePath(options.file));
    out << (was ? "Resumed " : "Not paused: ") << shown(options.file) << '\n';
  } catch (const schedule::PauseError& failure) {
    err << "pacmd schedule resume: " << shown(failure.what()) << '\n';
    return ExitStatus::OutputLost;
  }
  return ExitStatus::Success;
}

// The event a report is about: "2026-05-04 08:00 Lunch (2 of 3)".
std::string reportHeading(const schedule::EventReport& report, const schedule::TimeZone& zone) {
  std::string line = schedule::formatDate(schedule::localDate(report.due, zone)) + " " +
                     localClock(report.due, zone) + " " + report.event;
  if (report.repeats > 1) line += " (" + std::to_string(report.repeat) + " of " + std::to_string(report.repeats) + ")";
  return line;
}

std::string reportLine(const schedule::EventReport& report, const schedule::TimeZone& zone) {
  std::string line = reportHeading(report, zone);
  // For any other outcome the report's message says it all. Lateness is added only to events that
  // were sent, and only when it is above zero. The line is returned unescaped, and the caller
  // escapes it whole.
  if (report.outcome != schedule::EventReport::Outcome::Sent) return line + ": " + report.message;
  line += ": " + schedule::describeSent(report);
  if (report.late > std::chrono::seconds(0)) line += " (" + fleet::formatDuration(report.late) + " late)";
  return line;
}

// The service's settings from the options (and where the record's place came from), or why they
// cannot be (said on err).
std::optional<schedule::ServiceSettings> serviceSettings(const Setting& setting,
                                                         const Options& options,
                                                         const CLI::App& command,
                                                         std::string& recordFrom,
                                                         std::ostream& err) {
  schedule::ServiceSettings settings;
  settings.schedulePath = options.file;
  settings.context = setting.files;
  settings.holdPath = schedule::holdFilePath(setting.context.environment).value_or("");
  RunOptionValues values;
  try {
    // Each option that was not given leaves its setting alone, so the service's own default
    // stands. All the checks of typed values sit in this one try, so that the first refusal is
    // printed and ends the command before anything has started.
    if (command.count("--grace") > 0) settings.grace = durationOption("--grace", options.graceText);
    values = readRunOptionValues(command, options.run);
  } catch (const CLI::ValidationError& error) {
    err << error.what() << '\n';
    return std::nullopt;
  }
  if (values.timeoutSeconds)
    fleet::setTimeLimits(settings.fleet.http, std::chrono::seconds(*values.timeoutSeconds));
  settings.fleet.parallel =
      fleet::chooseParallel(values.parallel ? std::optional<std::size_t>(*values.parallel)
                                            : std::nullopt)
          .parallel;
  settings.fleet.connector = setting.context.connector;
  // The --log text is passed on only when the option was typed; otherwise the place is chosen from
  // the environment. recordFrom receives where the choice came from, and later messages about the
  // record begin with it, to point at the setting to change.
  const auto record = schedule::recordPlace(
      command.count("--log") > 0 ? std::optional<std::string>(options.logFile) : std::nullopt,
      setting.context.environment);
  if (!record) {
    err << "pacmd schedule run: no place for the record (HOME is not set): give --log FILE\n";
    return std::nullopt;
  }
  settings.recordPath = record->path;
  recordFrom = record->from;
  // What the runner handled, kept in the user's state folder beside the record's default place.
  if (const auto stateFolder = base::userStateFolder(setting.context.environment))
    settings.statePath =
        base::utf8FromPath(schedule::runnerStatePath(*stateFolder, schedule::realSchedulePath(options.file)));
  settings.source.user = setting.context.user ? setting.context.user() : "";
  settings.source.machine = setting.context.machine ? setting.context.machine() : "";
  // With a clock of a test's own, that test's clock stands for the file's watch.
  settings.watchFile = !setting.context.clock;
  return settings;
}

// What a running schedule says: a line per event on out, the rest on err.
schedule::ServiceReports serviceReports(const Setting& setting, const std::string& file,
                                        const std::string& record,
                                        const std::string& recordFrom, bool& recordLost,
                                        std::ostream& out, std::ostream& err) {
  // The callbacks keep references to out, err, setting and recordLost, all of which have to
  // outlive the service's run; the file and record names are copied in. Lines about events end
  // with std::endl, whose flush lets someone reading through a pipe or a log see each event as it
  // happens.
  schedule::ServiceReports reports;
  reports.event = [&out, &setting](const schedule::EventReport& report) {
    out << shown(reportLine(report, setting.zone)) << std::endl;
  };
  reports.notified = [&err, &setting](const schedule::EventReport& report, const std::string& outcome) {
    err << shown(reportHeading(report, setting.zone)) << ": " << shown(outcome) << std::endl;
  };
  reports.reloaded = [&err, file](std::size_t events) {
    err << "pacmd schedule: read " << shown(file) << " again: " << events
        << (events == 1 ? " event" : " events") << '\n';
  };
  reports.refused = [&err, file](const std::vector<std::string>& errors) {
    for (const std::string& line : errors) err << shown(line) << '\n';
    err << "pacmd schedule: the new version of " << shown(file)
        << " has errors; the one read before goes on\n";
  };
  reports.recordFailed = [&err, &recordLost, record, recordFrom](const std::string& reason) {
    // Only notes the loss. The caller reads this flag after the service has returned and turns it
    // into the exit status.
    recordLost = true;
    err << recordFrom << ": could not write to " << shown(record) << ": " << shown(reason)
        << "; stopping once the events under way have ended\n";
  };
  reports.stateFailed = [&err](const std::string& reason) {
    err << "pacmd schedule: " << shown(reason)
        << "; going on (a restart knows what the record holds)\n";
  };
  reports.watchFailed = [&err, file](const std::string& reason) {
    err << "pacmd schedule: " << shown(reason) << ": a change of " << shown(file)
        << " is read at the next event, or on SIGHUP\n";
  };
  return reports;
}

ExitStatus run(const Setting& given, const Options& options, const CLI::App& command,
               std::ostream& out, std::ostream& err) {
  // The zone is the file's as it starts (a new version naming another is refused).
  auto zoned = loadZoned(given, options.file, err);
  if (!zoned) return ExitStatus::Usage;
  const Setting setting = zoned->in(given);
  std::string recordFrom;
  std::optional<schedule::ServiceSettings> settings =
      serviceSettings(setting, options, command, recordFrom, err);
  if (!settings) return ExitStatus::Usage;
  // Without a stop signal from the context the command makes its own. The pointer is declared
  // before the service and so is destroyed after it, which keeps the signal alive for as long as
  // the service exists.
  const std::shared_ptr<net::StopSignal> stop =
      setting.context.stop ? setting.context.stop : std::make_shared<net::StopSignal>();
  const ScheduleSeams* seams = setting.context.schedule;
  // The settings are moved away here, which is why the lines below ask the service for its record
  // path and do not read settings again.
  schedule::ScheduleService service(std::move(*settings), setting.clock, setting.zone, *stop,
                                    seams ? seams->sender : schedule::Sender{});
  if (!service.errors().empty()) {
    // Called for the fault lines it prints; the schedule it returns is dropped, because the
    // service has refused the file on its own reading of it.
    load(setting, options.file, err);
    return ExitStatus::Usage;
  }
  // One runner per schedule: a second one says who runs it and ends, sending nothing.
  try {
    service.takeLock();
  } catch (const schedule::ScheduleHeld& held) {
    err << "pacmd schedule: " << shown(held.what()) << '\n';
    // A status of its own, so that a caller can tell a schedule already being run from a lock that
    // could not be taken, which ends as OutputLost.
    return ExitStatus::Held;
  } catch (const std::system_error& failure) {
    err << "pacmd schedule: " << shown(failure.what()) << '\n';
    return ExitStatus::OutputLost;
  }
  // The callback refers to the service, so the watch must end first. Declared after the service,
  // this handle is destroyed before it, and the order of the two declarations has to stay. It also
  // comes after the lock, so a second runner never starts a watch.
  const std::shared_ptr<void> signals =
      seams && seams->watchSignals ? seams->watchSignals([&service] { service.reload(); }) : nullptr;
  err << "pacmd schedule: running " << shown(options.file) << " (" << service.events()
      << (service.events() == 1 ? " event" : " events") << ", time zone: "
      << shown(zoned->zone.said) << "); record: " << shown(service.recordPath()) << '\n';
  sayHold(setting, "pacmd schedule: the bells are ", ": events are recorded as held, not sent", err);
  bool recordLost = false;
  try {
    service.run(serviceReports(setting, options.file, service.recordPath(), recordFrom, recordLost,
                               out, err));
  } catch (const base::AppendFileError& error) {
    // An operating fault, not a fault of the options: the service's restarts try again.
    err << recordFrom << ": cannot append to " << shown(service.recordPath()) << ": "
        << shown(error.what()) << '\n';
    return ExitStatus::OutputLost;
  }
  err << "pacmd schedule: stopped\n";
  // Being stopped is the ordinary end of a run, so this returns Interrupted and not Success. If a
  // write to the record failed on the way, that takes precedence, because the record is then
  // incomplete.
  return recordLost ? ExitStatus::OutputLost : ExitStatus::Interrupted;
}

// The longest reason a hold keeps.
constexpr std::size_t kMaxHoldReason = 200;

// pacmd schedule hold: every schedule on the machine held, until released or --for is over.
ExitStatus holdAll(const Setting& setting, const Options& options, const CLI::App& command,
                std::ostream& out, std::ostream& err) {
  const auto path = schedule::holdFilePath(setting.context.environment);
  if (!path) {
    err << "pacmd schedule hold: the system names no folder for the machine's settings\n";
    return ExitStatus::Usage;
  }
  schedule::Hold hold;
  hold.since = nowOf(setting.clock);
  if (command.count("--for") > 0) {
    try {
      hold.until = hold.since + durationOption("--for", options.forText);
    } catch (const CLI::ValidationError& error) {
      err << error.what() << '\n';
      return ExitStatus::Usage;
    }
  }
  hold.reason = schedule::kLockdownReason;
  if (command.count("--reason") > 0) {
    // The limit counts bytes, not characters: 200 bytes hold 200 ASCII letters but only 100
    // letters that take two bytes each in UTF-8. Line breaks are refused to keep the reason on a
    // single line. The default reason set above does not pass through this test.
    if (options.reason.empty() || options.reason.size() > kMaxHoldReason ||
        options.reason.find_first_of("\r\n") != std::string::npos) {
      err << "--reason: expected a line of 1 to " << kMaxHoldReason << " bytes\n";
      return ExitStatus::Usage;
    }
    hold.reason = options.reason;
  }
  hold.user = setting.context.user ? setting.context.user() : "";
  hold.machine = setting.context.machine ? setting.context.machine() : "";
  // The process recorded is this command, which ends soon after writing the hold; it is not a
  // running schedule.
  hold.pid = base::processId();
  try {
    schedule::writeHold(*path, hold);
  } catch (const schedule::HoldError& failure) {
    err << "pacmd schedule hold: cannot hold the bells: " << shown(failure.what()) << '\n';
    return ExitStatus::OutputLost;
  }
  // The hold is described as of its own start, so the text matches what was just written. No
  // schedule file is read here, so the times are in the system's zone, or the test's.
  out << "Bells " << shown(schedule::describeHold(hold, hold.since, setting.zone))
      << ": every schedule on this machine records its events as held, not sent\n";
  return ExitStatus::Success;
}

// pacmd schedule release: the hold lifted, whoever set it.
ExitStatus releaseAll(const Setting& setting, std::ostream& out, std::ostream& err) {
  const auto path = schedule::holdFilePath(setting.context.environment);
  if (!path) {
    err << "pacmd schedule release: the system names no folder for the machine's settings\n";
    return ExitStatus::Usage;
  }
  const sys_seconds now = nowOf(setting.clock);
  // Read before the removal, since afterwards there is nothing left to describe in the message.
  const auto was = schedule::readHold(*path);
  try {
    if (!schedule::removeHold(*path)) {
      out << "Not held\n";
      return ExitStatus::Success;
    }
  } catch (const schedule::HoldError& failure) {
    err << "pacmd schedule release: cannot release the bells: " << shown(failure.what()) << '\n';
    return ExitStatus::OutputLost;
  }
  // A hold whose time is over can still have its file. It is removed like any other, and only the
  // message differs, because describing it as a hold in force would mislead.
  if (schedule::heldAt(was, now))
    out << "Released the bells, " << shown(schedule::describeHold(*was, now, setting.zone)) << '\n';
  else
    out << "Released the bells, whose hold had ended\n";
  return ExitStatus::Success;
}

// pacmd schedule check: every fault of the file, or what it holds.
ExitStatus check(const Setting& setting, const Options& options, std::ostream& out,
                 std::ostream& err) {
  auto zoned = loadZoned(setting, options.file, err);
  if (!zoned) return ExitStatus::Usage;
  const schedule::LoadedSchedule* loaded = &zoned->loaded;
  const auto count = [](std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + ' ' + (n == 1 ? one : many);
  };
  const auto& events = loaded->schedule.events;
  // Checks are stored among the events but counted apart: twelve entries of which two are checks
  // are reported as "10 events, 2 checks".
  const auto checks = static_cast<std::size_t>(
      std::count_if(events.begin(), events.end(), [](const auto& event) { return event.isCheck(); }));
  out << shown(options.file) << ": " << count(events.size() - checks, "event", "events");
  // Checks and a program to tell are named only where the file has them.
  if (checks > 0) out << ", " << count(checks, "check", "checks");
  out << ", " << count(loaded->schedule.holidays.size(), "holiday", "holidays") << ", "
      << count(loaded->schedule.days.size(), "day with a plan of its own",
               "days with a plan of their own");
  if (loaded->schedule.notify)
    out << ", notify " << shown(loaded->schedule.notify->command.front());
  out << ": no errors\n";
  // Sends that a change of the clocks makes meet at one moment, to the same devices: not a
  // fault, but said, as show says them on their day.
  const Setting zonedSetting = zoned->in(setting);
  for (const schedule::PlannedSend& send :
       schedule::clockMeetings(loaded->schedule, nowOf(zonedSetting.clock), zonedSetting.zone)) {
    out << "  " << schedule::formatDate(schedule::localDate(send.at, zonedSetting.zone)) << ' '
        << localClock(send.at, zonedSetting.zone) << ' ' << shown(eventLabel(send)) << ": "
        << shown(send.note) << '\n';
  }
  return ExitStatus::Success;
}

// The subcommands as declared, each reading into options.
struct Commands {
  // The pointers belong to the CLI::App they were declared on and are valid only while it exists.
  CLI::App* check;
  CLI::App* show;
  CLI::App* next;
  CLI::App* run;
  CLI::App* pause;
  CLI::App* resume;
  CLI::App* hold;
  CLI::App* release;
};

Commands declareCommands(CLI::App& app, Options& options) {
  // Means exactly one subcommand, neither none nor two. The dispatch in runSchedule and the shared
  // fields of Options both depend on it.
  app.require_subcommand(1);
  // Each option is bound to a field of options by reference and written during the parse, so
  // options must stay in place until the parse is over. pause and resume use this helper directly:
  // they need only the path of the file, not the groups or messages.
  auto withFile = [&](const char* name, const char* about) {
    CLI::App* command = app.add_subcommand(name, about);
    command->add_option("file", options.file, "the schedule (TOML)")->type_name("FILE")->required();
    return command;
  };
  // The groups and messages the events name: the user's, or with --system the machine's.
  auto withGroups = [&](const char* name, const char* about) {
    CLI::App* command = withFile(name, about);
    command->add_flag("--system", options.system,
                      "the machine's groups and saved messages (the schedule service's), not your own");
    return command;
  };
  Commands commands{};
  commands.check = withGroups("check", "finds every fault in FILE");
  commands.show = withGroups("show", "what will be sent, when and why");
  commands.show->add_option("--date", options.date, "this day (default: today)")->type_name("YYYY-MM-DD");
  commands.show->add_flag("--week", options.week, "seven days from --date or today");
  commands.show->add_option("--from", options.from, "from this day ...")->type_name("YYYY-MM-DD");
  commands.show->add_option("--to", options.to, "... to this day")->type_name("YYYY-MM-DD");
  commands.show->add_flag("--json", options.json, "one JSON array of days");
  commands.next = withGroups("next", "the next event and how long until it");
  commands.run = withGroups("run", "sends each event on time until stopped");
  commands.run->add_option("--log", options.logFile, "the record (default $PACMD_LOG, else the per-user place)")->type_name("FILE");
  commands.run->add_option("--grace", options.graceText, "an event found later than this is missed (default 2m)")->type_name("DURATION");
  declareRunOptions(*commands.run, options.run);
  commands.pause = withFile("pause", "holds the running schedule");
  commands.pause->add_option("--for", options.forText, "until this much later (default: until resumed)")->type_name("DURATION");
  commands.resume = withFile("resume", "ends a pause");
  commands.hold = app.add_subcommand("hold", "holds every schedule on this machine");
  commands.hold->add_option("--for", options.forText, "until this much later (default: until released)")->type_name("DURATION");
  commands.hold->add_option("--reason", options.reason, "what holds them (default: a lockdown)")->type_name("TEXT");
  commands.release = app.add_subcommand("release", "ends the hold of every schedule");
  return commands;
}

}  // namespace

ExitStatus runSchedule(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                       const PacmdContext& context) {
  // Answered before the parse, which would demand a subcommand.
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    out << kScheduleUsage;
    return ExitStatus::Success;
  }
  CLI::App app("", "pacmd schedule");
  Options options;
  const Commands commands = declareCommands(app, options);
  try {
    cli::parseInOrder(app, args);
  } catch (const CLI::CallForHelp&) {
    out << kScheduleUsage;
    return ExitStatus::Success;
  } catch (const CLI::ParseError& error) {
    err << error.what() << '\n' << kScheduleUsage;
    return ExitStatus::Usage;
  }
  // Lives in this frame because the Setting below may refer to it until the subcommand has
  // returned.
  schedule::SystemTimeZone systemZone;
  const ScheduleSeams* seams = context.schedule;
  // The messages folder is derived from the groups folder below, so this one choice moves both
  // between the user's and the machine's.
  const auto groups = options.system ? fleet::machineGroupsFolder(context.environment)
                                     : fleet::groupsFolder(context.environment);
  const Setting setting{context,
                        {groups, fleet::messagesFolder(groups), {}},
                        context.clock ? *context.clock : *fleet::systemClock(),
                        seams && seams->zone ? *seams->zone : systemZone,
                        seams ? seams->zone : nullptr};
  if (commands.check->parsed()) return check(setting, options, out, err);
  if (commands.show->parsed()) return show(setting, options, *commands.show, out, err);
  if (commands.next->parsed()) return next(setting, options, out, err);
  if (commands.run->parsed()) return run(setting, options, *commands.run, out, err);
  if (commands.pause->parsed()) return pause(setting, options, *commands.pause, out, err);
  if (commands.hold->parsed()) return holdAll(setting, options, *commands.hold, out, err);
  if (commands.release->parsed()) return releaseAll(setting, out, err);
  // With exactly one subcommand parsed, resume is what remains once the others have been ruled
  // out. A new subcommand needs its own test above this line, or it would resume a schedule.
  return resume(options, out, err);
}

}  // namespace pa::pacmd
