#include "schedule/Runner.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

#include "fleet/messages/MessageCommands.h"
#include "fleet/messages/Messages.h"
#include "fleet/messages/TextRefusal.h"
#include "schedule/Calendar.h"
#include "schedule/PauseState.h"
#include "schedule/Plan.h"
#include "schedule/RunRecord.h"

namespace pa::schedule {
namespace {

using std::chrono::seconds;
using std::chrono::sys_seconds;

// How far back a starting runner looks for events it should have handled.
constexpr std::chrono::hours kLookBack{24};
// How far ahead the plan is searched for the next event (nextSend looks some 400 days ahead).
constexpr std::chrono::days kHorizon{366};

std::optional<std::filesystem::file_time_type> changedAt(const std::string& path) {
  std::error_code error;
  const auto time = std::filesystem::last_write_time(base::pathFromUtf8(path), error);
  if (error) return std::nullopt;
  return time;
}

std::string absolutePath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(base::pathFromUtf8(path), error);
  return error ? path : base::utf8FromPath(absolute.lexically_normal());
}

sys_seconds floorSeconds(Clock::TimePoint time) { return std::chrono::floor<seconds>(time); }

}  // namespace

struct Runner::State {
  LoadedSchedule loaded;
  std::optional<std::filesystem::file_time_type> changed;
  std::string absolute;
  std::unique_ptr<RunRecord> record;
  std::set<Occurrence> handled;
  bool recordFailureSaid = false;
};

Runner::Runner(RunnerSettings settings, Clock& clock, const TimeZone& zone, Sender sender)
    : settings_(std::move(settings)), clock_(clock), zone_(zone), sender_(std::move(sender)),
      state_(std::make_unique<State>()) {
  if (!sender_) {
    sender_ = [](const std::vector<fleet::HostEntry>& devices, const device::Command& command,
                 const fleet::RunSettings& run, const fleet::OutcomeCallback& onOutcome) {
      fleet::sendToAll(devices, command, run, onOutcome);
    };
  }
  state_->changed = changedAt(settings_.schedulePath);
  state_->loaded = readScheduleFile(settings_.schedulePath, settings_.context);
  state_->absolute = absolutePath(settings_.schedulePath);
  errors_ = state_->loaded.errors;
}

Runner::~Runner() = default;

std::size_t Runner::events() const { return state_->loaded.schedule.events.size(); }

void Runner::maybeReload(bool asked, const RunnerReports& reports) {
  const auto changed = changedAt(settings_.schedulePath);
  if (!asked && changed == state_->changed) return;
  state_->changed = changed;
  LoadedSchedule fresh = readScheduleFile(settings_.schedulePath, settings_.context);
  if (!fresh.errors.empty()) {
    if (reports.refused) {
      std::vector<std::string> lines;
      for (const FileError& error : fresh.errors)
        lines.push_back(describeError(settings_.schedulePath, error));
      reports.refused(lines);
    }
    return;
  }
  state_->loaded = std::move(fresh);
  if (reports.reloaded) reports.reloaded(state_->loaded.schedule.events.size());
}

void Runner::handle(const PlannedSend& send, sys_seconds now, const RunnerReports& reports) {
  const Event& event = *send.event;
  RunRecord& record = *state_->record;
  EventReport report;
  report.event = event.name;
  report.due = send.at;
  report.repeat = send.repeat;
  report.repeats = event.repeat;
  auto finish = [&](EventReport::Outcome outcome, const std::string& recorded,
                    const std::string& message) {
    report.outcome = outcome;
    report.message = message;
    if (!recorded.empty()) record.notSent(event.name, send.at, recorded, message);
    if (reports.event) reports.event(report);
  };
  if (now - send.at > settings_.grace) {
    return finish(EventReport::Outcome::Missed, "missed",
                  "missed: found " + describeDuration(now - send.at) + " late (grace " +
                      describeDuration(settings_.grace) + "); not sent late");
  }
  if (const auto pause = readPause(pauseFilePath(settings_.schedulePath)); pausedAt(pause, now)) {
    return finish(EventReport::Outcome::Held, "held",
                  pause->problem.empty() ? "held: the schedule is paused"
                                         : "held: " + pause->problem + ", which counts as a pause");
  }

  std::vector<fleet::HostEntry> devices;
  try {
    devices = eventDevices(event.devices, settings_.context.groupsFolder);
  } catch (const fleet::HostListError& error) {
    return finish(EventReport::Outcome::Failed, "failed", std::string("not sent: ") + error.what());
  }
  if (devices.empty())
    return finish(EventReport::Outcome::Failed, "failed", "not sent: no devices");
  report.devices = devices.size();

  // The command each device gets: one for all, or one per device for a message naming {device}.
  device::Command command;
  std::vector<device::Command> perDevice;
  command.kind = event.command.kind == EventCommand::Kind::Settings ? device::Command::Kind::Settings
                                                                     : device::Command::Kind::Speak;
  command.text = event.command.text;
  command.phone = event.command.phone;
  command.delay = event.command.delay;
  if (event.command.kind == EventCommand::Kind::Message) {
    const std::string named = "message \"" + event.command.message + "\"";
    std::string message;
    try {
      message = fleet::readMessage(event.command.message, settings_.context.messagesFolder, named);
    } catch (const fleet::MessageError& error) {
      return finish(EventReport::Outcome::Failed, "failed", std::string("not sent: ") + error.what());
    }
    try {
      fleet::MessageValues values{formatTimeOfDay(send.timeOfDay), formatDate(localDate(send.at, zone_)), ""};
      const bool ownText = fleet::namesDevice(message);
      for (std::size_t i = 0; i < (ownText ? devices.size() : 1); ++i) {
        if (ownText) values.device = fleet::messageDeviceWord(devices[i]);
        device::Command one = command;
        one.text = fleet::expandMessage(message, values);
        if (auto refusal = fleet::speakRefusal(one.text)) throw fleet::MessageError(*refusal);
        (ownText ? perDevice.push_back(one) : void(command = one));
      }
    } catch (const fleet::MessageError& error) {
      return finish(EventReport::Outcome::Failed, "failed", "not sent: " + named + ": " + error.what());
    }
  }

  record.starting(event.name, send.at, devices.size());
  std::mutex counting;
  auto counted = [&](const fleet::HostEntry& device, const device::SentCommand& sent,
                     fleet::DeviceOutcome& outcome) {
    try {
      if (outcome.outOfMemory) fleet::explainOutOfMemory(outcome);
      record.device(event.name, send.at, device, sent, outcome);
    } catch (const std::bad_alloc&) {
      // still no memory: counted as failed, the record's line lost
    }
    std::lock_guard lock(counting);
    (outcome.kind == fleet::DeviceOutcome::Kind::Sent      ? report.sent
     : outcome.kind == fleet::DeviceOutcome::Kind::Refused ? report.refused
                                                           : report.failed)++;
  };
  // One run to every device at once; when each device hears a text of its own (a message naming
  // {device}), the run takes each device's command from perDevice.
  fleet::RunSettings run = settings_.fleet;
  std::vector<device::SentCommand> sent;
  if (perDevice.empty()) {
    sent.push_back(device::sentCommand(command));
  } else {
    for (const device::Command& own : perDevice) sent.push_back(device::sentCommand(own));
    run.commandFor = [&perDevice](std::size_t i) { return perDevice[i]; };
  }
  sender_(devices, command, run, [&](std::size_t i, fleet::DeviceOutcome outcome) {
    counted(devices[i], sent[perDevice.empty() ? 0 : i], outcome);
  });
  report.outcome = EventReport::Outcome::Sent;
  if (reports.event) reports.event(report);
}

void Runner::run(Wakeup& wakeup, const RunnerReports& reports) {
  State& state = *state_;
  state.record = std::make_unique<RunRecord>(settings_.recordPath, state.absolute, settings_.user,
                                             settings_.machine);
  sys_seconds now = floorSeconds(clock_.now());
  Recorded recorded = readRecorded(settings_.recordPath, state.absolute, now - kLookBack);
  state.handled = std::move(recorded.handled);
  // From the last event the record holds of this schedule (within a day), else from the grace
  // period before now: what fell due since then and was not handled is sent or said missed.
  sys_seconds cursor = recorded.latestDue ? std::max(*recorded.latestDue, now - kLookBack)
                                          : now - settings_.grace;
  while (!wakeup.stopped()) {
    // Asked (SIGHUP, the file's watch), or the file's time of change is not what was read: a
    // change the watch could not see (a network share) is found at the next event.
    maybeReload(wakeup.takeReload(), reports);
    now = floorSeconds(clock_.now());
    const Schedule& schedule = state.loaded.schedule;
    for (const PlannedSend& send : sendsBetween(schedule, cursor, now + seconds(1), zone_)) {
      if (wakeup.stopped()) return;
      const Occurrence key{send.event->name, send.at.time_since_epoch().count()};
      if (!state.handled.insert(key).second) continue;
      handle(send, floorSeconds(clock_.now()), reports);
      if (auto failure = state.record->failure(); failure && !state.recordFailureSaid) {
        state.recordFailureSaid = true;
        if (reports.recordFailed) reports.recordFailed(*failure);
      }
    }
    cursor = now + seconds(1);
    // What was handled more than a day ago cannot fall due again.
    std::erase_if(state.handled, [&](const Occurrence& occurrence) {
      return occurrence.second < (now - kLookBack).time_since_epoch().count();
    });
    // Asleep until the next event; with none within the plan's horizon, until the horizon.
    const auto next = nextSend(schedule, cursor, zone_);
    clock_.sleepUntil(next ? Clock::TimePoint(next->at) : clock_.now() + kHorizon, wakeup);
  }
}

}  // namespace pa::schedule
