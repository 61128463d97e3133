/*
 * Builds the fields of one device's command from its outcome, for two uses: a line of the record
 * and an object in a JSON array. Both go through addCommand and addResult, so the fields they
 * share have the same names and order. The record's line opens with recordLine's fields and tells
 * failures apart further, while the array adds the answer, the phase and the time limit. A
 * RecordLine keeps a field where it was first set, so the order of the calls here is the order of
 * the fields written.
 */
#include "fleet/record/CommandRecord.h"

#include <cstdint>

#include "fleet/run/Delivery.h"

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
  // Failed shares this return, so a value outside the enumeration is named "failed" too.
  return "failed";
}

RecordValue phaseName(const std::optional<http::ExchangePhase>& phase) {
  if (!phase) return nullptr;
  switch (*phase) {
    case http::ExchangePhase::Connect:
      return std::string("connect");
    case http::ExchangePhase::Send:
      return std::string("send");
    case http::ExchangePhase::AwaitReply:
      return std::string("wait-reply");
    case http::ExchangePhase::ReadReply:
      break;
  }
  return std::string("read-reply");
}

// An absent limit and None both become null; a limit other than Connect and Silence is named
// "command".
RecordValue limitName(const std::optional<http::ExpiredLimit>& limit) {
  if (!limit || *limit == http::ExpiredLimit::None) return nullptr;
  switch (*limit) {
    case http::ExpiredLimit::Connect:
      return std::string("connect");
    case http::ExpiredLimit::Silence:
      return std::string("silence");
    default:
      break;
  }
  return std::string("command");
}

RecordValue textOrNull(const std::string& text) {
  if (text.empty()) return nullptr;
  return text;
}

// The device and what it was sent.
void addCommand(RecordLine& line, const HostEntry& device, const device::SentCommand& command,
                const DeviceOutcome& outcome) {
  line.set("name", textOrNull(device.name));
  line.set("address", device.shownAddress());
  line.set("command", command.command);
  if (command.command == "settings") {
    line.set("phone", command.phone);
    line.set("delay", static_cast<std::int64_t>(command.delay));
  } else {
    // A text kept with the outcome wins over the command's own, so the line shows what was
    // recorded for this device.
    line.set("text", outcome.sentText ? *outcome.sentText : command.text);
  }
  if (outcome.round) line.set("round", static_cast<std::int64_t>(*outcome.round));
}

// How the device took it; its answer too when withBody.
void addResult(RecordLine& line, const DeviceOutcome& outcome, bool withBody) {
  line.set("outcome", std::string(outcomeName(outcome.kind)));
  line.set("status", outcome.status ? RecordValue(static_cast<std::int64_t>(*outcome.status))
                                    : RecordValue(nullptr));
  if (withBody) line.set("body", outcome.body);
  line.set("message", outcome.message);
  line.set("milliseconds", static_cast<std::int64_t>(outcome.milliseconds));
  if (outcome.tries) line.set("tries", static_cast<std::int64_t>(*outcome.tries));
}

bool leftOut(const DeviceOutcome& outcome, bool failuresOnly) {
  return failuresOnly && outcome.kind == DeviceOutcome::Kind::Sent;
}

}  // namespace

const char* recordedOutcome(const DeviceOutcome& outcome) {
  // A failure is told apart further: how far the command went.
  if (outcome.kind != DeviceOutcome::Kind::Failed) return outcomeName(outcome.kind);
  // The stop is looked at before deliveryOf, so an interrupted command is not named
  // "may-have-taken", even when its request had gone out.
  if (outcome.interrupted) return outcome.requestSent ? "interrupted" : "not-sent";
  return deliveryOf(outcome) == Delivery::MayHaveTaken ? "may-have-taken" : "failed";
}

RecordLine commandLine(const HostEntry& device, const device::SentCommand& command,
                       const DeviceOutcome& outcome, const RecordSource& source) {
  RecordLine line = recordLine(outcome.started, source);
  addCommand(line, device, command, outcome);
  addResult(line, outcome, /*withBody=*/false);
  // Replaces the plain name that addResult set, without moving the field: a Failed outcome with
  // interrupted and requestSent both true goes from "failed" to "interrupted", still ahead of
  // status.
  line.set("outcome", std::string(recordedOutcome(outcome)));
  return line;
}

std::string logLine(const HostEntry& device, const device::SentCommand& command,
                    const DeviceOutcome& outcome, const RecordSource& source) {
  return commandLine(device, command, outcome, source).text();
}

std::string fleetJson(const std::vector<HostEntry>& devices, const device::SentCommand& command,
                      const std::vector<DeviceOutcome>& outcomes, bool failuresOnly) {
  std::vector<RecordLine> lines;
  // Entries are paired by index, so devices must be in the same order as outcomes and at least as
  // long.
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    // A refusal counts as a failure here: of one Sent, one Refused and one Failed outcome,
    // failuresOnly keeps the last two.
    if (leftOut(outcomes[i], failuresOnly)) continue;
    RecordLine line;
    line.set("started", utcTimestamp(outcomes[i].started));
    addCommand(line, devices[i], command, outcomes[i]);
    addResult(line, outcomes[i], /*withBody=*/true);
    line.set("phase", phaseName(outcomes[i].phase));
    line.set("timeLimit", limitName(outcomes[i].expired));
    lines.push_back(std::move(line));
  }
  return recordArray(lines);
}

}  // namespace pa::fleet
