#include "fleet/run/FleetRun.h"

#include <atomic>
#include <exception>
#include <sstream>
#include <string>
#include <thread>

#include "fleet/run/DeviceCommand.h"
#include "fleet/run/NameLookups.h"
#include "fleet/run/Retry.h"
#include "net/SocketError.h"
#include "net/TcpConnection.h"
#include "net/TcpConnector.h"
#include "net/WinsockErrors.h"

namespace pa::fleet {
namespace {

// A device's wire log as a run keeps it: whole up to kMaxKeptLog bytes.
std::string keptLog(std::string log) {
  if (log.size() <= kMaxKeptLog) return log;
  const std::size_t leftOut = log.size() - kMaxKeptLog;
  log.resize(kMaxKeptLog);
  return log + "\n[... " + std::to_string(leftOut) + " bytes of the log left out]\n";
}

bool stopped(const RunSettings& settings) { return settings.stop && settings.stop->stopped(); }

// Waits, from a device's fiber, until delay has passed (true) or the run is stopped (false).
bool waitBeforeRetry(std::chrono::seconds delay, const StopRequest* stop) {
  const net::Deadline until = net::Clock::now() + delay;
  if (stop == nullptr || stop->stopSignal().wake().watched() == net::platform::kInvalidSocket) {
    // Nothing to wake the wait: it looks at the stop every tenth of a second.
    while (net::Clock::now() < until && !(stop && stop->stopped()))
      std::this_thread::sleep_for(std::min<net::Clock::duration>(std::chrono::milliseconds(100),
                                                                 until - net::Clock::now()));
    return !(stop && stop->stopped());
  }
  const net::AbortSignal& signal = stop->stopSignal();
  while (!signal.raised() && net::Clock::now() < until) {
    try {
      // The wake signal's own socket turns readable once it is raised.
      net::waitUntilReady(signal.wake().watched(), false, until, &signal);
    } catch (const net::SocketError& error) {
      if (error.code() != net::kWsaTimedOut && error.code() != net::kWsaInterrupted) break;
    }
  }
  return !signal.raised();
}

// A device's command, tried again while it certainly did not reach the device and tries are left.
DeviceOutcome triedCommand(const HostEntry& device, const device::Command& command,
                           const RunSettings& settings, std::ostream* wire) {
  DeviceOutcome outcome;
  for (int attempt = 1;; ++attempt) {
    outcome = commandOn(device.address, command, settings.http, settings.connector, wire);
    if (settings.retries > 0) outcome.tries = attempt;
    const bool again = outcome.kind == DeviceOutcome::Kind::Failed &&
                       attempt <= settings.retries &&
                       certainlyNotReached({outcome.phase.value_or(http::ExchangePhase::Connect),
                                            outcome.requestSent, outcome.socketError,
                                            outcome.expired.value_or(http::ExpiredLimit::None)});
    if (!again || !waitBeforeRetry(retryDelay(attempt), settings.stop)) break;
  }
  if (outcome.tries && *outcome.tries > 1) {
    const std::string note = " (" + std::to_string(*outcome.tries) + " tries)";
    if (outcome.kind == DeviceOutcome::Kind::Sent) {
      outcome.message = outcome.shown = "Command sent on try " + std::to_string(*outcome.tries);
    } else {
      outcome.message += note;
      outcome.shown += note;
    }
  }
  return outcome;
}

// A command given up on the wire at the operator's second request says so, and whether the device
// may have it.
void markGivenUp(DeviceOutcome& outcome, const RunSettings& settings) {
  if (!settings.stop || !settings.stop->givenUp() || outcome.kind != DeviceOutcome::Kind::Failed ||
      outcome.socketError != net::kWsaInterrupted) {
    return;
  }
  outcome.interrupted = true;
  outcome.message = outcome.shown = outcome.requestSent
                                        ? "interrupted; may have taken the command"
                                        : "not sent: interrupted";
}

}  // namespace

DeviceOutcome notStarted() {
  DeviceOutcome outcome;
  outcome.started = std::chrono::system_clock::now();
  outcome.interrupted = true;
  outcome.requestSent = false;
  outcome.message = outcome.shown = "not sent: interrupted";
  return outcome;
}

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

RunReport sendToAll(const std::vector<HostEntry>& devices, const device::Command& command,
                    const RunSettings& settings, const OutcomeCallback& onOutcome) {
  RunReport report;
  std::atomic<std::size_t> running{0};
  std::atomic<std::size_t> most{0};
  report.atOnce = runBounded(devices.size(), settings.parallel, [&](std::size_t i) {
    if (stopped(settings)) {
      onOutcome(i, notStarted());
      return;
    }
    const std::size_t now = ++running;
    for (std::size_t seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    if (settings.onStart) settings.onStart(i);
    DeviceOutcome outcome;
    try {
      std::ostringstream wire;
      const device::Command own = settings.commandFor ? settings.commandFor(i) : device::Command{};
      outcome = triedCommand(devices[i], settings.commandFor ? own : command, settings,
                             settings.keepWireLogs ? &wire : nullptr);
      if (settings.commandFor) outcome.sentText = device::sentCommand(own).text;
      if (settings.keepWireLogs) outcome.wireLog = keptLog(wire.str());
      markGivenUp(outcome, settings);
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

RunReport checkAll(const std::vector<HostEntry>& devices, const RunSettings& settings,
                   const ReachabilityCallback& onReach) {
  RunReport report;
  report.atOnce = runBounded(devices.size(), settings.parallel, [&](std::size_t i) {
    Reachability reach;
    if (stopped(settings)) {
      reach.started = std::chrono::system_clock::now();
      reach.outcome = Reachability::Outcome::NotChecked;
      reach.message = reach.shown = "not checked: interrupted";
    } else {
      if (settings.onStart) settings.onStart(i);
      reach = reachabilityOf(devices[i].address, settings.http, settings.connector, settings.check);
    }
    onReach(i, std::move(reach));
  });
  return report;
}

}  // namespace pa::fleet
