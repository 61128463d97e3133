#include "schedule/Runner.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <variant>

#include "fleet/messages/MessageCommands.h"
#include "fleet/messages/Messages.h"
#include "fleet/run/Duration.h"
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

sys_seconds floorSeconds(fleet::Clock::WallTime time) { return std::chrono::floor<seconds>(time); }

}  // namespace

struct Runner::State {
  LoadedSchedule loaded;
  std::optional<std::filesystem::file_time_type> changed;
  std::string absolute;
  std::unique_ptr<RunRecord> record;
  std::set<Occurrence> handled;
  bool recordFailureSaid = false;
};

Runner::Runner(RunnerSettings settings, fleet::Clock& clock, const TimeZone& zone, net::StopSignal& stop,
               Sender sender)
    : settings_(std::move(settings)), clock_(clock), zone_(zone), stop_(stop),
      sender_(std::move(sender)), state_(std::make_unique<State>()) {
  settings_.fleet.stop = &stop_;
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

// An event as it goes out now: its devices, the command for all, and each device's own when
// they hear texts of their own (a saved message naming {device}).
struct Runner::EventSend {
  std::vector<fleet::HostEntry> devices;
  device::Command command;
  std::function<device::Command(std::size_t)> commandFor;
};

// Why an event does not go out now: recorded as outcome ("missed", "held", "failed"), and why.
struct Runner::NotSent {
  EventReport::Outcome outcome;
  std::string recorded;
  std::string message;
};

namespace {

device::Command commandOf(const EventCommand& command) {
  device::Command made;
  made.kind = command.kind == EventCommand::Kind::Settings ? device::Command::Kind::Settings
                                                           : device::Command::Kind::Speak;
  made.text = command.text;
  made.phone = command.phone;
  made.delay = command.delay;
  return made;
}

}  // namespace

std::variant<Runner::EventSend, Runner::NotSent> Runner::prepare(const PlannedSend& send,
                                                                 sys_seconds now) const {
  const Event& event = *send.event;
  using Outcome = EventReport::Outcome;
  if (now - send.at > settings_.grace) {
    return NotSent{Outcome::Missed, "missed",
                   "missed: found " + fleet::formatDuration(now - send.at) + " late (grace " +
                       fleet::formatDuration(settings_.grace) + "); not sent late"};
  }
  if (const auto pause = readPause(pauseFilePath(settings_.schedulePath)); pausedAt(pause, now)) {
    return NotSent{Outcome::Held, "held",
                   pause->problem.empty() ? "held: the schedule is paused"
                                          : "held: " + pause->problem + ", which counts as a pause"};
  }
  EventSend prepared;
  try {
    prepared.devices = eventDevices(event.devices, settings_.context.groupsFolder);
  } catch (const fleet::HostListError& error) {
    return NotSent{Outcome::Failed, "failed", std::string("not sent: ") + error.what()};
  }
  if (prepared.devices.empty()) return NotSent{Outcome::Failed, "failed", "not sent: no devices"};
  prepared.command = commandOf(event.command);
  if (event.command.kind != EventCommand::Kind::Message) return prepared;

  // A saved message: {time} and {date} of the event's own time in the schedule's zone.
  const std::string named = "message \"" + event.command.message + "\"";
  std::string message;
  try {
    message = fleet::readMessage(event.command.message, settings_.context.messagesFolder, named);
  } catch (const fleet::MessageError& error) {
    return NotSent{Outcome::Failed, "failed", std::string("not sent: ") + error.what()};
  }
  const fleet::MessageValues clock = fleet::clockValuesAt(localDate(send.at, zone_), send.timeOfDay);
  if (const auto refusal = fleet::messageRefusal(message, prepared.devices, clock))
    return NotSent{Outcome::Failed, "failed", "not sent: " + named + ": " + refusal->reason};
  const auto commands = fleet::messageCommands(prepared.command, message, prepared.devices, clock);
  prepared.command = commands(0);
  if (fleet::namesDevice(message)) prepared.commandFor = commands;
  return prepared;
}

void Runner::sendEvent(const PlannedSend& send, const EventSend& prepared, EventReport& report) {
  RunRecord& record = *state_->record;
  const std::string& event = send.event->name;
  record.starting(event, send.at, prepared.devices.size());
  // Each device's line holds the text it heard (its outcome's sentText, when each hears its own).
  fleet::CommandLog log = record.commands(event, send.at, device::sentCommand(prepared.command));
  std::mutex counting;
  // One run to every device at once.
  fleet::RunSettings run = settings_.fleet;
  run.commandFor = prepared.commandFor;
  sender_(prepared.devices, prepared.command, run,
          [&](std::size_t i, fleet::DeviceOutcome outcome) {
            log.record(prepared.devices[i], outcome);
            std::lock_guard lock(counting);
            switch (outcome.kind) {
              case fleet::DeviceOutcome::Kind::Sent:
                ++report.sent;
                break;
              case fleet::DeviceOutcome::Kind::Refused:
                ++report.refused;
                break;
              case fleet::DeviceOutcome::Kind::Failed:
                ++report.failed;
                break;
            }
          });
}

void Runner::handle(const PlannedSend& send, sys_seconds now, const RunnerReports& reports) {
  EventReport report;
  report.event = send.event->name;
  report.due = send.at;
  report.repeat = send.repeat;
  report.repeats = send.event->repeat;
  auto prepared = prepare(send, now);
  if (const auto* notSent = std::get_if<NotSent>(&prepared)) {
    report.outcome = notSent->outcome;
    report.message = notSent->message;
    state_->record->notSent(send.event->name, send.at, notSent->recorded, notSent->message);
  } else {
    const EventSend& event = std::get<EventSend>(prepared);
    report.devices = event.devices.size();
    sendEvent(send, event, report);
    report.outcome = EventReport::Outcome::Sent;
  }
  if (reports.event) reports.event(report);
}

void Runner::reload() {
  reloadAsked_.store(true);
  stop_.wake();
}

void Runner::run(const RunnerReports& reports) {
  State& state = *state_;
  state.record = std::make_unique<RunRecord>(settings_.recordPath, state.absolute, settings_.source);
  sys_seconds now = floorSeconds(clock_.wallNow());
  Recorded recorded = readRecorded(settings_.recordPath, state.absolute, now - kLookBack);
  state.handled = std::move(recorded.handled);
  // From the last event the record holds of this schedule (within a day), else from the grace
  // period before now: what fell due since then and was not handled is sent or said missed.
  sys_seconds cursor = recorded.latestDue ? std::max(*recorded.latestDue, now - kLookBack)
                                          : now - settings_.grace;
  while (!stop_.stopped()) {
    // Asked (SIGHUP, the file's watch), or the file's time of change is not what was read: a
    // change the watch could not see (a network share) is found at the next event.
    maybeReload(reloadAsked_.exchange(false), reports);
    now = floorSeconds(clock_.wallNow());
    const Schedule& schedule = state.loaded.schedule;
    for (const PlannedSend& send : sendsBetween(schedule, cursor, now + seconds(1), zone_)) {
      if (stop_.stopped()) return;
      const Occurrence key{send.event->name, send.at.time_since_epoch().count()};
      if (!state.handled.insert(key).second) continue;
      handle(send, floorSeconds(clock_.wallNow()), reports);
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
    clock_.sleepUntilWall(next ? fleet::Clock::WallTime(next->at) : clock_.wallNow() + kPlanHorizon,
                          stop_);
  }
}

}  // namespace pa::schedule
