#include "pacmd/FleetOutput.h"

#include <nlohmann/json.hpp>

#include "fleet/record/CommandRecord.h"
#include "text/DisplayText.h"
#include "text/Windows1252.h"

namespace pa::pacmd {
namespace {

// A message of several lines (a socket error's code and description) on one line.
std::string joinLines(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i] == '\n' ? ' ' : text[i];
  }
  return out;
}

}  // namespace

ExitStatus exitStatusOf(const std::vector<DeviceOutcome>& outcomes) {
  bool refused = false;
  for (const DeviceOutcome& outcome : outcomes) {
    if (outcome.kind == DeviceOutcome::Kind::Failed) return ExitStatus::Failed;
    refused = refused || outcome.kind == DeviceOutcome::Kind::Refused;
  }
  return refused ? ExitStatus::Refused : ExitStatus::Success;
}

std::string fleetLines(const std::vector<HostEntry>& devices,
                       const std::vector<DeviceOutcome>& outcomes, bool failuresOnly) {
  std::string lines;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (failuresOnly && outcomes[i].kind == DeviceOutcome::Kind::Sent) continue;
    lines += text::escapeLineText(devices[i].label()) + ": " +
             joinLines(outcomes[i].shown) + '\n';
  }
  return lines;
}

std::string failureSummary(const std::vector<DeviceOutcome>& outcomes) {
  std::size_t failed = 0;
  for (const DeviceOutcome& outcome : outcomes) {
    if (outcome.kind != DeviceOutcome::Kind::Sent) ++failed;
  }
  return std::to_string(failed) + " of " + std::to_string(outcomes.size()) + " devices failed";
}

std::string reachabilityText(const fleet::Reachability& reach) {
  if (reach.up) return "up, " + std::to_string(reach.milliseconds) + " ms";
  if (reach.notTried) return reach.shown;
  return "down: " + joinLines(reach.shown);
}

std::string reachabilityLines(const std::vector<HostEntry>& devices,
                              const std::vector<fleet::Reachability>& reaches, bool downOnly) {
  std::string lines;
  for (std::size_t i = 0; i < reaches.size(); ++i) {
    if (downOnly && reaches[i].up) continue;
    lines += text::escapeLineText(devices[i].label()) + ": " + reachabilityText(reaches[i]) + '\n';
  }
  return lines;
}

std::string reachabilityJson(const std::vector<HostEntry>& devices,
                             const std::vector<fleet::Reachability>& reaches, bool downOnly) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < reaches.size(); ++i) {
    if (downOnly && reaches[i].up) continue;
    nlohmann::ordered_json record;
    record["started"] = fleet::utcTimestamp(reaches[i].started);
    record["name"] = devices[i].name.empty() ? nlohmann::ordered_json(nullptr)
                                             : nlohmann::ordered_json(devices[i].name);
    record["address"] = devices[i].shownAddress();
    record["outcome"] = reaches[i].up ? "up" : "down";
    record["message"] = reaches[i].message;
    record["milliseconds"] = reaches[i].milliseconds;
    array.push_back(std::move(record));
  }
  return array.dump(2, ' ', true, nlohmann::json::error_handler_t::replace) + '\n';
}

std::string downSummary(const std::vector<fleet::Reachability>& reaches) {
  std::size_t down = 0;
  for (const fleet::Reachability& reach : reaches) {
    if (!reach.up) ++down;
  }
  return std::to_string(down) + " of " + std::to_string(reaches.size()) + " devices down";
}

}  // namespace pa::pacmd
