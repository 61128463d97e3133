/*
 * Runs a command on a private one-thread pool and brings its outcome back through a future
 * watcher, whose finished signal calls handOver in the runner's thread. running_ and onEnd_ are
 * touched only there, so they need no lock.
 */
#include "window/CommandRunner.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <climits>

namespace pa::window {

CommandRunner::CommandRunner(QObject* parent)
    : QObject(parent), pool_(std::make_unique<QThreadPool>()) {
  pool_->setMaxThreadCount(1);
  connect(&watcher_, &QFutureWatcher<CommandOutcome>::finished, this, &CommandRunner::handOver);
}

CommandRunner::~CommandRunner() {
  // Disconnected first, so that no outcome reaches a runner being destroyed.
  watcher_.disconnect(this);
  pool_.reset();  // waits for a running command
}

bool CommandRunner::start(Command command, OutcomeHandler onEnd) {
  if (running_ || pool_ == nullptr) return false;
  running_ = true;
  onEnd_ = std::move(onEnd);
  watcher_.setFuture(QtConcurrent::run(pool_.get(), [command = std::move(command)] {
    CommandOutcome outcome;
    try {
      outcome.result = command();
    } catch (...) {
      outcome.error = std::current_exception();
    }
    return outcome;
  }));
  return true;
}

// A true result does not clear isRunning(): that waits until the event loop has delivered the
// outcome.
bool CommandRunner::waitForEnd(std::chrono::milliseconds limit) {
  if (pool_ == nullptr) return false;
  return pool_->waitForDone(static_cast<int>(std::min<long long>(limit.count(), INT_MAX)));
}

void CommandRunner::abandon() {
  watcher_.disconnect(this);
  // Deliberately never freed: its thread may still be running the command.
  static_cast<void>(pool_.release());
  running_ = false;
  onEnd_ = nullptr;
}

void CommandRunner::handOver() {
  if (!running_) return;
  running_ = false;
  const CommandOutcome outcome = watcher_.result();
  // Taken out of the member, with running_ already false, so that the handler may itself start the
  // next command.
  const OutcomeHandler onEnd = std::move(onEnd_);
  onEnd_ = nullptr;
  if (onEnd) onEnd(outcome);
}

}  // namespace pa::window
