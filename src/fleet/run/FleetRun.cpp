#include "fleet/run/FleetRun.h"

#include <atomic>
#include <exception>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fleet/run/DeviceCommand.h"
#include "fleet/run/NameLookups.h"
#include "fleet/run/Retry.h"
#include "net/TcpConnector.h"
#include "net/WinsockErrors.h"
#include "text/DisplayText.h"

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

// What a run holds while it goes: the settings it runs with (its own connector when it can be
// given up and was given none) and, while it lives, what giving up its wire does.
struct RunScope {
  explicit RunScope(const RunSettings& given) : settings(given) {
    if (!settings.clock) settings.clock = systemClock();
    if (!settings.stop) return;
    if (!settings.connector) settings.connector = sharedConnector(settings.parallel);
    if (settings.connector) {
      giveUp = settings.stop->onGiveUp([connector = settings.connector] { connector->abort(); });
    }
  }
  RunSettings settings;
  net::StopSignal::GiveUpRegistration giveUp;
};

// Waits, from a device's fiber, until delay has passed (true) or the run is stopped (false).
bool waitBeforeRetry(Clock& clock, std::chrono::seconds delay, net::StopSignal& stop) {
  const Clock::SteadyTime until = clock.steadyNow() + delay;
  for (;;) {
    switch (clock.sleepUntil(until, stop)) {
      case Clock::Waking::TimeCame:
        return true;
      case Clock::Waking::Stopped:
        return false;
      case Clock::Waking::WokenUp:
        break;  // no stop: the try waits on
    }
  }
}

// A device's command, tried again while it certainly did not reach the device and tries are left.
DeviceOutcome triedCommand(const HostEntry& device, const device::Command& command,
                           const RunSettings& settings, net::StopSignal* waits,
                           std::ostream* wire) {
  DeviceOutcome outcome;
  for (int attempt = 1;; ++attempt) {
    outcome = commandOn(device.address, command, settings.http, settings.connector, wire);
    if (settings.retries > 0) outcome.tries = attempt;
    const bool again = outcome.kind == DeviceOutcome::Kind::Failed &&
                       attempt <= settings.retries &&
                       certainlyNotReached({outcome.phase.value_or(http::ExchangePhase::Connect),
                                            outcome.requestSent, outcome.socketError,
                                            outcome.expired.value_or(http::ExpiredLimit::None)});
    if (!again || waits == nullptr ||
        !waitBeforeRetry(*settings.clock, retryDelay(attempt), *waits)) {
      break;
    }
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

// What became of a device whose outcome could not be reported when its command ended.
enum class Unreported : unsigned char { No, OutOfMemory, NotStarted };

// The outcome of a device whose command ran out of memory, said once memory is back.
DeviceOutcome outOfMemory(std::chrono::system_clock::time_point started) {
  DeviceOutcome outcome;
  outcome.kind = DeviceOutcome::Kind::Failed;
  outcome.outOfMemory = true;
  outcome.started = started;
  outcome.message = outcome.shown =
      "The system ran out of memory during the command; the device may have taken it: check "
      "before sending it again.";
  return outcome;
}

// A device's command failed for a fault of its own (not the memory's, not the device's): nobody
// can tell how far it came.
DeviceOutcome faulted(const std::exception& fault) {
  DeviceOutcome outcome;
  outcome.started = std::chrono::system_clock::now();
  outcome.requestSent = true;
  outcome.message = fault.what();
  outcome.shown = text::escapeDeviceText(fault.what());
  return outcome;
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
                    const RunSettings& given, const OutcomeCallback& onOutcome) {
  const RunScope scope(given);
  const RunSettings& settings = scope.settings;
  // The waits between tries watch the run's stop; a run that cannot be stopped waits on one of
  // its own, which nothing stops.
  std::optional<net::StopSignal> unstoppable;
  if (!settings.stop && settings.retries > 0) unstoppable.emplace();
  net::StopSignal* const waits = settings.stop ? settings.stop : unstoppable ? &*unstoppable : nullptr;
  // The devices that could not be reported as they ended, memory being short: reported once the
  // others have ended. Made before the run, so that marking one needs no memory.
  std::vector<Unreported> unreported(devices.size(), Unreported::No);
  std::vector<std::chrono::system_clock::time_point> startedAt(devices.size());
  RunReport report;
  std::atomic<std::size_t> running{0};
  std::atomic<std::size_t> most{0};
  report.atOnce = runBounded(devices.size(), settings.parallel, [&](std::size_t i) {
    startedAt[i] = std::chrono::system_clock::now();
    if (stopped(settings)) {
      try {
        onOutcome(i, notStarted());
      } catch (const std::bad_alloc&) {
        unreported[i] = Unreported::NotStarted;
      }
      return;
    }
    const std::size_t now = ++running;
    for (std::size_t seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    if (settings.onStart) settings.onStart(i);
    DeviceOutcome outcome;
    try {
      try {
        std::ostringstream wire;
        const device::Command own =
            settings.commandFor ? settings.commandFor(i) : device::Command{};
        outcome = triedCommand(devices[i], settings.commandFor ? own : command, settings, waits,
                               settings.keepWireLogs ? &wire : nullptr);
        if (settings.commandFor) outcome.sentText = device::sentCommand(own).text;
        if (settings.keepWireLogs) outcome.wireLog = keptLog(wire.str());
        markGivenUp(outcome, settings);
      } catch (const std::bad_alloc&) {
        throw;
      } catch (const std::exception& fault) {
        outcome = faulted(fault);
      }
    } catch (const std::bad_alloc&) {
      outcome.outOfMemory = true;
    }
    --running;
    if (outcome.outOfMemory) {
      unreported[i] = Unreported::OutOfMemory;
      return;
    }
    onOutcome(i, std::move(outcome));
  });
  report.mostAtOnce = most.load();
  for (std::size_t i = 0; i < devices.size(); ++i) {
    switch (unreported[i]) {
      case Unreported::No:
        break;
      case Unreported::OutOfMemory:
        onOutcome(i, outOfMemory(startedAt[i]));
        break;
      case Unreported::NotStarted:
        onOutcome(i, notStarted());
        break;
    }
  }
  return report;
}

RunReport checkAll(const std::vector<HostEntry>& devices, const RunSettings& given,
                   const ReachabilityCallback& onReach) {
  const RunScope scope(given);
  const RunSettings& settings = scope.settings;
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
