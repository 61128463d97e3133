/*
 * Builds a JSON summary of an event, check or command and feeds it to the configured program, then
 * turns the way that program ended into a NotifyOutcome. summaryJson() only formats; runNotify()
 * calls it, runs the program under the time limit and maps the result to a message. Only an exit
 * with status 0 counts as ok.
 */
#include "schedule/Notifier.h"

#include <nlohmann/json.hpp>

#include "base/SystemPlatform.h"
#include "fleet/run/Duration.h"

namespace pa::schedule {

std::string summaryJson(const NotifySummary& summary) {
  const bool check = summary.kind == "check";
  // The ordered type keeps the keys as they are added here; the plain json type would sort them by
  // name.
  nlohmann::ordered_json json;
  json["kind"] = summary.kind;
  if (!summary.schedule.empty()) json["schedule"] = summary.schedule;
  json["event"] = summary.event;
  json["due"] = summary.due;
  if (summary.round > 0) json["round"] = summary.round;
  json["outcome"] = summary.outcome;
  json["devices"] = summary.devices;
  if (check) {
    json["up"] = summary.sent;
    // A check has only two results, so both counts are added: refused 1 and failed 2 give "notUp"
    // 3.
    json["notUp"] = summary.refused + summary.failed;
  } else {
    json["sent"] = summary.sent;
    json["refused"] = summary.refused;
    json["failed"] = summary.failed;
  }
  json["message"] = summary.message;
  nlohmann::ordered_json devices = nlohmann::ordered_json::array();
  for (const NotTakenDevice& device : summary.failedDevices) {
    nlohmann::ordered_json item;
    // A missing name is written as null, not left out, so the entries in the list share the same
    // keys; status does likewise.
    item["name"] = device.name.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(device.name);
    item["address"] = device.address;
    item["outcome"] = device.outcome;
    item["status"] = device.status ? nlohmann::ordered_json(*device.status) : nlohmann::ordered_json();
    item["message"] = device.message;
    devices.push_back(std::move(item));
  }
  json["failedDevices"] = std::move(devices);
  // Present only when the list was cut short, so its absence means that nothing was left out.
  if (summary.notListed > 0) json["notListed"] = summary.notListed;
  json["user"] = summary.user;
  json["machine"] = summary.machine;
  // Bytes that are not UTF-8 (a device's reply) become U+FFFD; everything else is escaped to ASCII.
  return json.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + '\n';
}

NotifyOutcome runNotify(const NotifySetting& setting, const NotifySummary& summary) {
  // front() on an empty vector is undefined, so an empty command gets an empty name.
  const std::string program = setting.command.empty() ? std::string() : setting.command.front();
  const base::ProgramRun run = base::runProgram(
      setting.command, summaryJson(summary),
      std::chrono::duration_cast<std::chrono::milliseconds>(setting.timeout));
  switch (run.kind) {
    case base::ProgramRun::Kind::Exited:
      if (run.code == 0) return {true, "notified: " + program};
      return {false, "notify: " + program + " exited with status " + std::to_string(run.code)};
    case base::ProgramRun::Kind::Signalled:
      // Here code is the signal's number, not an exit status.
      return {false, "notify: " + program + " was ended by signal " + std::to_string(run.code)};
    case base::ProgramRun::Kind::TimedOut:
      return {false, "notify: " + program + " did not end within " +
                         fleet::formatDuration(setting.timeout) + " and was killed"};
    case base::ProgramRun::Kind::NotStarted:
      // Leaves the switch for the last return, the one message that carries the system's reason.
      break;
  }
  return {false, "notify: cannot start " + program + ": " + run.reason};
}

}  // namespace pa::schedule
