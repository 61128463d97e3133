/*
 * Lists the commands kept in the record, or shows one of them with its devices. Arguments are
 * parsed into HistoryOptions, chooseRecord settles which record is read, and the options become a
 * query for fleet::readHistory. Without an ID the entries found are printed as lines or as a JSON
 * array; with one, showCommand picks a round and writeFailed may then write a hosts file from it.
 * Results go to out, while errors and the count of damaged lines go to err, so JSON on out can be
 * parsed as it stands.
 */
#include "pacmd/HistoryCommand.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>

#include "base/SystemPlatform.h"
#include "cli/CommandLine.h"
#include "fleet/record/CommandHistory.h"
#include "fleet/record/RecordFiles.h"
#include "fleet/record/RecordPlace.h"
#include "fleet/run/FailedDevices.h"
#include "pacmd/PacmdApp.h"
#include "text/AsciiText.h"
#include "text/DisplayText.h"

namespace pa::pacmd {
namespace {

// Printed on out when help is asked for, and on err below the message when the arguments are
// wrong.
constexpr const char* kHistoryUsage =
    "Usage: pacmd history [--since WHEN] [--group NAME] [--schedule FILE] [--limit N] [--json]\n"
    "       pacmd history ID [--round N] [--failed FILE] [--json]\n"
    "\n"
    "The recent commands of the record, newest first: when, who, what, where, and how many\n"
    "devices took it, refused it, failed or may have taken it; a repeated command has a line per\n"
    "round. With an ID (the second column), that command's devices and their outcomes; --failed\n"
    "FILE writes those that did not take it as a hosts file, as pacmd --failed does.\n"
    "WHEN: a time back from now (90m, 12h, 7d) or a local date and time (2026-12-18,\n"
    "2026-12-18T08:00). The record is --log FILE (or --record FILE), else $PACMD_LOG, else the\n"
    "user's own (pacmd/commands.jsonl in the state folder), with the files set aside from it.\n";

// The longest text a line of the list shows of a command's text.
constexpr std::size_t kShownText = 40;
// The most --limit lists.
constexpr int kMostListed = 100000;
// The longest --since back from now: ten years.
constexpr long long kMostSinceSeconds = 3660LL * 24 * 3600;

// The values the parser fills in. An empty string means the option has no value, and round 0 means
// no round was asked for, which cannot clash with a real one because --round starts at 1.
struct HistoryOptions {
  std::string id;
  bool json = false;
  std::string since, group, schedule, record, failedFile;
  int limit = 50;
  int round = 0;
};


// WHEN as seconds since 1970: a time back from now ("90m", "12h", "7d") or a local date, with a
// time of day or without ("2026-12-18", "2026-12-18T08:00"). Nothing for anything else.
std::optional<std::int64_t> sinceSeconds(const std::string& when, std::int64_t now) {
  // The last character decides the form: s, m, h or d makes it a time back, anything else is tried
  // as a date. The empty test has to come first, as back() must not be called on an empty string.
  if (!when.empty() && std::string("smhd").find(when.back()) != std::string::npos) {
    const std::string number = when.substr(0, when.size() - 1);
    // Nine digits at most keep std::stoll from throwing and the product within range: 999999999
    // days is about 8.6e13 seconds, well inside a long long. An empty number, from "d" alone,
    // would make std::stoll throw.
    if (number.empty() || number.size() > 9 ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    // "90m" is 90 * 60 = 5400 seconds back, and "7d" is 7 * 86400 = 604800.
    const long long unit = when.back() == 's' ? 1 : when.back() == 'm' ? 60 : when.back() == 'h' ? 3600 : 86400;
    const long long back = std::stoll(number) * unit;
    // The limit itself still passes: "3660d" is taken, "3661d" is not.
    if (back > kMostSinceSeconds) return std::nullopt;
    return now - back;
  }
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  // Catches a character left over after the last number. "2026-12-1x" has the right length, but
  // the x lands in extra, sscanf returns 4 instead of 3, and the text is refused.
  char extra = 0;
  const bool dateOnly = when.size() == 10 && std::sscanf(when.c_str(), "%4d-%2d-%2d%c", &year, &month,
                                                         &day, &extra) == 3;
  // %*c steps over the T or the blank without being counted, so a full date and time gives exactly
  // five fields. The length of 16 is ten for the date, one for the separator and five for the
  // time.
  const bool withTime = when.size() == 16 && (when[10] == 'T' || when[10] == ' ') &&
                        std::sscanf(when.c_str(), "%4d-%2d-%2d%*c%2d:%2d%c", &year, &month, &day,
                                    &hour, &minute, &extra) == 5;
  if (!dateOnly && !withTime) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // mktime would quietly carry a day the calendar lacks into the next month, turning 2026-02-30
  // into 2 March, so such a date has to be refused before it gets there.
  if (!date.ok() || hour > 23 || minute > 59) return std::nullopt;
  std::tm local{};
  // std::tm counts years from 1900 and months from 0: 2026-12-18 becomes 126, 11 and 18.
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_isdst = -1;  // as the zone has it that day
  const std::time_t at = std::mktime(&local);
  if (at == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(at);
}

// A record's UTC time as the local "2026-12-18 09:10:02".
std::string localTime(const std::string& utc) {
  // A time that cannot be read, or that has no local form, is shown as the record has it, with
  // control characters escaped, so the line is still printed.
  const std::optional<long long> seconds = fleet::recordSeconds(utc);
  if (!seconds) return text::escapeLineText(utc);
  const std::optional<std::tm> local = base::localCalendarTime(static_cast<std::time_t>(*seconds));
  if (!local) return text::escapeLineText(utc);
  // With a year of four digits the text is 19 characters long, and the ending null fits too.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &*local);
  return text;
}

// text on one line, cut to at most `most` characters (whole UTF-8 characters) with "...".
std::string shortened(std::string text, std::size_t most) {
  // Line breaks become blanks before the escaping below, which would otherwise meet them as
  // control characters. One byte replaces one byte, so the character count is not affected.
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::size_t characters = 0, at = 0;
  for (; at < text.size(); ++at) {
    // Bytes whose top two bits are 10 continue a UTF-8 character and are not counted. The loop
    // stops at the first byte of the character that is one too many, so the cut cannot split a
    // character: "aéb" with most 2 stops at byte 3 and gives "aé...".
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && ++characters > most) break;
  }
  // at reaches the end only if the text fitted whole. The dots come on top of most, and escaping
  // comes last so that the cut cannot fall inside an escape sequence; the result can therefore be
  // longer than most.
  if (at < text.size()) text = text.substr(0, at) + "...";
  return text::escapeLineText(text);
}

// Says what was sent: the values of a settings command, else the name of a stored message, else
// the start of the spoken text. Both the list lines and the heading that writeFailed puts in the
// hosts file use it.
std::string what(const fleet::HistoryEntry& entry) {
  if (entry.command == "settings")
    return "settings: phone " + text::escapeLineText(entry.phone) + ", delay " + std::to_string(entry.delay);
  if (!entry.messageName.empty()) return "speak the message \"" + text::escapeLineText(entry.messageName) + "\"";
  return "speak \"" + shortened(entry.text, kShownText) + "\"";
}

// Takes the most telling target there is: the event with its schedule, then the group, then the
// addresses. The schedule is cut to its file name, without folders. Without event or group, twelve
// devices read as the first address "and 11 more".
std::string where(const fleet::HistoryEntry& entry) {
  if (!entry.event.empty()) {
    const std::string file = base::utf8FromPath(base::pathFromUtf8(entry.schedule).filename());
    return "event \"" + text::escapeLineText(entry.event) + "\" of " + text::escapeLineText(file);
  }
  if (!entry.group.empty()) return "group " + text::escapeLineText(entry.group);
  if (entry.devices() == 1) return text::escapeLineText(entry.firstAddress);
  return text::escapeLineText(entry.firstAddress) + " and " + std::to_string(entry.devices() - 1) + " more";
}

// The share that took the command is given in each case, the other outcomes only when they are not
// zero. With 12 devices, 10 sent, 1 refused and 1 failed this is "took 10 of 12, 1 refused, 1
// failed".
std::string counts(const fleet::HistoryEntry& entry) {
  std::string text = "took " + std::to_string(entry.sent) + " of " + std::to_string(entry.devices());
  const auto add = [&text](std::size_t n, const char* what) {
    if (n > 0) text += ", " + std::to_string(n) + " " + what;
  };
  add(entry.refused, "refused");
  add(entry.failed, "failed");
  add(entry.mayHaveTaken, "may have taken it");
  add(entry.notSent, "not sent");
  add(entry.interrupted, "interrupted");
  return text;
}

// One line of the list: when, id, who, what, where, round, counts.
std::string entryLine(const fleet::HistoryEntry& entry) {
  std::string line = localTime(entry.started) + "  " + (entry.id.empty() ? std::string("-") : entry.id);
  line += "  " + text::escapeLineText(entry.user) + "@" + text::escapeLineText(entry.machine) + "  " + what(entry) + "  to " +
          where(entry);
  if (entry.round) line += "  round " + std::to_string(*entry.round);
  return line + "  " + counts(entry) + "\n";
}

// Builds the object for one entry, its keys kept in the order they are added here. A settings
// command has phone and delay where the others have text, so a reader should look at command
// first. The list leaves withDevices off and shows the counts alone; showCommand turns it on.
nlohmann::ordered_json entryJson(const fleet::HistoryEntry& entry, bool withDevices) {
  nlohmann::ordered_json json;
  json["id"] = entry.id.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(entry.id);
  json["round"] = entry.round ? nlohmann::ordered_json(*entry.round) : nlohmann::ordered_json();
  json["started"] = entry.started;
  json["user"] = entry.user;
  json["machine"] = entry.machine;
  json["command"] = entry.command;
  if (entry.command == "settings") {
    json["phone"] = entry.phone;
    json["delay"] = entry.delay;
  } else {
    json["text"] = entry.text;
  }
  // Turns an empty string into null, so these keys are present in every object. User, machine and
  // text do not pass through it and stay strings even when empty.
  const auto orNull = [](const std::string& text) {
    return text.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(text);
  };
  json["messageName"] = orNull(entry.messageName);
  json["group"] = orNull(entry.group);
  json["schedule"] = orNull(entry.schedule);
  json["event"] = orNull(entry.event);
  json["devices"] = entry.devices();
  json["sent"] = entry.sent;
  json["refused"] = entry.refused;
  json["failed"] = entry.failed;
  json["mayHaveTaken"] = entry.mayHaveTaken;
  json["notSent"] = entry.notSent;
  json["interrupted"] = entry.interrupted;
  if (withDevices) {
    nlohmann::ordered_json devices = nlohmann::ordered_json::array();
    for (const fleet::HistoryDevice& device : entry.deviceLines) {
      nlohmann::ordered_json line;
      line["started"] = device.started;
      line["name"] = orNull(device.name);
      line["address"] = device.address;
      line["outcome"] = device.outcome;
      line["status"] = device.status ? nlohmann::ordered_json(*device.status) : nlohmann::ordered_json();
      line["message"] = device.message;
      devices.push_back(std::move(line));
    }
    json["deviceLines"] = std::move(devices);
  }
  return json;
}

// Bytes that are not valid UTF-8 are replaced instead of making dump throw, which is its default,
// so one bad text in the record does not cost the whole output.
std::string dumped(const nlohmann::ordered_json& json) {
  return json.dump(2, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace) + '\n';
}

// The record read, and which source named it.
struct RecordChoice {
  std::filesystem::path path;
  std::string source;
};

// The first source with a value wins: the option, then PACMD_LOG, then the default place. A
// PACMD_LOG that is set but empty counts as not set. The source goes along for the error messages;
// it reads "--log" for --record too, since both fill the same option.
std::optional<RecordChoice> chooseRecord(const HistoryOptions& options, const PacmdContext& context) {
  if (!options.record.empty()) return RecordChoice{base::pathFromUtf8(options.record), "--log"};
  const auto fromEnvironment = context.environment ? context.environment("PACMD_LOG") : std::nullopt;
  if (fromEnvironment && !fromEnvironment->empty())
    return RecordChoice{base::pathFromUtf8(*fromEnvironment), "PACMD_LOG"};
  if (const auto place = fleet::defaultRecordPath(context.environment))
    return RecordChoice{*place, "the default record"};
  return std::nullopt;
}

// The devices of entry that did not take it, as pacmd --failed writes them, to options.failedFile;
// a device whose password the record left out is named in a comment, to be put back by hand.
ExitStatus writeFailed(const fleet::HistoryEntry& entry, const RecordChoice& record,
                       const HistoryOptions& options, std::ostream& err) {
  const std::filesystem::path target = base::pathFromUtf8(options.failedFile);
  // The target is compared with each file recordFiles names, not just with the record's own path,
  // and before anything is written: replacing one of them would lose the history it holds.
  for (const std::filesystem::path& file : fleet::recordFiles(record.path)) {
    if (base::sameFile(target, file)) {
      err << "--failed: " << text::escapeLineText(options.failedFile) << " is the record (" << record.source
          << "): the failed devices go to a file of their own\n";
      return ExitStatus::Usage;
    }
  }
  std::vector<fleet::HostEntry> devices;
  std::vector<fleet::DeviceOutcome> outcomes;
  std::string withoutPassword;
  for (const fleet::HistoryDevice& device : entry.deviceLines) {
    // Anything but "sent" counts as not having taken the command, whatever the outcome word is.
    if (device.outcome == "sent") continue;
    // With stars where the password was, the address is no use as a host line. It becomes a "#"
    // line instead, with the name in front if there is one, and is kept out of both lists.
    if (device.address.find("********@") != std::string::npos) {
      withoutPassword += "# the record holds no password: put it back before sending: " +
                         text::escapeLineText(device.name.empty() ? device.address
                                                                  : device.name + " = " + device.address) +
                         "\n";
      continue;
    }
    // Both lists grow together, so the same index means the same device in each when
    // failedDevicesList gets them.
    devices.push_back({device.address, device.name});
    outcomes.push_back(fleet::outcomeOf(device));
  }
  // Becomes, for example, speak the message "Drill", round 2, started TIME, command ID. The time
  // is the record's own here, not turned into local time.
  std::string about = what(entry);
  if (entry.round) about += ", round " + std::to_string(*entry.round);
  about += ", started " + entry.started + ", command " + entry.id;
  try {
    // The file is written even if no device is left to list, so a run in which all took the
    // command still replaces an older list. The lines without a password follow after the rest.
    base::ReplacementFile file(target, /*ownerOnly=*/false);
    file.commit(fleet::failedDevicesList(devices, outcomes, about) + withoutPassword);
  } catch (const base::FileWriteError& error) {
    err << "--failed: cannot write " << text::escapeLineText(options.failedFile) << ": " << error.what() << '\n';
    return ExitStatus::OutputLost;
  }
  return ExitStatus::Success;
}

// pacmd history ID: the command's round (the latest unless --round), its devices and outcomes.
ExitStatus showCommand(const fleet::History& history, const RecordChoice& record,
                       const HistoryOptions& options, std::ostream& out, std::ostream& err) {
  // The query asked for this ID alone, so an empty result means the record does not know it. That
  // is answered as a usage error, unlike an empty list, which is a success.
  if (history.entries.empty()) {
    err << "pacmd history: no command " << text::escapeLineText(options.id) << " in the record "
        << text::escapeLineText(base::utf8FromPath(record.path)) << " (" << record.source << ")\n";
    return ExitStatus::Usage;
  }
  // The entries come newest first: the first is the latest round.
  const fleet::HistoryEntry* entry = &history.entries.front();
  if (options.round > 0) {
    // round is optional in an entry, and one without a value equals no number. A command that was
    // not repeated is therefore not found even by --round 1.
    const auto found = std::find_if(history.entries.begin(), history.entries.end(),
                                    [&](const fleet::HistoryEntry& e) { return e.round == options.round; });
    if (found == history.entries.end()) {
      err << "pacmd history: command " << text::escapeLineText(options.id) << " has no round " << options.round << '\n';
      return ExitStatus::Usage;
    }
    entry = &*found;
  }
  if (options.json) {
    out << dumped(entryJson(*entry, true));
  } else {
    out << entryLine(*entry);
    // Told only when the user did not choose a round, and only in the plain form, since a sentence
    // would spoil the JSON.
    if (history.entries.size() > 1 && options.round == 0) {
      out << history.entries.size() << " rounds in the record; this is the latest (--round N shows another)\n";
    }
    for (const fleet::HistoryDevice& device : entry->deviceLines) {
      const fleet::HostEntry host{device.address, device.name};
      out << text::escapeLineText(host.label()) << ": " << device.outcome;
      // The message is left out for a device that took the command; for the others it tells why.
      if (!device.message.empty() && device.outcome != "sent") out << ": " << text::escapeLineText(device.message);
      out << '\n';
    }
  }
  // Comes after the printing, so the devices are shown even if the file cannot be written. The
  // exit status is then that of the writing.
  if (!options.failedFile.empty()) return writeFailed(*entry, record, options, err);
  return ExitStatus::Success;
}

}  // namespace

// Parses and checks the arguments first, then chooses and reads the record, and prints last, so a
// wrong argument is reported before any file is opened.
ExitStatus runHistory(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                      const PacmdContext& context) {
  CLI::App app("", "pacmd history");
  HistoryOptions options;
  app.add_option("id", options.id, "a command's id")->type_name("ID");
  app.add_flag("--json", options.json, "one JSON array of commands (with an ID, one object)");
  app.add_option("--since", options.since, "only commands started since then")->type_name("WHEN");
  app.add_option("--group", options.group, "only commands to this group")->type_name("NAME");
  app.add_option("--schedule", options.schedule, "only the events of this schedule")->type_name("FILE");
  cli::addWholeNumber(app, "--limit", options.limit, "list at most N commands (default 50)", 1, kMostListed);
  cli::addWholeNumber(app, "--round", options.round, "with an ID: this round (default: the latest)", 1,
                      1000000);
  app.add_option("--failed", options.failedFile,
                 "with an ID: write the devices that did not take it to FILE, as a hosts file")
      ->type_name("FILE");
  app.add_option("--log,--record", options.record, "the record to read")->type_name("FILE");
  std::optional<std::int64_t> since;
  try {
    cli::parseInOrder(app, args);
    // app.count tells whether an option was given. The values cannot: limit holds 50 either way.
    // Throwing a ValidationError sends these conflicts through the same handler as the parser's
    // own errors.
    if (options.id.empty()) {
      for (const char* option : {"--round", "--failed"})
        if (app.count(option) > 0) throw CLI::ValidationError(option, "only with an ID");
    } else {
      for (const char* option : {"--since", "--group", "--schedule", "--limit"})
        if (app.count(option) > 0) throw CLI::ValidationError(option, "not with an ID");
    }
    if (app.count("--since") > 0) {
      const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
      since = sinceSeconds(options.since, now);
      if (!since)
        throw CLI::ValidationError("--since", "expected a time back (90m, 12h, 7d) or a date "
                                              "(2026-12-18, 2026-12-18T08:00), not \"" +
                                                  text::escapeLineText(options.since) + "\"");
    }
  } catch (const CLI::CallForHelp&) {
    // CallForHelp is itself a ParseError, so it has to be caught first; otherwise asking for help
    // would end as a usage error on err.
    out << kHistoryUsage;
    return ExitStatus::Success;
  } catch (const CLI::ParseError& error) {
    err << error.what() << '\n' << kHistoryUsage;
    return ExitStatus::Usage;
  }
  const std::optional<RecordChoice> record = chooseRecord(options, context);
  if (!record) {
    err << "pacmd history: no record to read (HOME is not set): give --log FILE\n";
    return ExitStatus::Usage;
  }
  fleet::HistoryQuery query;
  // With an ID there is no limit, as showCommand needs all its rounds: it searches them for
  // --round and tells how many there are.
  query.limit = options.id.empty() ? static_cast<std::size_t>(options.limit) : SIZE_MAX;
  query.since = since;
  // A filter is set only when it has a value, so an empty one does not narrow the search. With an
  // ID, the checks above have already refused the group and schedule options.
  if (!options.group.empty()) query.group = options.group;
  if (!options.schedule.empty()) query.schedule = options.schedule;
  if (!options.id.empty()) query.id = options.id;
  fleet::History history;
  try {
    history = fleet::readHistory(record->path, query);
  } catch (const fleet::HistoryError& error) {
    err << "pacmd history: " << text::escapeLineText(error.what()) << " (" << record->source << ")\n";
    return ExitStatus::Failed;
  }
  // Damaged lines do not end the command or change its exit status; what could be read is still
  // shown.
  if (history.damaged > 0) {
    err << history.damaged << (history.damaged == 1 ? " damaged line" : " damaged lines")
        << " skipped\n";
  }
  if (!options.id.empty()) return showCommand(history, *record, options, out, err);
  // JSON is tried before the empty case, so an empty result is the array [] and not the sentence
  // meant for people.
  if (options.json) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const fleet::HistoryEntry& entry : history.entries) array.push_back(entryJson(entry, false));
    out << dumped(array);
  } else if (history.entries.empty()) {
    out << "No commands in the record " << text::escapeLineText(base::utf8FromPath(record->path)) << '\n';
  } else {
    for (const fleet::HistoryEntry& entry : history.entries) out << entryLine(entry);
  }
  return ExitStatus::Success;
}

}  // namespace pa::pacmd
