#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "fleet/Command.h"
#include "fleet/DeviceOutcome.h"
#include "fleet/HostList.h"
#include "fleet/WorkerPool.h"
#include "http/HttpSettings.h"
#include "net/Connection.h"

namespace pa::fleet {

// How a command goes to many devices at once. What a run may later be asked besides (to stop, to
// try again, to repeat, to check without sending) belongs here too.
struct RunSettings {
  // Every device's exchange: its time limits and the rest.
  http::HttpSettings http;
  // At most this many devices at once (chooseParallel); the system may give fewer.
  std::size_t parallel = kParallelCeiling;
  // Opens every device's connections, from several threads at once; empty: each device's channel
  // opens its own. sharedConnector() gives one for a whole run.
  std::shared_ptr<net::Connector> connector;
  // Each device's wire as lines in its outcome's wireLog, whole up to kMaxKeptLog bytes.
  bool keepWireLogs = false;
  // Asked before each device starts: once it reads true, no further device starts, and each one
  // left is reported at once as not sent (notSentOutcome). Null: the run is never stopped.
  const std::atomic<bool>* stop = nullptr;
  // Told, from the run's loop threads, as each device's command begins (as quick and as careful
  // as OutcomeCallback); empty: nobody asks.
  std::function<void(std::size_t index)> onStart;
};

// The outcome of a device that a stopped run never started: failed, before any connection, with
// the message "not sent: stopped".
DeviceOutcome notSentOutcome();

// One connector for a whole run, so that the run needs one wake signal rather than one per
// device; empty when the system cannot make one (each device then tries on its own and says why it
// failed).
std::shared_ptr<net::Connector> sharedConnector();

// Told each device's outcome as soon as its command has ended: index is the device's place in the
// list given. Called exactly once per device, from the run's loop threads (several at once, in
// the order the devices end) while other devices still wait: it must be quick, since the devices
// of its thread wait while it runs; it must guard what it shares and must not throw. A window
// hands the outcome to a queue that its own event loop drains.
using OutcomeCallback = std::function<void(std::size_t index, DeviceOutcome outcome)>;

// What a run says of itself once every device has been reported.
struct RunReport {
  // How many devices could run at once: fewer than settings.parallel (and than the devices) when
  // the system refused threads or stacks.
  std::size_t atOnce = 0;
};

// Sends command to every device, each on a channel of its own (commandOn), at most
// settings.parallel at once on fibers (runBounded), and reports each outcome to onOutcome as it
// arrives. Returns once every device has been reported.
RunReport sendToAll(const std::vector<HostEntry>& devices, const Command& command,
                    const RunSettings& settings, const OutcomeCallback& onOutcome);

}  // namespace pa::fleet
