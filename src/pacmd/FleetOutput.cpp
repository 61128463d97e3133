/*
 * Renders the results of a command or of a reachability check over many devices as lines, JSON or
 * a one-line summary. Devices and results are parallel lists matched by index, so devices needs at
 * least as many entries as there are results. The filters skip entries without shifting that
 * index, and the summaries count over the full list, whatever was filtered from the lines.
 */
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
    // Skipping the CR of a CR LF leaves one blank per line break instead of a stray CR and a
    // blank; an empty line in between still gives two blanks.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i] == '\n' ? ' ' : text[i];
  }
  return out;
}

}  // namespace

std::string devicesText(std::size_t count) {
  // Only 1 takes the singular; none reads "0 devices".
  return std::to_string(count) + (count == 1 ? " device" : " devices");
}

ExitStatus exitStatusOf(const std::vector<DeviceOutcome>& outcomes) {
  bool refused = false;
  for (const DeviceOutcome& outcome : outcomes) {
    // Returns at the first failure, whereas a refusal is only remembered, since a later device may
    // still have failed.
    if (outcome.kind == DeviceOutcome::Kind::Failed) return ExitStatus::Failed;
    refused = refused || outcome.kind == DeviceOutcome::Kind::Refused;
  }
  return refused ? ExitStatus::Refused : ExitStatus::Success;
}

std::string fleetLines(const std::vector<HostEntry>& devices,
                       const std::vector<DeviceOutcome>& outcomes, bool failuresOnly) {
  std::string lines;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    // Refused devices count as failures here, so they stay listed; the result is empty when every
    // device took the command.
    if (failuresOnly && outcomes[i].kind == DeviceOutcome::Kind::Sent) continue;
    // Only the label is escaped here: the shown text is expected to be fit for a terminal already,
    // and escaping it again could alter it.
    lines += text::escapeLineText(devices[i].label()) + ": " +
             joinLines(outcomes[i].shown) + '\n';
  }
  return lines;
}

std::string failureSummary(const std::vector<DeviceOutcome>& outcomes) {
  std::size_t failed = 0;
  for (const DeviceOutcome& outcome : outcomes) {
    // Counts refusals too, in step with the failuresOnly filter: 1 refused and 2 failed among 5
    // give "3 of 5 devices failed".
    if (outcome.kind != DeviceOutcome::Kind::Sent) ++failed;
  }
  return std::to_string(failed) + " of " + devicesText(outcomes.size()) + " failed";
}

std::string reachabilityText(const fleet::Reachability& reach) {
  using Outcome = fleet::Reachability::Outcome;
  switch (reach.outcome) {
    case Outcome::Up:
      return "up, " + std::to_string(reach.milliseconds) + " ms";
    case Outcome::Down:
      return "down: " + joinLines(reach.shown);
    // These three get no prefix, so their shown text must make sense by itself after the device's
    // label.
    case Outcome::Answers:
    case Outcome::NoAnswer:
    case Outcome::NotChecked:
      break;
  }
  return joinLines(reach.shown);
}

std::string reachabilityLines(const std::vector<HostEntry>& devices,
                              const std::vector<fleet::Reachability>& reaches, bool downOnly) {
  std::string lines;
  for (std::size_t i = 0; i < reaches.size(); ++i) {
    if (downOnly && reaches[i].up()) continue;
    lines += text::escapeLineText(devices[i].label()) + ": " + reachabilityText(reaches[i]) + '\n';
  }
  return lines;
}

std::string reachabilityJson(const std::vector<HostEntry>& devices,
                             const std::vector<fleet::Reachability>& reaches, bool downOnly) {
  // The ordered kind keeps keys as inserted, so the assignments below fix the order in which
  // readers see them.
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < reaches.size(); ++i) {
    if (downOnly && reaches[i].up()) continue;
    nlohmann::ordered_json record;
    record["started"] = fleet::utcTimestamp(reaches[i].started);
    // A device without a name gets null rather than an empty string, keeping the key present in
    // every record.
    record["name"] = devices[i].name.empty() ? nlohmann::ordered_json(nullptr)
                                             : nlohmann::ordered_json(devices[i].name);
    record["address"] = devices[i].shownAddress();
    record["outcome"] = fleet::outcomeWord(reaches[i].outcome);
    record["status"] = reaches[i].status ? nlohmann::ordered_json(*reaches[i].status)
                                         : nlohmann::ordered_json(nullptr);
    record["message"] = reaches[i].message;
    record["milliseconds"] = reaches[i].milliseconds;
    array.push_back(std::move(record));
  }
  // When the filter leaves nothing, this still yields a valid document, "[]" and a line end.
  // Invalid UTF-8 is replaced instead of making the dump throw.
  return array.dump(2, ' ', true, nlohmann::json::error_handler_t::replace) + '\n';
}

std::string downSummary(const std::vector<fleet::Reachability>& reaches) {
  using Outcome = fleet::Reachability::Outcome;
  std::size_t down = 0, answers = 0, noAnswer = 0, notChecked = 0;
  for (const fleet::Reachability& reach : reaches) {
    // Each outcome other than Up raises exactly one counter, so their sum below is the number of
    // devices not up. A new outcome needs a counter and a part of its own.
    switch (reach.outcome) {
      case Outcome::Up: break;
      case Outcome::Answers: ++answers; break;
      case Outcome::NoAnswer: ++noAnswer; break;
      case Outcome::NotChecked: ++notChecked; break;
      case Outcome::Down: ++down; break;
    }
  }
  const std::size_t notUp = down + answers + noAnswer + notChecked;
  const std::string of = std::to_string(notUp) + " of " + devicesText(reaches.size());
  // Equal only when the other three counters are 0, which includes all devices being up: "0 of 4
  // devices down".
  if (notUp == down) return of + " down";
  std::string parts;
  auto part = [&parts](std::size_t count, const std::string& words) {
    // Zero counts are left out, and the comma goes before every part but the first. With 2 down
    // and 1 not answering among 10, the result is "3 of 10 devices not up: 2 down, 1 not
    // answering".
    if (count > 0) parts += (parts.empty() ? "" : ", ") + std::to_string(count) + " " + words;
  };
  part(down, "down");
  part(answers, "answering with an error status");
  part(noAnswer, "not answering");
  part(notChecked, "not checked");
  return of + " not up: " + parts;
}

}  // namespace pa::pacmd
