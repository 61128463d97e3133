#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "schedule/Schedule.h"

namespace pa::schedule {

// Telling someone when devices did not take an event, a check or a round of pacmd: the program
// the schedule's [notify] (or pacmd's --notify) names, run without a shell, a JSON summary on its
// standard input, killed once its time is up. What becomes of it is said, never thrown: a mailer
// that fails is no reason for a schedule to stop.

// A device that did not take the command (or was not up for a check).
struct NotTakenDevice {
  std::string name;     // empty when it has none
  std::string address;  // as shown (a password masked)
  // As the record says it: "refused", "failed", "may-have-taken", "not-sent", "interrupted"; for a
  // check as `pacmd check --json` says it: "answers", "no answer", "down", "not checked".
  std::string outcome;
  std::optional<int> status;
  std::string message;
};

// How many of the devices that did not take it a summary lists; the rest are counted.
inline constexpr std::size_t kNotifiedDevices = 1000;

// What the program is told.
struct NotifySummary {
  std::string kind;      // "event", "check" or "command" (pacmd)
  std::string schedule;  // the schedule's absolute path; empty for pacmd
  std::string event;     // the event's or check's name; for pacmd, the command ("speak \"Fire\"")
  std::string due;       // when it was due (UTC); for pacmd, when the round started
  int round = 0;         // of a repeated event or command; 0 when sent once
  std::string outcome;   // "sent" (or, for a check, "checked"), "missed", "failed"
  std::size_t devices = 0, sent = 0, refused = 0, failed = 0;  // a check: up = sent
  std::string message;   // the outcome in words, as the record's line says it
  std::vector<NotTakenDevice> failedDevices;  // at most kNotifiedDevices, in the list's order
  std::size_t notListed = 0;                  // those beyond them
  std::string user, machine;
};

// The summary as one JSON object (plain ASCII) ending in LF:
// {"kind":"event","schedule":"/etc/pacmd/bells.toml","event":"Lunch","due":"2026-...Z",
//  "outcome":"sent","devices":3,"sent":1,"refused":1,"failed":1,"message":"...",
//  "failedDevices":[{"name":"Hall","address":"10.0.0.5","outcome":"refused","status":503,
//  "message":"Command failed: busy"}],"user":"...","machine":"..."}
// A check says "up" and "notUp" for its counts; "round" and "notListed" appear when not 0.
std::string summaryJson(const NotifySummary& summary);

// What became of the program: ok when it ended with status 0; message says it either way
// ("notified: /usr/bin/mail", "notify: /usr/bin/mail exited with status 1", "notify:
// /usr/bin/mail did not end within 30s and was killed", "notify: cannot start /usr/bin/mail: No
// such file or directory").
struct NotifyOutcome {
  bool ok = false;
  std::string message;
};

// Runs the program of setting with the summary on its standard input. Throws only std::bad_alloc.
NotifyOutcome runNotify(const NotifySetting& setting, const NotifySummary& summary);

}  // namespace pa::schedule
