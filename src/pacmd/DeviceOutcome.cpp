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

nlohmann::json phaseName(const std::optional<http::ExchangePhase>& phase) {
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

nlohmann::json limitName(const std::optional<http::ExpiredLimit>& limit) {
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
                       const std::vector<DeviceOutcome>& outcomes) {
  std::string lines;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    lines += escapeDeviceText(text::utf8ToWindows1252(devices[i].label())) + ": " +
             joinLines(outcomes[i].shown) + '\n';
  }
  return lines;
}

std::string fleetJson(const std::vector<HostEntry>& devices,
                      const std::vector<DeviceOutcome>& outcomes) {
  nlohmann::json array = nlohmann::json::array();
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const DeviceOutcome& outcome = outcomes[i];
    const std::string& name = devices[i].name;
    array.push_back({{"name", name.empty() ? nlohmann::json(nullptr) : nlohmann::json(name)},
                     {"address", devices[i].address},
                     {"outcome", outcomeName(outcome.kind)},
                     {"status", outcome.status ? nlohmann::json(*outcome.status) : nullptr},
                     {"body", outcome.body},
                     {"message", outcome.message},
                     {"milliseconds", outcome.milliseconds},
                     {"phase", phaseName(outcome.phase)},
                     {"timeLimit", limitName(outcome.expired)}});
  }
  return array.dump(2, ' ', true, nlohmann::json::error_handler_t::replace) + '\n';
}

}  // namespace pa::pacmd
