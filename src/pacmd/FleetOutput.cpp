#include "pacmd/FleetOutput.h"

#include "fleet/DeviceText.h"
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
    lines += fleet::escapeDeviceText(text::utf8ToWindows1252(devices[i].label())) + ": " +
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

}  // namespace pa::pacmd
