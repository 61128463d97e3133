/*
 * Sums up a run over many devices as an exit status, as text lines or as JSON. Addresses and
 * outcomes are parallel lists matched by index, so addresses needs at least as many entries as
 * outcomes. The lines print the shown text, while the JSON carries the unaltered message and
 * leaves the escaping to its final dump.
 */
#include "pacmd/DeviceOutcome.h"

#include <nlohmann/json.hpp>

#include "pacmd/TerminalText.h"
#include "text/Windows1252.h"

namespace pa::pacmd {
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

// A message of several lines (a socket error's code and description) on one line.
std::string joinLines(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops a CR only before an LF, so "10061\r\nConnection refused." becomes "10061 Connection
    // refused."; a lone CR stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i] == '\n' ? ' ' : text[i];
  }
  return out;
}

}  // namespace

ExitStatus exitStatusOf(const std::vector<DeviceOutcome>& outcomes) {
  bool refused = false;
  for (const DeviceOutcome& outcome : outcomes) {
    // One failure decides the result, so the rest need no look; an empty list ends as Success.
    if (outcome.kind == DeviceOutcome::Kind::Failed) return ExitStatus::Failed;
    refused = refused || outcome.kind == DeviceOutcome::Kind::Refused;
  }
  return refused ? ExitStatus::Refused : ExitStatus::Success;
}

std::string fleetLines(const std::vector<std::string>& addresses,
                       const std::vector<DeviceOutcome>& outcomes) {
  std::string lines;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    lines += escapeDeviceText(text::utf8ToWindows1252(addresses[i])) + ": " +
             joinLines(outcomes[i].shown) + '\n';
  }
  return lines;
}

std::string fleetJson(const std::vector<std::string>& addresses,
                      const std::vector<DeviceOutcome>& outcomes) {
  nlohmann::json array = nlohmann::json::array();
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const DeviceOutcome& outcome = outcomes[i];
    // nlohmann::json sorts object keys by name, so the output order is address, body, message,
    // milliseconds, outcome, status.
    array.push_back({{"address", addresses[i]},
                     {"outcome", outcomeName(outcome.kind)},
                     {"status", outcome.status ? nlohmann::json(*outcome.status) : nullptr},
                     {"body", outcome.body},
                     {"message", outcome.message},
                     {"milliseconds", outcome.milliseconds}});
  }
  return array.dump(2, ' ', true, nlohmann::json::error_handler_t::replace) + '\n';
}

}  // namespace pa::pacmd
