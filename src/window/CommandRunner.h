#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>

#include "device/CommandResult.h"

class QThreadPool;

namespace pa::window {

// How a command ended: the channel's result, or the failure it threw.
struct CommandOutcome {
  device::CommandResult result;
  std::exception_ptr error;
};

// Runs one command at a time on a worker thread, so that the window keeps repainting and
// responding while the device takes its time, and hands each outcome back on the thread that
// owns the runner (the window's). The command must touch nothing that thread uses meanwhile.
class CommandRunner : public QObject {
  Q_OBJECT

 public:
  using Command = std::function<device::CommandResult()>;
  using OutcomeHandler = std::function<void(const CommandOutcome&)>;

  explicit CommandRunner(QObject* parent = nullptr);
  // Waits for a command still running, unless it was abandoned.
  ~CommandRunner() override;

  CommandRunner(const CommandRunner&) = delete;
  CommandRunner& operator=(const CommandRunner&) = delete;

  // From start() until its outcome has been handed over.
  bool isRunning() const { return running_; }

  // Runs command on the worker thread, catching whatever it throws; onEnd then gets the outcome
  // on the runner's thread, through its event loop. Does nothing and returns false while another
  // command runs.
  bool start(Command command, OutcomeHandler onEnd);

  // Waits up to limit for the running command to return; true when no command runs any more.
  bool waitForEnd(std::chrono::milliseconds limit);

  // Leaves a command that did not end in time to the end of the process: neither the runner nor
  // its worker thread waits for it or is freed under it. Its outcome is never handed over.
  void abandon();

 private:
  void handOver();

  std::unique_ptr<QThreadPool> pool_;  // null once abandoned
  QFutureWatcher<CommandOutcome> watcher_;
  OutcomeHandler onEnd_;
  bool running_ = false;
};

}  // namespace pa::window
