/*
 * Decides where the run record goes, then wires one Runner to its settings and runs it under the
 * schedule's lock. The constructor copies the settings into the runner and keeps its own copy,
 * which the lock, the watch and recordPath() still read. run() takes the lock first, then starts
 * the watch, then hands control to the runner until it returns.
 */
#include "schedule/ScheduleService.h"

#include <filesystem>
#include <system_error>

#include "schedule/RunRecord.h"
#include "schedule/SchedulePlatform.h"

namespace pa::schedule {

std::optional<RecordPlace> recordPlace(const std::optional<std::string>& given,
                                       const base::Environment& environment) {
  if (given) return RecordPlace{*given, "--log"};
  // An empty PACMD_LOG counts as unset, while a given path wins even when it is empty.
  if (auto fromEnvironment = environment ? environment("PACMD_LOG") : std::nullopt;
      fromEnvironment && !fromEnvironment->empty()) {
    return RecordPlace{*fromEnvironment, "PACMD_LOG"};
  }
  const auto place = defaultRecordPath(environment);
  if (!place) return std::nullopt;
  std::error_code ignored;  // a folder that cannot be made fails the record's opening, with why
  std::filesystem::create_directories(place->parent_path(), ignored);
  return RecordPlace{base::utf8FromPath(*place), "the default record"};
}

ScheduleService::ScheduleService(ServiceSettings settings, fleet::Clock& clock,
                                 const TimeZone& zone, net::StopSignal& stop, Sender sender)
    : settings_(std::move(settings)) {
  RunnerSettings runner;
  runner.schedulePath = settings_.schedulePath;
  runner.holdPath = settings_.holdPath;
  runner.context = settings_.context;
  runner.grace = settings_.grace;
  runner.recordPath = settings_.recordPath;
  runner.statePath = settings_.statePath;
  runner.source = settings_.source;
  runner.fleet = settings_.fleet;
  // One connector for every event, which the stop's second step gives up.
  if (!runner.fleet.connector) runner.fleet.connector = fleet::sharedConnector(runner.fleet.parallel);
  runner_ = std::make_unique<Runner>(std::move(runner), clock, zone, stop, std::move(sender));
}

ScheduleService::~ScheduleService() = default;

void ScheduleService::takeLock() {
  // lock_ is set only once the lock is held, so a call that threw can be repeated. The lock lasts
  // as long as the service, beyond the end of run().
  if (!lock_) lock_ = std::make_unique<ScheduleLock>(settings_.schedulePath);
}

void ScheduleService::run(const ServiceReports& reports) {
  takeLock();
  // A change of the file wakes the runner at once; nothing else does between events.
  std::optional<FileChangeWatch> watch;
  if (settings_.watchFile) {
    try {
      watch.emplace(settings_.schedulePath, [this] { reload(); });
    } catch (const std::system_error& failure) {
      // Without a watch the run still goes ahead.
      if (reports.watchFailed) reports.watchFailed(failure.what());
    }
  }
  runner_->run(reports);
}

}  // namespace pa::schedule
