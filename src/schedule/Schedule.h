#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace pa::schedule {

// A schedule as its file describes it (ScheduleFile reads it): events that play on days, the
// holidays on which nothing (or only some events) plays, and the days given another day's plan.
// Times are local times of day; dates are local dates.

using Date = std::chrono::year_month_day;

// Where something stands in the file, for the messages that name it (from 1; 0 when unknown).
struct Position {
  int line = 0;
  int column = 0;
};

// The devices of an event, as the command line names them: groups, hosts files (relative to the
// schedule file's folder) and addresses ("NAME = ADDRESS" too), read again each time it plays.
struct DeviceChoice {
  std::vector<std::string> groups;
  std::vector<std::string> hostsFiles;  // as resolved against the schedule's folder
  std::vector<std::string> hosts;
};

// What an event sends: a text to speak, a saved message to speak, or the settings; or, for a
// check ([[check]]), nothing: each device is asked for its root page, as `pacmd check` asks it.
struct EventCommand {
  enum class Kind { Speak, Message, Settings, Check };
  Kind kind = Kind::Speak;
  std::string text;     // Speak: the text (UTF-8)
  std::string message;  // Message: the saved message's name
  std::string phone;    // Settings: the phone number and the delay
  int delay = 0;
};

struct Event {
  std::string name;
  Position at;                               // the event's table
  std::vector<std::chrono::minutes> times;   // local times of day, from midnight, ascending
  std::array<bool, 7> days{};                // by weekday, Sunday first (c_encoding)
  std::optional<Date> first, last;           // the term: from, until (both included)
  DeviceChoice devices;
  EventCommand command;
  int repeat = 1;                            // sent this many times at each time ...
  std::chrono::seconds every{60};            // ... this far apart
  // The plans it belongs to; empty: the regular days' plan.
  std::vector<std::string> plans;

  bool isCheck() const { return command.kind == EventCommand::Kind::Check; }
};

// Dates on which nothing plays but the events named in `only`.
struct Holiday {
  std::string name;
  Position at;
  Date first, last;
  std::vector<std::string> only;
};

// Dates given another day's plan: a named plan (the events of that plan play), or the regular
// plan of another weekday (`like`).
struct DayRule {
  std::string name;  // may be empty
  Position at;
  Date first, last;
  std::string plan;                          // empty when `like` is given
  std::optional<std::chrono::weekday> like;  // plays as this weekday's regular plan
};

// The program told when an event, a check or a round has devices that did not take it ([notify]):
// its arguments, the first the program (no shell), and how long it may run before it is killed.
struct NotifySetting {
  std::vector<std::string> command;
  std::chrono::seconds timeout{30};
  Position at;
};

struct Schedule {
  // The zone its times are in ("Europe/Berlin"), as the file names it; empty: TZ, else the
  // system's.
  std::string timezone;
  Position timezoneAt;
  // Events and checks ([[check]], isCheck()), in the file's order.
  std::vector<Event> events;
  std::optional<NotifySetting> notify;
  std::vector<Holiday> holidays;
  std::vector<DayRule> days;
};

}  // namespace pa::schedule
