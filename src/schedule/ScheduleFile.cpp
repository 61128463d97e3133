/*
 * Turns the TOML text of a schedule into events, checks, holidays, day rules, a time zone and a
 * notify setting, together with a list of faults placed by line and column. readScheduleFile loads
 * the bytes and hands them to parseSchedule, which guards the nesting depth, parses, and passes
 * the root table to a Reader. The Reader first takes in each table by itself, then runs the checks
 * that need the whole file: order, names that refer to others, and clashes in one minute. Its
 * devices_ runs parallel to the schedule's events, so both must grow and be reordered together.
 * The free functions at the end turn a fault or a choice of devices into text, or read the chosen
 * devices afresh.
 */
#include "schedule/ScheduleFile.h"

#include <toml++/toml.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "base/SystemPlatform.h"
#include "fleet/devices/Groups.h"
#include "fleet/devices/SameDevice.h"
#include "fleet/messages/MessageCommands.h"
#include "fleet/messages/Messages.h"
#include "fleet/messages/TextRefusal.h"
#include "fleet/run/Duration.h"
#include "schedule/Calendar.h"
#include "schedule/TimeZone.h"
#include "schedule/TomlGuard.h"

namespace pa::schedule {
namespace {

using std::chrono::minutes;

// Also bounds checkSameMinute, which expands each time of an event into one entry per repeat.
constexpr int kMaxRepeat = 100;

// Takes where the region begins, so a fault on a long list or table points at its first character.
Position positionOf(const toml::source_region& region) {
  return {static_cast<int>(region.begin.line), static_cast<int>(region.begin.column)};
}

// The phrases carry their own article because callers put them straight after "not", as in
// "expected a text in quotes, not a whole number".
std::string typeName(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string: return "a text";
    case toml::node_type::integer: return "a whole number";
    case toml::node_type::floating_point: return "a number with a fraction";
    case toml::node_type::boolean: return "true or false";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date and time";
    case toml::node_type::array: return "a list";
    case toml::node_type::table: return "a table";
    default: return "nothing";
  }
}

// Reads one file's tables, collecting every fault rather than stopping at the first.
class Reader {
 public:
  // Keeps only a reference, so the context must outlive the Reader. One Reader serves one read,
  // since read moves its result out.
  explicit Reader(const ScheduleContext& context) : context_(context) {}

  // The loop over the keys only collects. Checks across tables wait until it ends, because a
  // holiday may be read before the event that its "only" names.
  LoadedSchedule read(const toml::table& root) {
    for (auto&& [key, node] : root) {
      const std::string name(key.str());
      if (name == "event" || name == "check" || name == "holiday" || name == "day") {
        // Both [event] and event = "x" end up here as faults. toml++ does not count an empty list
        // as an array of tables, so event = [] is refused as well.
        const toml::array* list = node.as_array();
        if (!list || !list->is_array_of_tables()) {
          fail(node, "\"" + name + "\" is to be a table of its own: write [[" + name + "]]");
          continue;
        }
        for (const toml::node& item : *list) {
          const toml::table& table = *item.as_table();
          // Events and checks share one reader and one list; the flag decides which keys are
          // allowed and whether a command is read.
          if (name == "event" || name == "check") readEvent(table, name == "check");
          else if (name == "holiday") readHoliday(table);
          else readDay(table);
        }
      } else if (name == "notify") {
        readNotify(node);
      } else if (name == "timezone") {
        // A value that is not a string gives no zone here and gets the same message as a name
        // isZoneName refuses; in both cases the schedule keeps its former timezone.
        const auto zone = node.value<std::string>();
        if (!zone || !isZoneName(*zone)) {
          fail(node, "timezone: expected the name of a time zone such as \"Europe/Berlin\"");
        } else {
          loaded_.schedule.timezone = *zone;
          loaded_.schedule.timezoneAt = positionOf(node.source());
        }
      } else {
        // Points at the key rather than its value, since the key is what has to change.
        fail(key.source(), "unknown key \"" + name + "\" (expected [[event]], [[check]], [[holiday]], [[day]], [notify] or timezone)");
      }
    }
    // Must come before the two checks: they name the earlier event as "the other one" and cite its
    // line, which holds only once the events stand in file order.
    inFileOrder();
    checkNames();
    checkSameMinute();
    // Faults were found table by table and then check by check, so they are sorted by place for
    // the reader. The stable sort keeps faults at one place in the order they were found.
    std::stable_sort(loaded_.errors.begin(), loaded_.errors.end(),
                     [](const FileError& a, const FileError& b) {
                       return std::pair(a.at.line, a.at.column) < std::pair(b.at.line, b.at.column);
                     });
    return std::move(loaded_);
  }

 private:
  // Reading goes on after a fault, so callers must themselves leave out or replace the value that
  // failed.
  void fail(const toml::source_region& where, std::string message) {
    loaded_.errors.push_back({positionOf(where), std::move(message)});
  }
  void fail(const toml::node& node, std::string message) { fail(node.source(), std::move(message)); }

  // Keys other than those known are faults, named with what was expected.
  void checkKeys(const toml::table& table, const std::vector<std::string>& known,
                 const std::string& what) {
    for (auto&& [key, node] : table) {
      if (std::find(known.begin(), known.end(), key.str()) != known.end()) continue;
      std::string expected;
      // Joins the keys as a sentence would: {"text", "message"} gives "text or message", and {"a",
      // "b", "c"} gives "a, b or c".
      for (std::size_t i = 0; i < known.size(); ++i)
        expected += (i == 0 ? "" : i + 1 == known.size() ? " or " : ", ") + known[i];
      fail(key.source(), "unknown key \"" + std::string(key.str()) + "\" in " + what +
                             " (expected " + expected + ")");
    }
  }

  // An empty result means the fault is already reported, so callers just skip the value. An empty
  // string passes; callers that need content test for it.
  std::optional<std::string> text(const toml::node& node, const std::string& key) {
    if (const auto value = node.value<std::string>(); value && node.is_string()) return value;
    fail(node, key + ": expected a text in quotes, not " + typeName(node));
    return std::nullopt;
  }

  // A text or a list of texts.
  std::vector<std::string> texts(const toml::node& node, const std::string& key) {
    // Items that are not texts are reported at their own place and left out, while the good ones
    // are kept. An empty result therefore comes with at least one fault reported, which readNotify
    // relies on.
    std::vector<std::string> values;
    if (const toml::array* list = node.as_array()) {
      for (const toml::node& item : *list)
        if (auto value = text(item, key)) values.push_back(*value);
      if (list->empty()) fail(node, key + ": the list is empty");
    } else if (auto value = text(node, key)) {
      values.push_back(*value);
    }
    return values;
  }

  // Takes both TOML's own date, 2024-05-01, and the same in quotes. An empty result has already
  // been reported.
  std::optional<Date> date(const toml::node& node, const std::string& key) {
    if (const auto* value = node.as_date()) {
      const toml::date d = value->get();
      const Date result{std::chrono::year(d.year), std::chrono::month(d.month), std::chrono::day(d.day)};
      if (result.ok()) return result;
    } else if (node.is_string()) {
      if (auto result = parseDate(*node.value<std::string>())) return result;
      fail(node, key + ": expected a date YYYY-MM-DD, not \"" + *node.value<std::string>() + "\"");
      return std::nullopt;
    }
    fail(node, key + ": expected a date YYYY-MM-DD, not " + typeName(node));
    return std::nullopt;
  }

  // Gives minutes since midnight, so 08:30 becomes 8 * 60 + 30 = 510. Both a TOML time and a text
  // in quotes are accepted.
  std::optional<minutes> timeOfDay(const toml::node& node, const std::string& key) {
    if (const auto* value = node.as_time()) {
      const toml::time t = value->get();
      // A TOML time written 08:30:00 passes, since its seconds are zero; 08:30:15 is refused
      // rather than rounded.
      if (t.second == 0 && t.nanosecond == 0) return minutes(t.hour * 60 + t.minute);
      fail(node, key + ": expected a time of day HH:MM, without seconds");
      return std::nullopt;
    }
    if (node.is_string()) {
      const std::string given = *node.value<std::string>();
      if (auto result = parseTimeOfDay(given)) return result;
      fail(node, key + ": expected a time of day HH:MM from 00:00 to 23:59, not \"" + given + "\"");
      return std::nullopt;
    }
    fail(node, key + ": expected a time of day \"HH:MM\", not " + typeName(node));
    return std::nullopt;
  }

  // Both bounds are included, and they must lie within int, because the value is narrowed only
  // after it has passed the range test.
  std::optional<int> wholeNumber(const toml::node& node, const std::string& key, long long min,
                                 long long max) {
    if (const auto* value = node.as_integer(); value && value->get() >= min && value->get() <= max)
      return static_cast<int>(value->get());
    // The type is mentioned only when it is wrong; a whole number out of range gets the range
    // alone.
    fail(node, key + ": expected a whole number from " + std::to_string(min) + " to " +
                   std::to_string(max) + (node.is_integer() ? "" : ", not " + typeName(node)));
    return std::nullopt;
  }

  // `date`, or `from` and `until` (both included).
  bool dateRange(const toml::table& table, const std::string& what, Date& first, Date& last) {
    // Sets first and last only when it returns true; on false the fault is reported and both keep
    // what they held. Holidays and day rules need a date, unlike events, whose from and until may
    // each be missing.
    const toml::node* single = table.get("date");
    const toml::node* from = table.get("from");
    const toml::node* until = table.get("until");
    if (single && (from || until)) {
      fail(*single, what + ": either date, or from and until, not both");
      return false;
    }
    if (single) {
      const auto d = date(*single, "date");
      // A single date is a range of one day, so users of the range need no separate case.
      if (d) first = last = *d;
      return d.has_value();
    }
    // One end alone is also refused here: from without until gives no range.
    if (!from || !until) {
      fail(table.source(), what + ": no date (expected date, or from and until)");
      return false;
    }
    // Both ends are read before either is tested, so two bad dates give two faults in one run.
    const auto a = date(*from, "from"), b = date(*until, "until");
    if (!a || !b) return false;
    // Equal dates pass and mean one day, as both ends are included.
    if (std::chrono::sys_days(*b) < std::chrono::sys_days(*a)) {
      fail(*until, "until: " + formatDate(*b) + " is before from, " + formatDate(*a));
      return false;
    }
    first = *a;
    last = *b;
    return true;
  }

  // "mon", "monday", "mon-fri", "weekdays", "weekend", "daily", or a list of them.
  void weekdays(const toml::node& node, std::array<bool, 7>& days) {
    // Clears the "every day" that readEvent sets beforehand. From here each word only adds days,
    // so a list such as ["mon", "weekend"] is the union of its words.
    days.fill(false);
    auto one = [&](const std::string& word, const toml::node& where) {
      if (word == "daily") { days.fill(true); return; }
      // Days are indexed as std::chrono::weekday encodes them: 0 is Sunday, 1 Monday, 6 Saturday.
      if (word == "weekdays") { for (unsigned d = 1; d <= 5; ++d) days[d] = true; return; }
      if (word == "weekend") { days[0] = days[6] = true; return; }
      // Without a dash, find gives npos, substr takes the whole word, and from serves as to as
      // well: a single day is a range of length one.
      const std::size_t dash = word.find('-');
      const auto from = parseWeekday(word.substr(0, dash));
      const auto to = dash == std::string::npos ? from : parseWeekday(word.substr(dash + 1));
      if (!from || !to) {
        fail(where, "days: expected mon, tue, wed, thu, fri, sat, sun, a range such as mon-fri, "
                    "weekdays, weekend or daily, not \"" + word + "\"");
        return;
      }
      // Walks round the week and tests for the end after setting the day, so a range may cross
      // Sunday: fri-mon sets 5, 6, 0, 1. With a condition at the top, such a range or a single day
      // would set nothing or stop early.
      for (unsigned d = from->c_encoding();; d = (d + 1) % 7) {
        days[d] = true;
        if (d == to->c_encoding()) break;
      }
    };
    if (const toml::array* list = node.as_array()) {
      for (const toml::node& item : *list)
        if (auto word = text(item, "days")) one(*word, item);
      if (list->empty()) fail(node, "days: the list is empty");
    } else if (auto word = text(node, "days")) {
      one(*word, node);
    }
  }

  // Reports at most one refusal per text: emptiness first, then what the devices cannot receive.
  void sendable(const toml::node& node, const std::string& key, const std::string& value) {
    if (auto refusal = fleet::emptyTextRefusal(value)) fail(node, key + ": " + *refusal);
    else if (auto refusal = fleet::unsendableRefusal(value)) fail(node, key + ": " + *refusal);
  }

  // Called for events only. Each path either fills in one kind of command or reports a fault;
  // after a fault the event is still kept, so its name and times take part in the later checks.
  void readCommand(const toml::table& table, Event& event) {
    const toml::node* speak = table.get("speak");
    const toml::node* settings = table.get("settings");
    if (speak && settings) {
      fail(*settings, "an event sends one command: speak or settings, not both");
      return;
    }
    if (!speak && !settings) {
      fail(table.source(), "event \"" + event.name + "\": no command (expected speak or settings)");
      return;
    }
    if (speak && speak->is_string()) {  // speak = "text"
      // The kind is set before the text is judged, so an event with a refused text still counts as
      // one that speaks.
      event.command.kind = EventCommand::Kind::Speak;
      event.command.text = *speak->value<std::string>();
      sendable(*speak, "speak", event.command.text);
      return;
    }
    if (speak) {
      const toml::table* inner = speak->as_table();
      if (!inner) {
        fail(*speak, "speak: expected a text, or { text = \"...\" } or { message = \"NAME\" }");
        return;
      }
      checkKeys(*inner, {"text", "message"}, "speak");
      const toml::node* textNode = inner->get("text");
      const toml::node* messageNode = inner->get("message");
      if (textNode && messageNode) {
        fail(*messageNode, "speak: either text or message, not both");
      } else if (textNode) {
        event.command.kind = EventCommand::Kind::Speak;
        if (auto value = text(*textNode, "speak.text")) {
          event.command.text = *value;
          sendable(*textNode, "speak.text", *value);
        }
      } else if (messageNode) {
        // Only the name is kept in the event; the message's content is read here just to be
        // checked.
        event.command.kind = EventCommand::Kind::Message;
        if (auto value = text(*messageNode, "speak.message")) {
          event.command.message = *value;
          checkMessage(*messageNode, *value);
        }
      } else {
        fail(*speak, "speak: no text (expected text or message)");
      }
      return;
    }
    const toml::table* inner = settings->as_table();
    if (!inner) {
      fail(*settings, "settings: expected { phone = \"NUMBER\", delay = N }");
      return;
    }
    event.command.kind = EventCommand::Kind::Settings;
    checkKeys(*inner, {"phone", "delay"}, "settings");
    const toml::node* phone = inner->get("phone");
    const toml::node* delay = inner->get("delay");
    // One missing key gives this single fault, and the key that is present is still checked below.
    if (!phone || !delay) fail(*settings, "settings: expected both phone and delay");
    if (phone) {
      if (auto value = text(*phone, "settings.phone")) {
        event.command.phone = *value;
        if (auto refusal = fleet::emptyNumberRefusal(*value)) fail(*phone, "settings.phone: " + *refusal);
        else if (auto refusal = fleet::unsendableRefusal(*value)) fail(*phone, "settings.phone: " + *refusal);
      }
    }
    if (delay) {
      // The limits are those of the 32-bit field the value goes into; no narrower range is applied
      // here.
      if (auto value = wholeNumber(*delay, "settings.delay", INT32_MIN, INT32_MAX))
        event.command.delay = *value;
    }
  }

  // A saved message must exist, expand, and be a text the devices can receive (with sample
  // values for its variables).
  void checkMessage(const toml::node& node, const std::string& name) {
    std::string message;
    try {
      message = fleet::readMessage(name, context_.messagesFolder, "speak.message");
    } catch (const fleet::MessageError& error) {
      // A message that is not there is named in its folder, as a schedule's reader looks for it.
      std::error_code missing;
      // The name is tested with isGroupName before it is joined to the folder. exists also gives
      // false when it cannot tell, so the error code is tested after it: only a file known to be
      // absent gets the friendlier text, and other failures keep the message of the exception.
      if (context_.messagesFolder && fleet::isGroupName(name) &&
          !std::filesystem::exists(*context_.messagesFolder / base::pathFromUtf8(name), missing) && !missing)
        return fail(node, "speak.message: " + fleet::missingMessageText(name, *context_.messagesFolder));
      return fail(node, error.what());
    }
    try {
      // The sample time, date and device word stand in for the variables, since the real values
      // are known only when the event plays.
      sendable(node, "message \"" + name + "\"", fleet::expandMessage(message, {"12:00", "2000-01-01", "device"}));
    } catch (const fleet::MessageError& error) {
      return fail(node, std::string("speak.message: ") + error.what());
    }
    // Without the device's name the text is the same for each device, and the check above has
    // already covered it.
    if (!fleet::namesDevice(message)) return;
    // Each device hears it with its own name: a device whose text it cannot receive is a fault of
    // its own (the first few are named, the rest counted).
    constexpr std::size_t kNamed = 10;
    std::size_t refused = 0;
    for (const std::string& word : deviceWords_) {
      const auto refusal = fleet::speakRefusal(fleet::expandMessage(message, {"12:00", "2000-01-01", word}));
      // The counter rises only on a refusal, as && skips it otherwise, and goes on past the limit.
      // With 13 refusals, 10 are named and the line after the loop reports 3 more.
      if (refusal && ++refused <= kNamed)
        fail(node, "message \"" + name + "\" to " + word + ": " + *refusal);
    }
    if (refused > kNamed)
      fail(node, "message \"" + name + "\": " + std::to_string(refused - kNamed) + " more devices cannot receive it");
  }

  // A device of the event being read, as far as its devices read.
  void takeDevice(const fleet::HostEntry& device) {
    // Writes to the last entry of devices_, which readEvent must have added. emplace leaves an
    // existing key alone, so a device given by two groups keeps its first label.
    devices_.back().emplace(fleet::deviceKey(device.address), device.label());
    deviceWords_.push_back(fleet::messageDeviceWord(device));
  }

  // The event keeps only the names of groups, hosts files and hosts; the devices read from them
  // here serve the checks alone. Each name has its own try block, so one that cannot be read does
  // not hide faults in the next.
  void readDevices(const toml::table& table, Event& event) {
    if (const toml::node* node = table.get("group")) {
      for (const std::string& name : texts(*node, "group")) {
        event.devices.groups.push_back(name);
        try {
          for (auto& device : fleet::readGroup(name, context_.groupsFolder, "group \"" + name + "\""))
            takeDevice(device);
        } catch (const fleet::HostListError& error) {
          fail(*node, error.what());
        }
      }
    }
    if (const toml::node* node = table.get("hosts")) {
      for (const std::string& name : texts(*node, "hosts")) {
        // A relative hosts file is looked up from the base folder; an absolute path replaces that
        // folder when joined with /. The joined path is what the event stores, so eventDevices
        // needs no base folder later.
        const std::string path =
            base::utf8FromPath(context_.baseFolder / base::pathFromUtf8(name));
        event.devices.hostsFiles.push_back(path);
        try {
          for (auto& device : fleet::readHostFile(path, "hosts"))
            takeDevice(device);
        } catch (const fleet::HostListError& error) {
          fail(*node, error.what());
        }
      }
    }
    if (const toml::node* node = table.get("host")) {
      for (const std::string& address : texts(*node, "host")) {
        if (fleet::emptyNumberRefusal(address)) {
          fail(*node, "host: no address");
          continue;
        }
        event.devices.hosts.push_back(address);
        // A single host goes through the same reader as a hosts file, so both follow one syntax.
        std::istringstream line(address);
        try {
          for (auto& device : fleet::readHostList(line, "host"))
            takeDevice(device);
        } catch (const fleet::HostListError& error) {
          fail(*node, error.what());
        }
      }
    }
    // Testing the keys as well avoids a second fault: host = "" leaves the lists empty but has
    // already been reported as having no address.
    if (event.devices.groups.empty() && event.devices.hostsFiles.empty() &&
        event.devices.hosts.empty() && !table.get("group") && !table.get("hosts") && !table.get("host"))
      fail(table.source(), kindOf(event) + " \"" + event.name + "\": no devices (expected group, hosts or host)");
  }

  static std::string kindOf(const Event& event) { return event.isCheck() ? "check" : "event"; }

  // An event, or a check: the same times, days, term, devices and plans, but no command.
  void readEvent(const toml::table& table, bool check) {
    // A check speaks nothing, so speak, settings, repeat and every are unknown keys for it.
    if (check) {
      checkKeys(table, {"name", "time", "times", "days", "from", "until", "group", "hosts", "host",
                        "plan"}, "a check");
    } else {
      checkKeys(table, {"name", "time", "times", "days", "from", "until", "group", "hosts", "host",
                        "speak", "settings", "repeat", "every", "plan"}, "an event");
    }
    Event event;
    if (check) event.command.kind = EventCommand::Kind::Check;
    event.at = positionOf(table.source());
    // An event without days plays on each weekday; weekdays() clears this when the key is present.
    event.days.fill(true);
    // One entry for each event, added even if its devices turn out unreadable. Together with the
    // unconditional push_back at the end, this keeps devices_[i] the devices of events[i].
    devices_.emplace_back();
    // The words are those of the current event only; left in place, its message would be checked
    // against the devices of earlier events.
    deviceWords_.clear();
    if (const toml::node* node = table.get("name")) {
      if (auto value = text(*node, "name")) {
        event.name = *value;
        if (event.name.empty()) fail(*node, "name: empty");
      }
    } else {
      fail(table.source(), kindOf(event) + ": no name");
    }
    const toml::node* time = table.get("time");
    const toml::node* times = table.get("times");
    if (time && times) fail(*times, "either time or times, not both");
    if (!time && !times) fail(table.source(), kindOf(event) + " \"" + event.name + "\": no time (expected time = \"HH:MM\" or times = [...])");
    // With both keys given, time is read and times ignored, so the rest of the event is still
    // checked after that fault. Either key takes one value or a list.
    if (const toml::node* node = time ? time : times) {
      const std::string key = time ? "time" : "times";
      if (const toml::array* list = node->as_array()) {
        for (const toml::node& item : *list)
          if (auto value = timeOfDay(item, key)) event.times.push_back(*value);
        if (list->empty()) fail(*node, key + ": the list is empty");
      } else if (auto value = timeOfDay(*node, key)) {
        event.times.push_back(*value);
      }
      // Sorting puts equal times side by side for adjacent_find, and makes back() the latest time,
      // which the repeat check below uses.
      std::sort(event.times.begin(), event.times.end());
      if (std::adjacent_find(event.times.begin(), event.times.end()) != event.times.end())
        fail(*node, key + ": the same time twice");
    }
    if (const toml::node* node = table.get("days")) weekdays(*node, event.days);
    // Either end may be missing, which leaves the event open on that side.
    if (const toml::node* node = table.get("from")) event.first = date(*node, "from");
    if (const toml::node* node = table.get("until")) {
      event.last = date(*node, "until");
      if (event.first && event.last &&
          std::chrono::sys_days(*event.last) < std::chrono::sys_days(*event.first))
        fail(*node, "until: " + formatDate(*event.last) + " is before from, " + formatDate(*event.first));
    }
    // Before the command, since checkMessage tries a saved message on each of these devices.
    readDevices(table, event);
    if (!check) readCommand(table, event);
    if (const toml::node* node = table.get("repeat")) {
      if (auto value = wholeNumber(*node, "repeat", 1, kMaxRepeat)) event.repeat = *value;
    }
    if (const toml::node* node = table.get("every")) {
      if (!table.get("repeat")) fail(*node, "every: only with repeat");
      if (auto value = text(*node, "every")) {
        if (auto duration = fleet::parseDuration(*value)) event.every = *duration;
        else fail(*node, "every: expected a duration such as 90s, 2m or 1h (1 s to 24 h), not \"" + *value + "\"");
      }
    }
    // Only the latest time needs checking, as earlier ones end earlier. For 23:50 with repeat 3
    // every 5m, the last falls at 23:50 + 2 * 5m = 24:00 and is refused; every 4m ends at 23:58
    // and passes.
    if (!event.times.empty() && event.repeat > 1) {
      const auto lastRepeat = std::chrono::seconds(event.times.back()) + event.every * (event.repeat - 1);
      if (lastRepeat >= std::chrono::hours(24))
        fail(table.get("repeat")->source(), "repeat: the last repeat of " +
                                                formatTimeOfDay(event.times.back()) +
                                                " would fall on the next day");
    }
    if (const toml::node* node = table.get("plan")) {
      event.plans = texts(*node, "plan");
      for (const std::string& plan : event.plans)
        if (plan.empty()) fail(*node, "plan: empty name");
    }
    // Added whatever faults were found, so that devices_ stays in step and names in other tables
    // still find this event.
    loaded_.schedule.events.push_back(std::move(event));
  }

  // [notify]: the program's arguments (no shell: the first names the program) and its time limit.
  void readNotify(const toml::node& node) {
    const toml::table* table = node.as_table();
    if (!table) {
      fail(node, "notify: expected a table: [notify] with command = [\"PROGRAM\", \"ARGUMENT\", ...]");
      return;
    }
    checkKeys(*table, {"command", "timeout"}, "notify");
    NotifySetting notify;
    notify.at = positionOf(node.source());
    bool valid = true;
    const toml::node* command = table->get("command");
    if (!command) {
      fail(node, "notify: no command (expected command = [\"PROGRAM\", \"ARGUMENT\", ...])");
      valid = false;
    } else if (!command->is_array()) {
      fail(*command, "notify.command: expected a list such as [\"/usr/bin/mail\", \"-s\", \"PA bell failed\", "
                     "\"ops@example.org\"], run without a shell, not " + typeName(*command));
      valid = false;
    } else {
      // texts() drops bad items without saying so in its result, so the count of faults before and
      // after shows whether the command is complete. Running it with an argument missing would
      // change its meaning.
      const std::size_t errors = loaded_.errors.size();
      notify.command = texts(*command, "notify.command");
      valid = loaded_.errors.size() == errors;
      // Arguments reach a program as strings that end at the first NUL, so one holding a NUL would
      // arrive cut short.
      for (const std::string& argument : notify.command) {
        if (argument.find('\0') != std::string::npos) {
          fail(*command, "notify.command: an argument holds a NUL character");
          valid = false;
        }
      }
      // front() needs a first element: valid can be true here only if texts() reported nothing,
      // and it reports an empty list.
      if (valid && notify.command.front().empty()) {
        fail(*command, "notify.command: the program's name is empty");
        valid = false;
      }
    }
    if (const toml::node* timeout = table->get("timeout")) {
      const auto given = text(*timeout, "notify.timeout");
      const auto duration = given ? fleet::parseDuration(*given) : std::nullopt;
      // A missing duration, whether from a wrong type or unreadable text, and one above the limit
      // both go to the else branch.
      if (duration && *duration <= kMaxNotifyTimeout) {
        notify.timeout = *duration;
      } else {
        // If the value was no text, text() has already reported it.
        if (given) {
          fail(*timeout, "notify.timeout: expected a duration from 1s to 10m such as 30s, not \"" +
                             *given + "\"");
        }
        valid = false;
      }
    }
    if (valid) loaded_.schedule.notify = std::move(notify);
  }

  void readHoliday(const toml::table& table) {
    checkKeys(table, {"name", "date", "from", "until", "only"}, "a holiday");
    Holiday holiday;
    holiday.at = positionOf(table.source());
    if (const toml::node* node = table.get("name")) {
      if (auto value = text(*node, "name")) holiday.name = *value;
    } else {
      fail(table.source(), "holiday: no name");
    }
    const bool dated = dateRange(table, "holiday \"" + holiday.name + "\"", holiday.first, holiday.last);
    if (const toml::node* node = table.get("only")) {
      holiday.only = texts(*node, "only");
      // The events may not all be read yet, so the names wait for checkNames. They are copied with
      // their node, as the holiday is moved away below, and are checked even if its dates are bad.
      onlyNodes_.push_back({node, holiday.only});
    }
    // A holiday without a readable date applies to no day and is left out; dateRange has reported
    // why.
    if (dated) loaded_.schedule.holidays.push_back(std::move(holiday));
  }

  // Says that some dates follow a named plan or run like another weekday. Unlike a holiday, it
  // needs no name.
  void readDay(const toml::table& table) {
    checkKeys(table, {"name", "date", "from", "until", "plan", "like"}, "a day");
    DayRule day;
    day.at = positionOf(table.source());
    if (const toml::node* node = table.get("name")) {
      if (auto value = text(*node, "name")) day.name = *value;
    }
    const bool dated = dateRange(table, "day", day.first, day.last);
    const toml::node* plan = table.get("plan");
    const toml::node* like = table.get("like");
    if (plan && like) fail(*like, "a day has either plan or like, not both");
    else if (!plan && !like) fail(table.source(), "day: expected plan = \"NAME\" or like = \"fri\"");
    // When both are given neither is taken, so the rule is dropped below rather than one of them
    // being picked.
    if (plan && !like) {
      if (auto value = text(*plan, "plan")) {
        day.plan = *value;
        // Remembered with its node until all events are read, because a plan exists only by being
        // named in some event.
        planNodes_.push_back({plan, *value});
      }
    }
    if (like && !plan) {
      if (auto value = text(*like, "like")) {
        day.like = parseWeekday(*value);
        if (!day.like) fail(*like, "like: expected a weekday (mon ... sun), not \"" + *value + "\"");
      }
    }
    // Kept only with both a date and something to apply on it; in the other cases a fault has been
    // reported already.
    if (dated && (day.like || !day.plan.empty())) loaded_.schedule.days.push_back(std::move(day));
  }

  // Events and checks as the file orders them (the parser gives [[check]] and [[event]] each
  // together), each with its devices.
  void inFileOrder() {
    std::vector<std::size_t> order(loaded_.schedule.events.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const std::vector<Event>& events = loaded_.schedule.events;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return std::pair(events[a].at.line, events[a].at.column) <
             std::pair(events[b].at.line, events[b].at.column);
    });
    std::vector<Event> sorted;
    std::vector<std::map<std::string, std::string>> devices;
    for (const std::size_t i : order) {
      // The events are moved out only now, after the sort has finished reading their positions.
      sorted.push_back(std::move(loaded_.schedule.events[i]));
      devices.push_back(std::move(devices_[i]));
    }
    loaded_.schedule.events = std::move(sorted);
    devices_ = std::move(devices);
  }

  // Names that refer to others: events named once, `only` and `plan` naming what exists.
  void checkNames() {
    // Points into the schedule's events, so that vector must not grow or be reordered while the
    // map is in use.
    std::map<std::string, const Event*> byName;
    for (const Event& event : loaded_.schedule.events) {
      // A missing or empty name was reported while reading; without this, two such events would
      // also be called duplicates.
      if (event.name.empty()) continue;
      // emplace does not replace, so a third event of the same name also cites the first one's
      // line.
      const auto [it, added] = byName.emplace(event.name, &event);
      if (!added)
        loaded_.errors.push_back({event.at, "another " + kindOf(*it->second) + " is named \"" + event.name +
                                                "\" (line " + std::to_string(it->second->at.line) + ")"});
    }
    // The nodes belong to the root table that read() was given, which is still alive here.
    for (const auto& [node, names] : onlyNodes_)
      for (const std::string& name : names)
        if (!byName.count(name)) fail(*node, "only: no event is named \"" + name + "\"");
    // Plans are not declared anywhere: those named by at least one event or check are the ones
    // that exist.
    std::set<std::string> plans;
    for (const Event& event : loaded_.schedule.events) plans.insert(event.plans.begin(), event.plans.end());
    for (const auto& [node, name] : planNodes_)
      if (!plans.count(name)) fail(*node, "plan: no event has plan \"" + name + "\"");
  }

  // Two events that may play at the same minute of the same day to a device they share.
  void checkSameMinute() {
    const std::vector<Event>& events = loaded_.schedule.events;
    std::vector<std::vector<long long>> minutesOf(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
      // Lists the minutes since midnight in which the event plays, seconds cut off. At 08:00 with
      // every 90s, the starts 08:00:00, 08:01:30, 08:03:00 and 08:04:30 give 480, 481, 483 and
      // 484. Repeats less than a minute apart give the same minute more than once.
      for (minutes time : events[i].times)
        for (int k = 0; k < events[i].repeat; ++k)
          minutesOf[i].push_back((std::chrono::seconds(time) + events[i].every * k).count() / 60);
    }
    // The events before each device's minute (by its key): only those that meet an event at a
    // device and a minute are compared with it, so that a large file is checked in its length's
    // time rather than its square's.
    std::map<std::pair<std::string, long long>, std::vector<std::size_t>> before;
    // Events are taken in file order and each meets only those before it, so a pair is looked at
    // once and the fault lands on the later event.
    for (std::size_t j = 0; j < events.size(); ++j) {
      std::set<std::size_t> meeting;
      for (const auto& [key, label] : devices_[j]) {
        for (long long minute : minutesOf[j]) {
          auto& earlier = before[{key, minute}];
          meeting.insert(earlier.begin(), earlier.end());
          // Indices are added in rising order, so if j is in the list it is the last. This keeps
          // an event with a repeated minute from being listed twice.
          if (earlier.empty() || earlier.back() != j) earlier.push_back(j);
        }
      }
      meeting.erase(j);  // an event's own times are not compared with each other
      for (const std::size_t i : meeting) {
        const Event& a = events[i];
        const Event& b = events[j];
        // A check speaks nothing: it may ask a device in the minute an event speaks on it.
        if (a.isCheck() || b.isCheck() || !overlap(a, b)) continue;
        // Device and minute can be looked up separately, since an event goes to each of its
        // devices in each of its minutes. The label shown is the one the later event uses.
        const auto shared = std::find_if(devices_[j].begin(), devices_[j].end(),
                                         [&](const auto& device) { return devices_[i].count(device.first); });
        if (shared == devices_[j].end()) continue;
        for (long long minute : minutesOf[j]) {
          if (std::find(minutesOf[i].begin(), minutesOf[i].end(), minute) == minutesOf[i].end()) continue;
          loaded_.errors.push_back(
              {b.at, "event \"" + b.name + "\" at " + formatTimeOfDay(minutes(minute)) +
                         ": the same minute as event \"" + a.name + "\" (line " +
                         std::to_string(a.at.line) + ") to a device they share, " + shared->second});
          // One fault for each pair of events is enough; a pair that meets in many minutes would
          // otherwise fill the list.
          break;
        }
      }
    }
  }

  // Whether two events can play on one day: a weekday, a date and a plan in common.
  static bool overlap(const Event& a, const Event& b) {
    bool day = false;
    for (int d = 0; d < 7; ++d) day = day || (a.days[d] && b.days[d]);
    if (!day) return false;
    using std::chrono::sys_days;
    // A missing end becomes the earliest or latest possible day, so open ranges need no case of
    // their own.
    const sys_days aFirst = a.first ? sys_days(*a.first) : sys_days::min();
    const sys_days bFirst = b.first ? sys_days(*b.first) : sys_days::min();
    const sys_days aLast = a.last ? sys_days(*a.last) : sys_days::max();
    const sys_days bLast = b.last ? sys_days(*b.last) : sys_days::max();
    // Both ends are included, so an event until 2024-05-01 and one from 2024-05-01 share that day.
    if (aLast < bFirst || bLast < aFirst) return false;
    // Two events without plans can meet, but one with a plan and one without are taken never to
    // play on the same day. Two with plans need one in common.
    if (a.plans.empty() || b.plans.empty()) return a.plans.empty() && b.plans.empty();
    return std::any_of(a.plans.begin(), a.plans.end(), [&](const std::string& plan) {
      return std::find(b.plans.begin(), b.plans.end(), plan) != b.plans.end();
    });
  }

  // A reference, not a copy: parseSchedule uses the Reader only within its own call, while the
  // context is alive.
  const ScheduleContext& context_;
  // Filled by the read functions and moved out at the end of read().
  LoadedSchedule loaded_;
  // Each event's devices as far as they read: their keys (deviceKey), each with the device as
  // the event names it first.
  std::vector<std::map<std::string, std::string>> devices_;
  // The {device} word (fleet::messageDeviceWord) of each device of the event being read.
  std::vector<std::string> deviceWords_;
  // For checkNames: each "only" with its names, and each "plan" of a day rule, kept with the node
  // where a fault is to be shown. The nodes are borrowed from the parsed table.
  std::vector<std::pair<const toml::node*, std::vector<std::string>>> onlyNodes_;
  std::vector<std::pair<const toml::node*, std::string>> planNodes_;
};

}  // namespace

// Never throws for a syntax error: it comes back as a schedule holding that one fault. Faults of
// content are collected in full, but only once the text parses.
LoadedSchedule parseSchedule(std::string_view text, const ScheduleContext& context) {
  // Checked before the parser, which would recurse as deep as the document nests.
  const GuardedToml guarded = guardToml(text, kMaxScheduleDepth);
  if (guarded.fault) {
    LoadedSchedule failed;
    failed.errors.push_back({guarded.fault->at, guarded.fault->message});
    return failed;
  }
  // Must outlive the Reader's work, which keeps pointers to its nodes.
  toml::table root;
  try {
    // When the guard supplies a text of its own, that one is parsed. The view refers to guarded,
    // which lives until the function returns.
    root = toml::parse(guarded.text ? std::string_view(*guarded.text) : text);
  } catch (const toml::parse_error& error) {
    LoadedSchedule failed;
    failed.errors.push_back({positionOf(error.source()), std::string(error.description())});
    return failed;
  }
  return Reader(context).read(root);
}

// Failures to read come back as faults in the result, like faults in the text, so callers have one
// place to look.
LoadedSchedule readScheduleFile(const std::string& path, const ScheduleContext& context) {
  const std::filesystem::path file = base::pathFromUtf8(path);
  // Never opened when it is a FIFO or a device, never read beyond the most a schedule may hold.
  const base::FileRead read = base::readRegularFile(file, kMaxScheduleBytes);
  if (read.kind != base::FileRead::Kind::Read) {
    LoadedSchedule failed;
    switch (read.kind) {
      case base::FileRead::Kind::Missing:
        // An empty position, as the fault concerns the file as a whole and not a place in it.
        failed.errors.push_back({{}, "cannot read the schedule: no such file"});
        break;
      case base::FileRead::Kind::NotRegular:
        failed.errors.push_back({{}, "cannot read the schedule (" + read.reason + ")"});
        break;
      case base::FileRead::Kind::TooLarge:
        // The size is written out here, so it has to change together with kMaxScheduleBytes.
        failed.errors.push_back({{}, "the schedule holds more than 4 MiB"});
        break;
      default:
        failed.errors.push_back({{}, "cannot read the schedule: " + read.reason});
        break;
    }
    return failed;
  }
  // Copied because the caller's context is const and the base folder may have to be filled in.
  ScheduleContext withBase = context;
  // Hosts files named in the schedule are then found beside it, wherever the program was started.
  // A base folder set by the caller wins. For a bare file name the parent path is empty, and names
  // stay relative to the current folder.
  if (withBase.baseFolder.empty()) withBase.baseFolder = file.parent_path();
  return parseSchedule(read.bytes, withBase);
}

std::string describeError(const std::string& file, const FileError& error) {
  // Lines in TOML positions count from 1, so 0 marks a fault without a place, and only the file is
  // named. Otherwise the form is file:line:column: message.
  if (error.at.line == 0) return file + ": " + error.message;
  return file + ":" + std::to_string(error.at.line) + ":" + std::to_string(error.at.column) + ": " +
         error.message;
}

// Reads groups and files anew at each call, so it sees changes made since the schedule was loaded.
// Unlike the Reader it does not catch HostListError: one unreadable group or file ends the call,
// and the caller must handle it.
std::vector<fleet::HostEntry> eventDevices(const DeviceChoice& choice,
                                           const std::optional<std::filesystem::path>& groupsFolder) {
  std::vector<fleet::HostEntry> devices;
  auto add = [&devices](std::vector<fleet::HostEntry> more) {
    for (auto& device : more) devices.push_back(std::move(device));
  };
  for (const std::string& group : choice.groups)
    add(fleet::readGroup(group, groupsFolder, "group \"" + group + "\""));
  for (const std::string& file : choice.hostsFiles) add(fleet::readHostFile(file, "hosts"));
  for (const std::string& host : choice.hosts) {
    std::istringstream line(host);
    add(fleet::readHostList(line, "host"));
  }
  // A device reached through several groups, files or hosts is merged into one entry.
  return fleet::mergeSameDevices(std::move(devices)).devices;
}

// For display only. The group hall and the hosts file /etc/pa/yard.txt give "group hall, hosts
// yard.txt": files are shown without their folder.
std::string describeDevices(const DeviceChoice& choice) {
  std::string text;
  auto part = [&text](const std::string& words) { text += (text.empty() ? "" : ", ") + words; };
  for (const std::string& group : choice.groups) part("group " + group);
  for (const std::string& file : choice.hostsFiles)
    part("hosts " + base::utf8FromPath(base::pathFromUtf8(file).filename()));
  // An address may carry a password, which must not show up in displayed text.
  for (const std::string& host : choice.hosts) part(http::maskPassword(host));
  return text;
}

}  // namespace pa::schedule
