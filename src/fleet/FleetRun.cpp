#include "fleet/FleetRun.h"

#include <atomic>
#include <exception>
#include <sstream>
#include <string>

#include "fleet/DeviceCommand.h"
#include "fleet/NameLookups.h"
#include "net/TcpConnector.h"

namespace pa::fleet {
namespace {

// A device's wire log as a run keeps it: whole up to kMaxKeptLog bytes.
std::string keptLog(std::string log) {
  if (log.size() <= kMaxKeptLog) return log;
  const std::size_t leftOut = log.size() - kMaxKeptLog;
  log.resize(kMaxKeptLog);
  return log + "\n[... " + std::to_string(leftOut) + " bytes of the log left out]\n";
}

}  // namespace

void explainOutOfMemory(DeviceOutcome& outcome) {
  outcome.kind = DeviceOutcome::Kind::Failed;
  outcome.message = outcome.shown =
      "The system ran out of memory during the command; the device may have taken it: check "
      "before sending it again.";
}

std::shared_ptr<net::Connector> sharedConnector(std::size_t lookupsAtOnce,
                                                std::shared_ptr<net::NameService> names) {
  try {
    auto counted = std::make_shared<CountedNameService>(
        names ? std::move(names) : std::make_shared<net::SystemNameService>());
    return std::make_shared<LookupBoundedConnector>(std::make_shared<net::TcpConnector>(counted),
                                                    counted, lookupsAtOnce);
  } catch (const std::exception&) {
    return nullptr;
  }
}

RunReport sendToAll(const std::vector<HostEntry>& devices, const Command& command,
                    const RunSettings& settings, const OutcomeCallback& onOutcome) {
  RunReport report;
  std::atomic<std::size_t> running{0};
  std::atomic<std::size_t> most{0};
  report.atOnce = runBounded(devices.size(), settings.parallel, [&](std::size_t i) {
    const std::size_t now = ++running;
    for (std::size_t seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    DeviceOutcome outcome;
    try {
      std::ostringstream wire;
      outcome = commandOn(devices[i].address, command, settings.http, settings.connector,
                          settings.keepWireLogs ? &wire : nullptr);
      if (settings.keepWireLogs) outcome.wireLog = keptLog(wire.str());
    } catch (...) {
      // Out of memory, even for the words that would say so: an outcome that needs no memory,
      // so that the device is reported all the same.
      outcome = DeviceOutcome{};
      outcome.outOfMemory = true;
      outcome.started = std::chrono::system_clock::now();
    }
    --running;
    onOutcome(i, std::move(outcome));
  });
  report.mostAtOnce = most.load();
  return report;
}

}  // namespace pa::fleet
