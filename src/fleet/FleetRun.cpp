/*
 * Runs one command against a list of devices and hands over each outcome as soon as it is known.
 * runBounded calls the loop body with a device's index, and the body either reports that device as
 * not sent or runs commandOn and reports the result. A standard exception on the way becomes the
 * outcome's message, so the other devices still get their turn.
 */
#include "fleet/FleetRun.h"

#include <exception>
#include <sstream>
#include <string>

#include "fleet/DeviceCommand.h"
#include "net/TcpConnector.h"

namespace pa::fleet {
namespace {

// A device's wire log as a run keeps it: whole up to kMaxKeptLog bytes.
std::string keptLog(std::string log) {
  if (log.size() <= kMaxKeptLog) return log;
  // The marker comes on top of the limit: a log of 1,048,676 bytes keeps its first 1,048,576 and
  // reports 100 left out.
  const std::size_t leftOut = log.size() - kMaxKeptLog;
  log.resize(kMaxKeptLog);
  return log + "\n[... " + std::to_string(leftOut) + " bytes of the log left out]\n";
}

}  // namespace

std::shared_ptr<net::Connector> sharedConnector() {
  try {
    return std::make_shared<net::TcpConnector>();
  } catch (const std::exception&) {
    return nullptr;
  }
}

DeviceOutcome notSentOutcome() {
  DeviceOutcome outcome;
  outcome.kind = DeviceOutcome::Kind::Failed;
  outcome.message = outcome.shown = "not sent: stopped";
  outcome.started = std::chrono::system_clock::now();
  return outcome;
}

RunReport sendToAll(const std::vector<HostEntry>& devices, const Command& command,
                    const RunSettings& settings, const OutcomeCallback& onOutcome) {
  RunReport report;
  report.atOnce = runBounded(devices.size(), settings.parallel, [&](std::size_t i) {
    // Read once per device, before onStart, so a command already under way runs to its end.
    if (settings.stop && settings.stop->load()) {
      onOutcome(i, notSentOutcome());
      return;
    }
    if (settings.onStart) settings.onStart(i);
    // Starts as Failed, which is what remains when commandOn throws before the assignment.
    DeviceOutcome outcome;
    try {
      std::ostringstream wire;
      outcome = commandOn(devices[i].address, command, settings.http, settings.connector,
                          settings.keepWireLogs ? &wire : nullptr);
      if (settings.keepWireLogs) outcome.wireLog = keptLog(wire.str());
    } catch (const std::exception& error) {  // out of memory for the wire log, say
      outcome.message = outcome.shown = error.what();
    }
    onOutcome(i, std::move(outcome));
  });
  return report;
}

}  // namespace pa::fleet
