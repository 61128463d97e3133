/*
 * Runs a command or a reachability check against many devices on a worker thread and feeds the
 * results to a table on the window's thread. start or startCheck resets the table, begin makes a
 * new queue and stop signal, and the worker's callbacks put events into that queue. A timer moves
 * them to the table in batches. When the worker ends, end takes the last batch, keeps the record's
 * failure and emits finished.
 */
#include "campus/CampusRun.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <climits>
#include <filesystem>
#include <system_error>

#include "base/SystemPlatform.h"
#include "campus/RunTableModel.h"
#include "fleet/messages/MessageCommands.h"
#include "fleet/messages/MessageText.h"
#include "fleet/record/CommandLog.h"
#include "fleet/record/RecordedRounds.h"

namespace pa::campus {

CampusRun::CampusRun(RunTableModel& table, QObject* parent)
    : QObject(parent), table_(table), pool_(std::make_unique<QThreadPool>()) {
  // One thread is enough for one run at a time. The pool is this object's own, so waiting for it
  // waits for no other background work.
  pool_->setMaxThreadCount(1);
  connect(&batches_, &QTimer::timeout, this, &CampusRun::takeBatch);
  connect(&watcher_, &QFutureWatcher<void>::finished, this, &CampusRun::end);
}

CampusRun::~CampusRun() {
  // Disconnected first, so that end is not called on an object being destroyed. The wait comes
  // last because the worker reaches stop_ through a plain pointer and needs it until it has ended.
  watcher_.disconnect(this);
  // Nobody is left to see the devices at work: they are given up at once.
  if (stop_) stop_->giveUp();
  pool_->waitForDone();
}

void CampusRun::start(std::vector<fleet::HostEntry> devices, const device::Command& command,
                      Options options) {
  if (running_) return;
  std::shared_ptr<fleet::CommandLog> log;
  if (options.recordPath) {
    const std::filesystem::path path = base::pathFromUtf8(*options.recordPath);
    std::error_code ignored;  // a folder that cannot be made fails the opening, with its reason
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
    fleet::RecordLine fields;
    if (options.messageName) fields.set("messageName", *options.messageName);
    if (options.group) fields.set("group", *options.group);
    if (options.lockdown) fields.set("lockdown", *options.lockdown);
    log = std::make_shared<fleet::CommandLog>(
        *options.recordPath, device::sentCommand(command),
        fleet::RecordSource{base::userName(), base::machineName()},
        fleet::CommandLog::kDefaultLockWait, std::move(fields));
  }
  // Nothing of the last run is touched before this line: if opening the record throws, its table
  // stays and running_ is still false.
  table_.reset(devices);
  log_ = log;
  // begin must come before runSettings, which passes on the queue_ and stop_ made there.
  begin(options);

  const fleet::RunSettings settings = runSettings(options);
  fleet::RoundsPlan plan;
  plan.every = options.every;  // until stopped
  fleet::RoundCommands commands;
  if (options.message) {
    // Copies devices, so this has to stand before they are moved into the worker below. It is
    // called with a round's start, so {time} follows the rounds.
    commands = [command, devices, message = *options.message](fleet::Clock::WallTime startedAt) {
      return fleet::messageCommands(command, message, devices, fleet::localClockValues(startedAt));
    };
  }
  fleet::RoundReports reports;
  reports.started = [queue = queue_](const std::optional<fleet::Round>& round) {
    if (round) {
      queue->roundStarted({round->number, fleet::localTimeOfDay(round->startedAt), round->overran});
    }
  };
  reports.outcome = [queue = queue_](std::size_t index, fleet::DeviceOutcome outcome) {
    queue->ended(index, std::move(outcome));
  };
  // The worker shares the log to keep it alive, and log_ stays behind so that end can ask it for a
  // failure.
  watcher_.setFuture(QtConcurrent::run(
      pool_.get(), [devices = std::move(devices), command, settings, plan, log, commands, reports] {
        fleet::sendInRounds(devices, command, settings, plan, log.get(), commands, reports);
      }));
}

void CampusRun::startCheck(std::vector<fleet::HostEntry> devices, Options options) {
  if (running_) return;
  table_.reset(devices, RunKind::Check);
  log_.reset();
  begin(options);

  const fleet::RunSettings settings = runSettings(options);
  // stop is captured although the body does not name it: settings has only a plain pointer to it,
  // and the capture keeps it alive.
  watcher_.setFuture(QtConcurrent::run(
      pool_.get(), [devices = std::move(devices), settings, queue = queue_, stop = stop_] {
        fleet::checkAll(devices, settings, [&](std::size_t index, fleet::Reachability reach) {
          queue->reached(index, std::move(reach));
        });
      }));
}

fleet::RunSettings CampusRun::runSettings(const Options& options) const {
  fleet::RunSettings settings = options.settings;
  settings.stop = stop_.get();
  settings.clock = options.clock;
  settings.connector = options.connectors ? options.connectors()
                                          : fleet::sharedConnector(settings.parallel);
  settings.onStart = [queue = queue_](std::size_t index) { queue->started(index); };
  return settings;
}

void CampusRun::begin(const Options& options) {
  queue_ = std::make_shared<OutcomeQueue>();
  // A stop signal that was used once stays stopped, so a run that took over the last one would end
  // at once.
  stop_ = std::make_shared<net::StopSignal>();
  recordFailure_.reset();
  running_ = true;
  batches_.start(static_cast<int>(options.batchInterval.count()));
}

void CampusRun::stop() {
  if (running_ && stop_) stop_->request();
}

bool CampusRun::waitForDevices(std::chrono::milliseconds limit) {
  // The pool takes an int of milliseconds, so a longer limit is cut to INT_MAX, about 24 days.
  return pool_->waitForDone(static_cast<int>(std::min<long long>(limit.count(), INT_MAX)));
}

void CampusRun::takeBatch() {
  if (!queue_) return;
  std::vector<DeviceEvent> events = queue_->takeAll();
  if (events.empty()) return;
  table_.apply(events);
  emit progressed();
}

void CampusRun::end() {
  // The order counts. The last batch holds what was queued since the timer's last tick, the
  // failure is read before the log is let go, and running_ is cleared before the signal so that a
  // slot may start the next run.
  batches_.stop();
  takeBatch();
  if (log_) recordFailure_ = log_->failure();
  log_.reset();
  running_ = false;
  emit finished();
}

}  // namespace pa::campus
