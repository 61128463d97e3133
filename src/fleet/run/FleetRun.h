#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "device/Command.h"
#include "fleet/devices/HostList.h"
#include "fleet/run/Clock.h"
#include "fleet/run/DeviceOutcome.h"
#include "fleet/run/Reachability.h"
#include "fleet/run/WorkerPool.h"
#include "http/HttpSettings.h"
#include "net/Connection.h"
#include "net/HostResolver.h"
#include "net/StopSignal.h"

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
  // More tries, up to this many, for a device whose command certainly did not reach it
  // (certainlyNotReached), each after its retryDelay while the other devices go on; 0: one try.
  int retries = 0;
  // The operator's stop, when the run can be stopped. Once stopped (its first step), no device
  // starts (each is reported "not sent: interrupted") and the waits between tries end. Once given
  // up (its second step), the run aborts its connector, so that the commands on the wire end at
  // once: each is reported "interrupted; may have taken the command" once its request may have
  // gone out. A run given a stop and no connector takes one of its own (sharedConnector), so that
  // it can give up its wire; a connector it is given is given up for good, so each run that can
  // be given up on its own needs a connector of its own.
  net::StopSignal* stop = nullptr;
  // What the waits between tries are timed by; the system's clock when empty.
  std::shared_ptr<Clock> clock;
  // Each device's own command (a saved message naming {device}, say), by its place in the list;
  // empty: every device gets the command given. Called from the run's loop threads.
  std::function<device::Command(std::size_t index)> commandFor;
  // Told, from the run's loop threads, as each device's command begins (as quick and as careful
  // as OutcomeCallback); empty: nobody asks.
  std::function<void(std::size_t index)> onStart;
  // How checkAll asks each device.
  CheckKind check = CheckKind::RootPage;
};

// The outcome of a device that a stopped run never started: failed, before any connection, with
// the message "not sent: interrupted".
DeviceOutcome notStarted();

// One connector for a whole run, so that the run needs one wake signal rather than one per
// device, which starts no name lookup while lookupsAtOnce are still running (a name server that
// does not answer; LookupBoundedConnector); names resolves (empty: the system's resolver). Empty
// when the system cannot make one (each device then tries on its own and says why it failed).
std::shared_ptr<net::Connector> sharedConnector(std::size_t lookupsAtOnce = kParallelCeiling,
                                                std::shared_ptr<net::NameService> names = {});

// Told each device's outcome as soon as its command has ended: index is the device's place in the
// list given. Called exactly once per device, from the run's loop threads (several at once, in
// the order the devices end) while other devices still wait: it must be quick, since the devices
// of its thread wait while it runs; it must guard what it shares and must not throw. A window
// hands the outcome to a queue that its own event loop drains.
//
// Out of memory: a device whose command ran out of memory, before even its outcome could be told,
// is reported once every other device has ended, from the run's calling thread, with outOfMemory
// set and the message "The system ran out of memory during the command; the device may have
// taken it: check before sending it again." Every front end thus shows and records it alike.
using OutcomeCallback = std::function<void(std::size_t index, DeviceOutcome outcome)>;

// What a run says of itself once every device has been reported.
struct RunReport {
  // How many devices could run at once: fewer than settings.parallel (and than the devices) when
  // the system refused threads or stacks.
  std::size_t atOnce = 0;
  // How many devices did run at once, at the most: at most atOnce.
  std::size_t mostAtOnce = 0;
};

// Sends command to every device, each on a channel of its own (commandOn), at most
// settings.parallel at once on fibers (runBounded), and reports each outcome to onOutcome as it
// arrives. Returns once every device has been reported. A fault of a device's command that is not
// the memory's (commandFor throwing, say) fails that device with its message, and the device may
// have taken the command. Throws std::bad_alloc only when memory is still short once the devices
// have ended, before the devices it ran out for are reported.
RunReport sendToAll(const std::vector<HostEntry>& devices, const device::Command& command,
                    const RunSettings& settings, const OutcomeCallback& onOutcome);

// Told whether each device took a connection, as soon as it is known; as OutcomeCallback.
using ReachabilityCallback = std::function<void(std::size_t index, Reachability reach)>;

// Checks every device without sending it a command (reachabilityOf, as settings.check says), on
// the same engine and settings as sendToAll (the time limits of settings.http; retries and
// commandFor do not apply; onStart is told as each device's check begins), and reports each
// device as it is known. Once stopped, no device starts (each is reported NotChecked, "not
// checked: interrupted"); a check on the wire that the connector's abort gives up ends at once.
RunReport checkAll(const std::vector<HostEntry>& devices, const RunSettings& settings,
                   const ReachabilityCallback& onReach);

}  // namespace pa::fleet
