#include "fleet/FleetRun.h"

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
  report.atOnce = runBounded(devices.size(), settings.parallel, [&](std::size_t i) {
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
