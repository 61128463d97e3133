#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/SystemPlatform.h"
#include "fleet/record/RecordLine.h"
#include "fleet/run/Clock.h"
#include "fleet/run/FleetRun.h"
#include "net/StopSignal.h"
#include "schedule/Runner.h"
#include "schedule/ScheduleFile.h"
#include "schedule/ScheduleLock.h"
#include "schedule/TimeZone.h"

namespace pa::schedule {

// `pacmd schedule run` without its terminal: one schedule file's runner as a service runs it,
// wired once: where its record goes, one connector for all its events (so that the second step
// of its stop gives up what is on the wire), a watch of the file that reads it again as soon as
// it changes, and what it says as it goes. A front end parses the options, shows the reports and
// hands its signals to stop and reload().

struct ServiceSettings {
  std::string schedulePath;  // as given (UTF-8)
  ScheduleContext context;   // groups, messages
  std::string holdPath;      // the machine's hold (holdFilePath); none when empty
  std::chrono::seconds grace{120};
  std::string recordPath;    // recordPlace
  std::string statePath;     // the runner's own state (runnerStatePath); none when empty
  fleet::RecordSource source;
  // Each event's time limits and devices at once; its connector, when empty, is one of the
  // service's own for every event.
  fleet::RunSettings fleet;
  // Whether a change of the file wakes the runner at once (FileChangeWatch); without it a change is
  // read at the next event, or on reload().
  bool watchFile = true;
};

// Where the record goes, and where that came from, for the messages that name it: given
// ("--log"), else PACMD_LOG ("PACMD_LOG"), else the per-user place (defaultRecordPath, its folder
// made when missing; "the default record"). Nothing when there is none (no home).
struct RecordPlace {
  std::string path;
  std::string from;
};
std::optional<RecordPlace> recordPlace(const std::optional<std::string>& given,
                                       const base::Environment& environment);

struct ServiceReports : RunnerReports {
  // The file cannot be watched: why (a change is read at the next event, or on reload()).
  std::function<void(const std::string& reason)> watchFailed;
};

class ScheduleService {
 public:
  // Reads the schedule; errors() tells whether it can run. stop ends it (its first step lets no
  // other event start, its second gives up the devices on the wire); the clock and the zone time
  // its events; sender sends them (the fleet's sendToAll when empty).
  ScheduleService(ServiceSettings settings, fleet::Clock& clock, const TimeZone& zone,
                  net::StopSignal& stop, Sender sender = {});
  ~ScheduleService();
  ScheduleService(const ScheduleService&) = delete;
  ScheduleService& operator=(const ScheduleService&) = delete;

  const std::vector<FileError>& errors() const { return runner_->errors(); }
  std::size_t events() const { return runner_->events(); }
  const std::string& recordPath() const { return settings_.recordPath; }

  // Takes the schedule's lock (ScheduleLock), unless taken already: throws ScheduleHeld when
  // another process runs it, std::system_error when its lock file cannot be made.
  void takeLock();
  // Runs until stopped, holding the schedule's lock (takeLock) and watching the file as settings
  // ask. Throws base::AppendFileError when the record cannot be opened.
  void run(const ServiceReports& reports);
  // Reads the file again at once (SIGHUP). Safe from any thread.
  void reload() { runner_->reload(); }

 private:
  ServiceSettings settings_;
  std::unique_ptr<ScheduleLock> lock_;
  std::unique_ptr<Runner> runner_;
};

}  // namespace pa::schedule
