#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "campus/OutcomeQueue.h"
#include "device/Command.h"
#include "fleet/devices/HostList.h"
#include "fleet/run/FleetRun.h"
#include "fleet/run/Clock.h"
#include "net/Connection.h"
#include "net/StopSignal.h"

class QThreadPool;

namespace pa::fleet {
class CommandLog;
}

namespace pa::campus {

class RunTableModel;

// One command to many devices from the window: the fleet's run on a thread of its own, each
// device's start and outcome handed through an OutcomeQueue to the table, which takes them in
// batches on the window's thread (every batchInterval), and each outcome written to the command
// record as it arrives; once, or in rounds until stopped. Or a check of the same devices, which
// sends nothing and records nothing. One run at a time, each with a stop and a connector of its
// own, so that giving up one run's wire leaves the next run's alone.
class CampusRun : public QObject {
  Q_OBJECT

 public:
  struct Options {
    // How the devices are reached; its stop and connector are the run's own.
    fleet::RunSettings settings;
    // Makes each run's connector; empty: fleet::sharedConnector.
    std::function<std::shared_ptr<net::Connector>()> connectors;
    // The command record's file (its folder made when missing); nothing: no record.
    std::optional<std::string> recordPath;
    // What the record's lines name besides the command: the saved message and the group.
    std::optional<std::string> messageName;
    std::optional<std::string> group;
    // The lockdown the command belongs to (LockdownRun's id), named on each of its lines.
    std::optional<std::string> lockdown;
    std::chrono::milliseconds batchInterval{50};
    // A saved message to speak: each device hears it with its own {device}, and {time} and {date}
    // of the round's start; the command's text is then the first device's, as the record shows it.
    std::optional<std::string> message;
    // Rounds this far apart until stopped (each round's outcomes recorded with its number);
    // nothing: once.
    std::optional<std::chrono::seconds> every;
    // What the rounds (and the waits between tries) are timed by; empty: the system's clock.
    std::shared_ptr<fleet::Clock> clock;
  };

  explicit CampusRun(RunTableModel& table, QObject* parent = nullptr);
  // Stops a run still going and waits for the devices already at work.
  ~CampusRun() override;
  CampusRun(const CampusRun&) = delete;
  CampusRun& operator=(const CampusRun&) = delete;

  // Resets the table to devices and sends them command. Throws base::AppendFileError, sending
  // nothing, when the record cannot be opened. Does nothing while a run goes on.
  void start(std::vector<fleet::HostEntry> devices, const device::Command& command, Options options);
  // Resets the table to a check of devices and connects to each without sending anything (as
  // pacmd check: nothing recorded). Does nothing while a run goes on.
  void startCheck(std::vector<fleet::HostEntry> devices, Options options);
  // The operator's next step: the first starts no new device (each one left is reported as not
  // sent) and lets those at work finish within their time limits; the second gives those up at
  // once.
  void stop();
  bool isRunning() const { return running_; }
  bool stopping() const { return stop_ && stop_->stopped(); }
  bool givingUp() const { return stop_ && stop_->givenUp(); }
  // Waits up to limit for the run's devices to end (the table is brought up to date by the event
  // loop afterwards); true when no run goes on any more.
  bool waitForDevices(std::chrono::milliseconds limit);
  // Why a record line was lost in the last run; nothing while every line was written.
  std::optional<std::string> recordFailure() const { return recordFailure_; }

 signals:
  // The table took a batch.
  void progressed();
  // Every device's outcome is in the table.
  void finished();

 private:
  void begin(const Options& options);
  // The fleet's settings of the run begun: its stop, its own connector, its table's news.
  fleet::RunSettings runSettings(const Options& options) const;
  void takeBatch();
  void end();

  RunTableModel& table_;
  std::unique_ptr<QThreadPool> pool_;
  QFutureWatcher<void> watcher_;
  QTimer batches_;
  std::shared_ptr<OutcomeQueue> queue_;
  std::shared_ptr<net::StopSignal> stop_;
  std::shared_ptr<fleet::CommandLog> log_;
  std::optional<std::string> recordFailure_;
  bool running_ = false;
};

}  // namespace pa::campus
