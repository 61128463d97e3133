#include "fleet/record/CommandRecord.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace pa::fleet {
namespace {

const char* outcomeName(DeviceOutcome::Kind kind) {
  switch (kind) {
    case DeviceOutcome::Kind::Sent:
      return "sent";
    case DeviceOutcome::Kind::Refused:
      return "refused";
    case DeviceOutcome::Kind::Failed:
      break;
  }
  return "failed";
}

nlohmann::ordered_json phaseName(const std::optional<http::ExchangePhase>& phase) {
  if (!phase) return nullptr;
  switch (*phase) {
    case http::ExchangePhase::Connect:
      return "connect";
    case http::ExchangePhase::Send:
      return "send";
    case http::ExchangePhase::AwaitReply:
      return "wait-reply";
    case http::ExchangePhase::ReadReply:
      break;
  }
  return "read-reply";
}

nlohmann::ordered_json limitName(const std::optional<http::ExpiredLimit>& limit) {
  if (!limit || *limit == http::ExpiredLimit::None) return nullptr;
  switch (*limit) {
    case http::ExpiredLimit::Connect:
      return "connect";
    case http::ExpiredLimit::Silence:
      return "silence";
    default:
      break;
  }
  return "command";
}

// The fields every record of a device's command opens with.
nlohmann::ordered_json commandRecord(const HostEntry& device, const device::SentCommand& command,
                                     const DeviceOutcome& outcome) {
  nlohmann::ordered_json record;
  record["started"] = utcTimestamp(outcome.started);
  record["name"] = device.name.empty() ? nlohmann::ordered_json(nullptr)
                                       : nlohmann::ordered_json(device.name);
  record["address"] = device.shownAddress();
  record["command"] = command.command;
  if (command.command == "settings") {
    record["phone"] = command.phone;
    record["delay"] = command.delay;
  } else {
    record["text"] = outcome.sentText ? *outcome.sentText : command.text;
  }
  if (outcome.round) record["round"] = *outcome.round;
  return record;
}

void addResult(nlohmann::ordered_json& record, const DeviceOutcome& outcome, bool withBody) {
  record["outcome"] = outcomeName(outcome.kind);
  record["status"] = outcome.status ? nlohmann::ordered_json(*outcome.status) : nullptr;
  if (withBody) record["body"] = outcome.body;
  record["message"] = outcome.message;
  record["milliseconds"] = outcome.milliseconds;
  if (outcome.tries) record["tries"] = *outcome.tries;
}

bool leftOut(const DeviceOutcome& outcome, bool failuresOnly) {
  return failuresOnly && outcome.kind == DeviceOutcome::Kind::Sent;
}

}  // namespace

std::string fleetJson(const std::vector<HostEntry>& devices, const device::SentCommand& command,
                      const std::vector<DeviceOutcome>& outcomes, bool failuresOnly) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (leftOut(outcomes[i], failuresOnly)) continue;
    nlohmann::ordered_json record = commandRecord(devices[i], command, outcomes[i]);
    addResult(record, outcomes[i], /*withBody=*/true);
    record["phase"] = phaseName(outcomes[i].phase);
    record["timeLimit"] = limitName(outcomes[i].expired);
    array.push_back(std::move(record));
  }
  return array.dump(2, ' ', true, nlohmann::json::error_handler_t::replace) + '\n';
}

std::string logLine(const HostEntry& device, const device::SentCommand& command,
                    const DeviceOutcome& outcome, const std::string& user,
                    const std::string& machine) {
  nlohmann::ordered_json record;
  record["started"] = utcTimestamp(outcome.started);
  record["user"] = user;
  record["machine"] = machine;
  record.update(commandRecord(device, command, outcome));
  addResult(record, outcome, /*withBody=*/false);
  return record.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + '\n';
}

std::string utcTimestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto milliseconds = floor<std::chrono::milliseconds>(time);
  const auto day = floor<days>(milliseconds);
  const year_month_day date(day);
  const hh_mm_ss clock(milliseconds - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ld.%03ldZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long>(clock.hours().count()),
                static_cast<long>(clock.minutes().count()),
                static_cast<long>(clock.seconds().count()),
                static_cast<long>(clock.subseconds().count()));
  return text;
}

}  // namespace pa::fleet
