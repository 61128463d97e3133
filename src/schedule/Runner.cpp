#include "schedule/Runner.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "fleet/messages/MessageCommands.h"
#include "fleet/messages/Messages.h"
#include "fleet/record/CommandRecord.h"
#include "fleet/run/Duration.h"
#include "schedule/Calendar.h"
#include "schedule/MachineHold.h"
#include "schedule/Notifier.h"
#include "schedule/PauseState.h"
#include "schedule/Plan.h"
#include "schedule/Rereader.h"
#include "schedule/RunRecord.h"
#include "schedule/RunnerState.h"
#include "schedule/ScheduleLock.h"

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

// How often a runner waiting for its lanes looks whether it was stopped.
constexpr std::chrono::milliseconds kLaneLook{200};

}  // namespace

// A send handed to a lane, with the version of the schedule it points into (a reload may replace
// the runner's own meanwhile).
struct Runner::Queued {
  std::shared_ptr<const LoadedSchedule> schedule;
  PlannedSend send;
  // Only to these devices (by their address as the record shows it); empty: to all.
  std::set<std::string> only;
};

// One event's sends, one after another, on a thread of the lane's own while busy.
struct Runner::Lane {
  std::deque<Queued> waiting;
  bool busy = false;
  std::thread thread;
};

struct Runner::State {
  // The version the runner sends from; only its own thread changes it.
  std::shared_ptr<const LoadedSchedule> loaded;
  // The version read last, which the runner takes up at its next turn.
  std::mutex versionMutex;
  std::shared_ptr<const LoadedSchedule> latest;
  // The zone the run started in: a version naming another is refused.
  std::string zone;
  std::unique_ptr<Rereader> rereader;
  const RunnerReports* reports = nullptr;  // while running; under reporting
  std::optional<std::filesystem::file_time_type> changed;
  std::string absolute;
  std::unique_ptr<RunRecord> record;
  std::set<Occurrence> handled;
  std::unique_ptr<RunnerStateKeeper> kept;  // none without a state path

  std::mutex lanesMutex;
  std::condition_variable laneEnded;  // a lane went idle, or a reload was asked
  std::map<std::string, Lane> lanes;  // by event name
  std::size_t busyLanes = 0;

  std::mutex reporting;  // one report at a time, from the runner or a lane
  bool recordFailureSaid = false;
  // A line could not be written: nothing more starts, so that nothing is sent that the record
  // cannot hold (and a restart cannot find).
  std::atomic<bool> recordLost{false};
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
  if (!settings_.read) settings_.read = readScheduleFile;
  state_->changed = changedAt(settings_.schedulePath);
  state_->loaded = std::make_shared<const LoadedSchedule>(
      settings_.read(settings_.schedulePath, settings_.context));
  state_->latest = state_->loaded;
  state_->zone = state_->loaded->schedule.timezone;
  state_->absolute = absolutePath(settings_.schedulePath);
  state_->rereader = std::make_unique<Rereader>([this] { readNewVersion(); });
  errors_ = state_->loaded->errors;
}

Runner::~Runner() = default;

std::size_t Runner::events() const {
  std::lock_guard lock(state_->versionMutex);
  return state_->latest->schedule.events.size();
}

bool Runner::reading() const { return state_->rereader->busy(); }

bool Runner::fileChanged() {
  const auto changed = changedAt(settings_.schedulePath);
  if (changed == state_->changed) return false;
  state_->changed = changed;
  return true;
}

void Runner::readNewVersion() {
  State& state = *state_;
  std::shared_ptr<const LoadedSchedule> fresh;
  std::vector<std::string> refused;
  try {
    LoadedSchedule read = settings_.read(settings_.schedulePath, settings_.context);
    // The zone is chosen as the run starts: a version naming another waits for the next start.
    if (read.errors.empty() && read.schedule.timezone != state.zone) {
      read.errors.push_back({read.schedule.timezoneAt, "timezone: not \"" + state.zone +
                                                           "\" as the run started; start it again to change its zone"});
    }
    for (const FileError& error : read.errors) refused.push_back(describeError(settings_.schedulePath, error));
    if (refused.empty()) fresh = std::make_shared<const LoadedSchedule>(std::move(read));
  } catch (const std::exception& error) {
    // Whatever goes wrong reading it leaves the version read before at work.
    fresh = nullptr;
    refused = {settings_.schedulePath + ": " + error.what()};
  }
  {
    std::lock_guard lock(state.reporting);
    if (fresh) {
      {
        std::lock_guard version(state.versionMutex);
        state.latest = fresh;
      }
      if (state.reports && state.reports->reloaded) state.reports->reloaded(fresh->schedule.events.size());
    } else if (state.reports && state.reports->refused) {
      state.reports->refused(refused);
    }
  }
  if (!fresh) return;
  newVersion_.store(true);
  stop_.wake();
  std::lock_guard lock(state.lanesMutex);
  state.laneEnded.notify_all();
}

std::shared_ptr<const LoadedSchedule> Runner::takeNewVersion() {
  State& state = *state_;
  newVersion_.store(false);
  std::lock_guard lock(state.versionMutex);
  if (state.latest == state.loaded) return nullptr;
  return std::exchange(state.loaded, state.latest);
}

// An event as it goes out now: its devices, the command for all, and each device's own when
// they hear texts of their own (a saved message naming {device}).
struct Runner::EventSend {
  std::vector<fleet::HostEntry> devices;
  device::Command command;
  std::function<device::Command(std::size_t)> commandFor;
  // Devices left out because their own text cannot go to them (a message naming {device}), each
  // with why; the others hear it all the same.
  std::vector<std::pair<fleet::HostEntry, std::string>> refused;
};

// Why an event does not go out now: recorded as outcome ("missed", "held", "failed", "merged"),
// and why.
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
                                                                 sys_seconds now,
                                                                 const std::set<std::string>& only) const {
  const Event& event = *send.event;
  using Outcome = EventReport::Outcome;
  if (send.merged) {
    return NotSent{Outcome::Merged, "merged", "merged: " + send.note};
  }
  if (now - send.at > settings_.grace) {
    return NotSent{Outcome::Missed, "missed",
                   "missed: found " + fleet::formatDuration(now - send.at) + " late (grace " +
                       fleet::formatDuration(settings_.grace) + "); not sent late"};
  }
  // The machine's hold first: it holds every schedule, and says who lifts it.
  if (!settings_.holdPath.empty()) {
    if (const auto hold = readHold(settings_.holdPath); heldAt(hold, now))
      return NotSent{Outcome::Held, "held", describeHold(*hold, now, zone_)};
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
  if (!only.empty()) {
    std::erase_if(prepared.devices,
                  [&](const fleet::HostEntry& device) { return !only.contains(device.shownAddress()); });
    if (prepared.devices.empty())
      return NotSent{Outcome::Failed, "failed", "not sent: the devices it had not reached are no longer its own"};
  }
  if (prepared.devices.empty()) return NotSent{Outcome::Failed, "failed", "not sent: no devices"};
  prepared.command = commandOf(event.command);
  if (event.command.kind != EventCommand::Kind::Message) return prepared;

  // A saved message: {time} and {date} of the moment it goes out in the schedule's zone, as a
  // command of pacmd says them (an event sent late, or after a gap in the clocks, says so).
  const std::string named = "message \"" + event.command.message + "\"";
  std::string message;
  try {
    message = fleet::readMessage(event.command.message, settings_.context.messagesFolder, named);
  } catch (const fleet::MessageError& error) {
    return NotSent{Outcome::Failed, "failed", std::string("not sent: ") + error.what()};
  }
  const auto local = toLocal(zone_, now);
  const auto day = std::chrono::floor<std::chrono::days>(local);
  const fleet::MessageValues clock = fleet::clockValuesAt(
      Date(std::chrono::sys_days(day.time_since_epoch())),
      std::chrono::floor<std::chrono::minutes>(local - day));
  if (fleet::namesDevice(message)) {
    // Each device hears its own text: one that cannot take its own is left out with why, and the
    // others hear it all the same.
    std::vector<fleet::HostEntry> hearing;
    for (fleet::HostEntry& device : prepared.devices) {
      if (const auto refusal = fleet::messageRefusal(message, {device}, clock))
        prepared.refused.emplace_back(std::move(device), named + ": " + refusal->reason);
      else
        hearing.push_back(std::move(device));
    }
    prepared.devices = std::move(hearing);
    if (prepared.devices.empty())
      return NotSent{Outcome::Failed, "failed", "not sent: " + prepared.refused.front().second};
  } else if (const auto refusal = fleet::messageRefusal(message, prepared.devices, clock)) {
    return NotSent{Outcome::Failed, "failed", "not sent: " + named + ": " + refusal->reason};
  }
  const auto commands = fleet::messageCommands(prepared.command, message, prepared.devices, clock);
  prepared.command = commands(0);
  if (fleet::namesDevice(message)) prepared.commandFor = commands;
  return prepared;
}

namespace {

// Why a device did not take the command, in a word or two: its status when it answered, else
// whether the command may have reached it.
std::string whyNotTaken(const fleet::DeviceOutcome& outcome) {
  if (outcome.kind == fleet::DeviceOutcome::Kind::Refused) return "refused";
  if (outcome.status) return std::to_string(*outcome.status);
  if (outcome.requestSent || outcome.outOfMemory) return "may have taken it";
  if (outcome.interrupted) return "not sent: interrupted";
  return "not reached";
}

// Keeps the first devices of the list that did not take it, by their place in it: at most limit.
template <typename Value>
void keepFirst(std::map<std::size_t, Value>& kept, std::size_t limit, std::size_t i,
               const std::function<Value()>& make) {
  if (kept.size() == limit && kept.rbegin()->first < i) return;
  try {
    kept[i] = make();
    if (kept.size() > limit) kept.erase(std::prev(kept.end()));
  } catch (const std::bad_alloc&) {
    // Counted all the same; only its name is left out.
  }
}

std::string deviceName(const fleet::HostEntry& device) {
  return device.name.empty() ? device.shownAddress() : device.name;
}

}  // namespace

bool EventReport::wantsNotice() const {
  switch (outcome) {
    case Outcome::Sent: return refused + failed > 0;
    case Outcome::Missed:
    case Outcome::Failed: return true;
    case Outcome::Held:
    case Outcome::Merged: break;  // another send went out for it
  }
  return false;
}

NotifySummary eventSummary(const EventReport& report, const std::string& schedule, int round) {
  NotifySummary summary;
  summary.kind = report.check ? "check" : "event";
  summary.schedule = schedule;
  summary.event = report.event;
  summary.due = fleet::utcTimestamp(report.due);
  summary.round = round;
  switch (report.outcome) {
    case EventReport::Outcome::Sent:
      summary.outcome = report.check ? "checked" : "sent";
      summary.message = describeSent(report);
      break;
    case EventReport::Outcome::Missed: summary.outcome = "missed"; break;
    case EventReport::Outcome::Held: summary.outcome = "held"; break;
    case EventReport::Outcome::Failed: summary.outcome = "failed"; break;
    case EventReport::Outcome::Merged: summary.outcome = "merged"; break;
  }
  if (summary.message.empty()) summary.message = report.message;
  summary.devices = report.devices;
  summary.sent = report.sent;
  summary.refused = report.refused;
  summary.failed = report.failed;
  summary.failedDevices = report.notTakenDevices;
  const std::size_t notTaken = report.refused + report.failed;
  summary.notListed = notTaken > summary.failedDevices.size() ? notTaken - summary.failedDevices.size() : 0;
  return summary;
}

std::string describeSent(const EventReport& report) {
  std::string text = std::to_string(report.devices) + (report.devices == 1 ? " device, " : " devices, ");
  if (report.check) {
    text += std::to_string(report.sent) + " up, " + std::to_string(report.refused + report.failed) +
            " not up";
  } else {
    text += std::to_string(report.sent) + " sent, " + std::to_string(report.refused) +
            " refused, " + std::to_string(report.failed) + " failed";
  }
  for (std::size_t i = 0; i < report.notTaken.size(); ++i)
    text += (i == 0 ? ": " : ", ") + report.notTaken[i];
  const std::size_t notTaken = report.refused + report.failed;
  if (notTaken > report.notTaken.size())
    text += ", ... (" + std::to_string(notTaken - report.notTaken.size()) + " more)";
  return text;
}

void Runner::sendEvent(const PlannedSend& send, const EventSend& prepared, EventReport& report) {
  RunRecord& record = *state_->record;
  const std::string& event = send.event->name;
  const int round = send.event->repeat > 1 ? send.repeat : 0;
  // Kept as handled before anything goes out: a restart never sends it again, renamed or not.
  if (state_->kept) state_->kept->handled(send);
  record.starting(event, send.at, prepared.devices.size() + prepared.refused.size(), round);
  // Each device's line holds the text it heard (its outcome's sentText, when each hears its own).
  fleet::CommandLog log =
      record.commands(event, send.at, device::sentCommand(prepared.command), round);
  std::mutex counting;
  // The first devices of the list that did not take it, by their place in it, and why.
  std::map<std::size_t, std::string> notTaken;
  std::map<std::size_t, NotTakenDevice> notTakenDevices;
  // Those left out, each refused with its own reason before the others go.
  for (const auto& [device, why] : prepared.refused) {
    fleet::DeviceOutcome outcome;
    outcome.kind = fleet::DeviceOutcome::Kind::Refused;
    outcome.message = outcome.shown = "not sent: " + why;
    outcome.started = std::chrono::system_clock::now();
    log.record(device, outcome);
    ++report.refused;
    if (report.notTaken.size() < kNamedDevices)
      report.notTaken.push_back(deviceName(device) + " (" + outcome.message + ")");
    if (report.notTakenDevices.size() < kNotifiedDevices)
      report.notTakenDevices.push_back(NotTakenDevice{device.name, device.shownAddress(),
                                                      fleet::recordedOutcome(outcome),
                                                      outcome.status, outcome.message});
  }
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
                return;
              case fleet::DeviceOutcome::Kind::Refused:
                ++report.refused;
                break;
              case fleet::DeviceOutcome::Kind::Failed:
                ++report.failed;
                break;
            }
            const fleet::HostEntry& device = prepared.devices[i];
            keepFirst<std::string>(notTaken, kNamedDevices, i, [&] {
              return deviceName(device) + " (" + whyNotTaken(outcome) + ")";
            });
            keepFirst<NotTakenDevice>(notTakenDevices, kNotifiedDevices, i, [&] {
              return NotTakenDevice{device.name, device.shownAddress(),
                                    fleet::recordedOutcome(outcome), outcome.status, outcome.message};
            });
          });
  for (auto& [index, named] : notTaken)
    if (report.notTaken.size() < kNamedDevices) report.notTaken.push_back(std::move(named));
  for (auto& [index, device] : notTakenDevices)
    if (report.notTakenDevices.size() < kNotifiedDevices)
      report.notTakenDevices.push_back(std::move(device));
  record.ended(event, send.at, round, {report.devices, report.sent, report.refused, report.failed},
               describeSent(report));
}

void Runner::checkEvent(const PlannedSend& send, const EventSend& prepared, EventReport& report) {
  std::mutex counting;
  std::map<std::size_t, std::string> notUp;
  std::map<std::size_t, NotTakenDevice> notUpDevices;
  fleet::RunSettings run = settings_.fleet;
  run.check = fleet::CheckKind::RootPage;
  fleet::checkAll(prepared.devices, run, [&](std::size_t i, fleet::Reachability reach) {
    std::lock_guard lock(counting);
    using Outcome = fleet::Reachability::Outcome;
    switch (reach.outcome) {
      case Outcome::Up:
        ++report.sent;
        return;
      case Outcome::Answers:
        ++report.refused;
        break;
      case Outcome::NoAnswer:
      case Outcome::Down:
      case Outcome::NotChecked:
        ++report.failed;
        break;
    }
    const fleet::HostEntry& device = prepared.devices[i];
    keepFirst<std::string>(notUp, kNamedDevices, i, [&] {
      // "answers 503" as it is; the others in a word, not the socket's lines.
      const bool answers = reach.outcome == fleet::Reachability::Outcome::Answers;
      return deviceName(device) + " (" +
             (answers ? reach.message : std::string(fleet::outcomeWord(reach.outcome))) + ")";
    });
    keepFirst<NotTakenDevice>(notUpDevices, kNotifiedDevices, i, [&] {
      return NotTakenDevice{device.name, device.shownAddress(), fleet::outcomeWord(reach.outcome),
                            reach.status, reach.message};
    });
  });
  for (auto& [index, named] : notUp) report.notTaken.push_back(std::move(named));
  for (auto& [index, device] : notUpDevices) report.notTakenDevices.push_back(std::move(device));
  state_->record->checked(send.event->name, send.at,
                          {report.devices, report.sent, report.refused, report.failed},
                          describeSent(report));
}

EventReport Runner::handle(const PlannedSend& send, sys_seconds now, const std::set<std::string>& only) {
  EventReport report;
  report.event = send.event->name;
  report.check = send.event->isCheck();
  report.due = send.at;
  report.repeat = send.repeat;
  report.repeats = send.event->repeat;
  auto prepared = prepare(send, now, only);
  if (const auto* notSent = std::get_if<NotSent>(&prepared)) {
    report.outcome = notSent->outcome;
    report.message = notSent->message;
    state_->record->notSent(send.event->name, send.at, notSent->recorded, notSent->message,
                            send.event->repeat > 1 ? send.repeat : 0);
    if (state_->kept) state_->kept->handled(send);
  } else {
    const EventSend& event = std::get<EventSend>(prepared);
    report.devices = event.devices.size() + event.refused.size();
    report.late = std::max(seconds(0), now - send.at);
    if (report.check) checkEvent(send, event, report);
    else sendEvent(send, event, report);
    report.outcome = EventReport::Outcome::Sent;
  }
  return report;
}

void Runner::handleSafely(const Queued& queued, const RunnerReports& reports) {
  const PlannedSend& send = queued.send;
  std::string why;
  try {
    const EventReport report = handle(send, floorSeconds(clock_.wallNow()), queued.only);
    try {
      say(report, reports);
    } catch (...) {
      // What could not be said was recorded all the same.
    }
    notify(queued, report, reports);
    return;
  } catch (const std::exception& error) {
    why = error.what();
  } catch (...) {
    why = "an unknown fault";
  }
  // Whatever went wrong stays with this event: it is recorded as failed, and the others go on.
  EventReport report;
  report.event = send.event->name;
  report.due = send.at;
  report.repeat = send.repeat;
  report.repeats = send.event->repeat;
  report.check = send.event->isCheck();
  report.outcome = EventReport::Outcome::Failed;
  try {
    report.message = "failed: " + why;
    state_->record->notSent(report.event, send.at, "failed", report.message,
                            send.event->repeat > 1 ? send.repeat : 0);
    if (state_->kept) state_->kept->handled(send);
  } catch (...) {
    // No memory even for the record's line: the report says what it can.
  }
  try {
    say(report, reports);
  } catch (...) {
  }
  notify(queued, report, reports);
}

void Runner::notify(const Queued& queued, const EventReport& report, const RunnerReports& reports) {
  const std::optional<NotifySetting>& setting = queued.schedule->schedule.notify;
  if (!setting || !report.wantsNotice() || stop_.stopped()) return;
  try {
    const int round = queued.send.event->repeat > 1 ? queued.send.repeat : 0;
    NotifySummary summary = eventSummary(report, state_->absolute, round);
    summary.user = settings_.source.user;
    summary.machine = settings_.source.machine;
    const NotifyOutcome outcome = runNotify(*setting, summary);
    state_->record->notified(report.event, report.due, round, outcome.ok, outcome.message);
    std::lock_guard lock(state_->reporting);
    if (reports.notified) reports.notified(report, outcome.message);
  } catch (...) {
    // The program told about it is no reason for the runner to end: what was sent is recorded.
  }
}

void Runner::say(const EventReport& report, const RunnerReports& reports) {
  std::lock_guard lock(state_->reporting);
  if (reports.event) reports.event(report);
  if (auto failure = state_->record->failure(); failure && !state_->recordFailureSaid) {
    state_->recordFailureSaid = true;
    state_->recordLost.store(true);
    if (reports.recordFailed) reports.recordFailed(*failure);
    stop_.wake();
    std::lock_guard lanes(state_->lanesMutex);
    state_->laneEnded.notify_all();
  }
}

void Runner::dispatch(Queued queued, const RunnerReports& reports) {
  State& state = *state_;
  std::unique_lock lock(state.lanesMutex);
  Lane& lane = state.lanes[queued.send.event->name];
  if (state.kept) state.kept->queued(queued.send);
  lane.waiting.push_back(std::move(queued));
  if (lane.busy) return;  // the round before is still going: this one follows it at once
  lane.busy = true;
  ++state.busyLanes;
  // The lane's last thread has set it idle and is ending (or has ended).
  if (lane.thread.joinable()) lane.thread.join();
  try {
    lane.thread = std::thread([this, &lane, &reports] { drain(lane, reports); });
  } catch (const std::system_error&) {
    // No thread to be had: the event goes out on the runner's own.
    lock.unlock();
    drain(lane, reports);
  }
}

void Runner::drain(Lane& lane, const RunnerReports& reports) {
  State& state = *state_;
  for (;;) {
    Queued next;
    {
      std::lock_guard lock(state.lanesMutex);
      // Once stopped, nothing else starts: what waits is found due again after a restart.
      if (lane.waiting.empty() || stop_.stopped() || state.recordLost.load()) {
        lane.waiting.clear();
        lane.busy = false;
        --state.busyLanes;
        state.laneEnded.notify_all();
        return;
      }
      next = std::move(lane.waiting.front());
      lane.waiting.pop_front();
    }
    handleSafely(next, reports);
  }
}

void Runner::waitForLanes(fleet::Clock::WallTime until) {
  State& state = *state_;
  std::unique_lock lock(state.lanesMutex);
  while (state.busyLanes > 0 && !stop_.stopped() && !reloadAsked_.load() && !newVersion_.load() &&
         !state.recordLost.load()) {
    const auto left = until - clock_.wallNow();
    if (left <= fleet::Clock::WallTime::duration::zero()) return;
    state.laneEnded.wait_for(lock, std::min<std::chrono::nanoseconds>(left, kLaneLook));
  }
}

void Runner::reload() {
  reloadAsked_.store(true);
  stop_.wake();
  std::lock_guard lock(state_->lanesMutex);
  state_->laneEnded.notify_all();
}

void Runner::run(const RunnerReports& reports) {
  State& state = *state_;
  state.record = std::make_unique<RunRecord>(settings_.recordPath, state.absolute, settings_.source);
  // However the run ends, each lane ends its send (a stop lets it start no other) before the
  // runner returns.
  struct JoinLanes {
    State& state;
    ~JoinLanes() {
      for (auto& [name, lane] : state.lanes)
        if (lane.thread.joinable()) lane.thread.join();
      state.lanes.clear();
    }
  } joinLanes{state};
  // Nor does a new version of the file go on being read once the run ends.
  {
    std::lock_guard lock(state.reporting);
    state.reports = &reports;
  }
  struct EndReading {
    State& state;
    ~EndReading() {
      state.rereader->close();
      std::lock_guard lock(state.reporting);
      state.reports = nullptr;
    }
  } endReading{state};
  sys_seconds now = floorSeconds(clock_.wallNow());
  Recorded recorded = readRecorded(settings_.recordPath, state.absolute, now - kLookBack);
  state.handled = std::move(recorded.handled);
  // The runner's own state knows what it handled whatever became of the record (moved, set
  // aside, another --log), by each send's identity too (an event renamed since), and up to when
  // it had looked.
  std::optional<sys_seconds> lookedUpTo;
  if (!settings_.statePath.empty()) {
    // Named by its real path, as its lock and its pause are: another spelling is the same schedule.
    const std::string real = realSchedulePath(settings_.schedulePath);
    RunnerState kept = readRunnerState(settings_.statePath, real);
    state.handled.insert(kept.handled.begin(), kept.handled.end());
    lookedUpTo = kept.lookedUpTo;
    state.kept = std::make_unique<RunnerStateKeeper>(settings_.statePath, real, std::move(kept));
  }
  // From where the runner had looked (its state), else from the last event the record holds of
  // this schedule, each within a day; else from the grace period before now. What fell due since
  // then and was not handled is sent, or said missed when it is past its grace.
  const auto since = lookedUpTo ? lookedUpTo : recorded.latestDue;
  sys_seconds cursor = since ? std::clamp(*since, now - kLookBack, now) : now - settings_.grace;
  // An event stopped half-way, found again within its grace: it goes out now to the devices that
  // certainly did not get it, and to no other.
  for (const auto& [occurrence, addresses] : recorded.unsent) {
    const sys_seconds due{seconds(occurrence.second)};
    if (due > now || now - due > settings_.grace) continue;
    for (const PlannedSend& send : sendsBetween(state.loaded->schedule, due, due + seconds(1), zone_))
      if (send.event->name == occurrence.first) dispatch(Queued{state.loaded, send, addresses}, reports);
  }
  while (!stop_.stopped() && !state.recordLost.load()) {
    // Asked (SIGHUP, the file's watch), or the file's time of change is not what was read: a
    // change the watch could not see (a network share) is found at the next event. The new version
    // is read and checked on a thread of its own; the runner sends from the version before until
    // it is ready, and takes it up at its next turn.
    const bool asked = reloadAsked_.exchange(false);
    if (fileChanged() || asked) state.rereader->ask();
    const std::shared_ptr<const LoadedSchedule> before = takeNewVersion();
    now = floorSeconds(clock_.wallNow());
    // A time of a new version that had passed when it was read is not sent (moving Lunch to 08:00
    // at 08:01 means tomorrow), unless the version before had it due then too: the runner was
    // late to it, not the file.
    std::set<Occurrence> stillDue;
    if (before) {
      for (const PlannedSend& send : sendsBetween(before->schedule, cursor, now, zone_))
        stillDue.insert({send.event->name, send.at.time_since_epoch().count()});
    }
    const std::shared_ptr<const LoadedSchedule> loaded = state.loaded;
    const Schedule& schedule = loaded->schedule;
    // Everything due now goes to its lane at once; each measures its own lateness as it starts.
    for (const PlannedSend& send : sendsBetween(schedule, cursor, now + seconds(1), zone_)) {
      if (stop_.stopped()) break;
      const Occurrence key{send.event->name, send.at.time_since_epoch().count()};
      if (before && send.at < now && !stillDue.contains(key)) continue;
      // A send merged into another of its event at that moment shares its name and time: it is
      // handled (recorded as merged) under a key of its own.
      if (!state.handled.insert(send.merged ? Occurrence{key.first + "\n(merged)", key.second} : key).second)
        continue;
      if (!send.merged && state.kept && state.kept->knows(send)) continue;  // handled under another name
      dispatch(Queued{loaded, send, {}}, reports);
    }
    cursor = now + seconds(1);
    if (state.kept) {
      state.kept->lookedUpTo(cursor);
      if (const auto failure = state.kept->newFailure()) {
        std::lock_guard lock(state.reporting);
        if (reports.stateFailed) reports.stateFailed(*failure);
      }
    }
    // What was handled more than a day ago cannot fall due again.
    std::erase_if(state.handled, [&](const Occurrence& occurrence) {
      return occurrence.second < (now - kLookBack).time_since_epoch().count();
    });
    // Asleep until the next event; with none within the plan's horizon, until the horizon. The
    // events under way are waited for first, but never past the next one's time.
    const auto next = nextSend(schedule, cursor, zone_);
    const fleet::Clock::WallTime until =
        next ? fleet::Clock::WallTime(next->at) : clock_.wallNow() + kPlanHorizon;
    waitForLanes(until);
    if (reloadAsked_.load() || newVersion_.load() || stop_.stopped() || state.recordLost.load()) continue;
    clock_.sleepUntilWall(until, stop_);
  }
}

}  // namespace pa::schedule
