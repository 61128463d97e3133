#include "schedule/RunRecord.h"

#include <nlohmann/json.hpp>

#include <fstream>

#include "fleet/record/CommandRecord.h"

namespace pa::schedule {
namespace {

// The longest record line read back; longer ones are not the schedule's.
constexpr std::size_t kMaxLineRead = 1024 * 1024;

nlohmann::json eventFields(const std::string& schedule, const std::string& event,
                           std::chrono::sys_seconds due) {
  nlohmann::json json;
  json["schedule"] = schedule;
  json["event"] = event;
  json["due"] = fleet::utcTimestamp(due);
  json["dueSeconds"] = due.time_since_epoch().count();
  return json;
}

}  // namespace

RunRecord::RunRecord(const std::string& path, std::string schedule, std::string user,
                     std::string machine)
    : schedule_(std::move(schedule)), user_(std::move(user)), machine_(std::move(machine)),
      writer_(path) {}

void RunRecord::starting(const std::string& event, std::chrono::sys_seconds due, std::size_t devices) {
  nlohmann::json json;
  json["started"] = fleet::utcTimestamp(std::chrono::system_clock::now());
  json["user"] = user_;
  json["machine"] = machine_;
  json.update(eventFields(schedule_, event, due));
  json["outcome"] = "sending";
  json["devices"] = devices;
  writer_.add(json.dump(-1, ' ', true) + "\n");
  writer_.finish();
}

void RunRecord::device(const std::string& event, std::chrono::sys_seconds due,
                       const fleet::HostEntry& device, const device::SentCommand& command,
                       const fleet::DeviceOutcome& outcome) {
  // The record's own line for the device, with the event beside it.
  nlohmann::json json = nlohmann::json::parse(fleet::logLine(device, command, outcome, user_, machine_));
  json.update(eventFields(schedule_, event, due));
  writer_.add(json.dump(-1, ' ', true) + "\n");
}

void RunRecord::notSent(const std::string& event, std::chrono::sys_seconds due,
                        const std::string& outcome, const std::string& message) {
  nlohmann::json json;
  json["started"] = fleet::utcTimestamp(std::chrono::system_clock::now());
  json["user"] = user_;
  json["machine"] = machine_;
  json.update(eventFields(schedule_, event, due));
  json["outcome"] = outcome;
  json["message"] = message;
  writer_.add(json.dump(-1, ' ', true) + "\n");
}

std::optional<std::string> RunRecord::failure() { return writer_.finish().failure; }

Recorded readRecorded(const std::string& path, const std::string& schedule,
                      std::chrono::sys_seconds since) {
  Recorded recorded;
  // A FIFO or a device put in the record's place is not waited on.
  if (base::irregularFileReason(base::pathFromUtf8(path))) return recorded;
  std::ifstream in(base::pathFromUtf8(path), std::ios::binary);
  std::string line;
  const std::string marker = "\"dueSeconds\"";
  while (std::getline(in, line)) {
    if (line.size() > kMaxLineRead || line.find(marker) == std::string::npos) continue;
    const nlohmann::json json = nlohmann::json::parse(line, nullptr, false);
    if (!json.is_object() || json.value("schedule", "") != schedule) continue;
    const auto due = json.find("dueSeconds");
    const auto event = json.find("event");
    if (due == json.end() || !due->is_number_integer() || event == json.end() || !event->is_string())
      continue;
    const std::chrono::sys_seconds at{std::chrono::seconds(due->get<std::int64_t>())};
    if (at < since) continue;
    recorded.handled.insert({event->get<std::string>(), at.time_since_epoch().count()});
    if (!recorded.latestDue || *recorded.latestDue < at) recorded.latestDue = at;
  }
  return recorded;
}

std::optional<std::filesystem::path> defaultRecordPath(const base::Environment& environment) {
  const auto state = base::userStateFolder(environment);
  if (!state) return std::nullopt;
  return *state / "pacmd" / "schedule.log";
}

}  // namespace pa::schedule
