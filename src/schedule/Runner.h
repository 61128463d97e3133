#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "fleet/record/RecordLine.h"
#include "fleet/run/Clock.h"
#include "fleet/run/FleetRun.h"
#include "net/StopSignal.h"
#include "schedule/Notifier.h"
#include "schedule/Plan.h"
#include "schedule/ScheduleFile.h"
#include "schedule/TimeZone.h"

namespace pa::schedule {

// A schedule at work: it sleeps until the next event, sends it to the event's devices through the
// fleet, records every command, and reads the file again when it has changed. Nothing wakes it
// between events but its stop signal: a stop, or a request to read the file again (reload: on
// SIGHUP, or from the front end's FileChangeWatch when the file is written).
//
// Each event goes out on a thread of its own (its lane), so that events due at one time go out
// side by side and a silent device in one never makes another late. An event's rounds (repeat)
// keep to their lane one after another: a round found due while the one before is still going
// follows it at once, and says how late it went out. Whatever escapes an event (an exception) is
// recorded as that event's failure; the runner goes on.

struct RunnerSettings {
  std::string schedulePath;   // as given (UTF-8)
  ScheduleContext context;    // groups, messages
  // The machine's hold of every schedule (holdFilePath), read before each event; none when empty.
  std::string holdPath;
  // An event found more than this late (the runner was stopped, the machine slept) is not sent
  // but recorded as missed.
  std::chrono::seconds grace{120};
  std::string recordPath;
  // The runner's own state (runnerStatePath): what it handled and how far it looked, for a
  // restart. None when empty: a restart then knows only what the record holds.
  std::string statePath;
  fleet::RecordSource source;  // who runs it, on which machine
  fleet::RunSettings fleet;   // how each event's command goes to its devices (its stop: the runner's)
  // How a version of the file is read and checked: readScheduleFile unless a test puts its own.
  // A new version is read on a thread of its own (Rereader), never on the way to the next event.
  std::function<LoadedSchedule(const std::string& path, const ScheduleContext& context)> read;
};

// What became of one event (or check) at one time.
struct EventReport {
  std::string event;
  bool check = false;  // a check: sent counts the devices up, refused those answering another
                       // status, failed those that did not answer or could not be reached
  std::chrono::sys_seconds due;
  int repeat = 1, repeats = 1;
  // Merged: a change of the clocks made it meet a send of the same command to the same devices
  // at one moment (PlannedSend::merged), which went out for both.
  enum class Outcome { Sent, Missed, Held, Failed, Merged };
  Outcome outcome = Outcome::Sent;
  std::size_t devices = 0, sent = 0, refused = 0, failed = 0;
  std::string message;  // Missed, Held, Failed, Merged: why
  // How long after its time it went out (the runner found it late, or the round before overran).
  std::chrono::seconds late{0};
  // Sent: the devices that did not take it, in the list's order, each with why ("Hall (503)",
  // "B-209 (may have taken it)"); no more than kNamedDevices of them.
  std::vector<std::string> notTaken;
  // The same devices for the program told about it, at most kNotifiedDevices of them.
  std::vector<NotTakenDevice> notTakenDevices;

  // Whether someone is to be told: devices did not take it, or it could not go out at all.
  bool wantsNotice() const;
};

// How many devices an event's line names of those that did not take it; the rest are counted.
inline constexpr std::size_t kNamedDevices = 10;

// A sent event's outcome as its line says it, in the record and on the terminal: "13 devices,
// 10 sent, 0 refused, 3 failed: Hall (503), B-209 (may have taken it), ...".
std::string describeSent(const EventReport& report);

// The summary the [notify] program is given about a report (user and machine left empty).
// round: the round of an event sent more than once; 0 for one sent once.
NotifySummary eventSummary(const EventReport& report, const std::string& schedule, int round);

// What the runner says as it goes; each may be empty. Called on the runner's thread, on an event's
// lane or on the thread that reads a new version of the file, one call at a time.
struct RunnerReports {
  std::function<void(const EventReport&)> event;
  // The file was read again: how many events it has now (the runner sends from it from now on).
  std::function<void(std::size_t events)> reloaded;
  // A new version of the file has faults: they, as lines; the old version goes on.
  std::function<void(const std::vector<std::string>& errors)> refused;
  // A record line could not be written (once): the runner ends once the events under way end.
  std::function<void(const std::string& reason)> recordFailed;
  // The [notify] program was run about an event: what became of it ("notified: ...", or why it
  // failed).
  std::function<void(const EventReport&, const std::string& outcome)> notified;
  // The runner's own state could not be written (said once until it can again): the runner goes
  // on, and a restart knows what the record holds.
  std::function<void(const std::string& reason)> stateFailed;
};

// How an event's command goes to its devices; fleet::sendToAll unless a test puts its own.
using Sender = std::function<void(const std::vector<fleet::HostEntry>&, const device::Command&,
                                  const fleet::RunSettings&, const fleet::OutcomeCallback&)>;

class Runner {
 public:
  // Reads the schedule; errors() tells whether it can run. stop ends the run: its first step lets
  // no other event start (and no other device of the event under way), its second gives up the
  // devices on the wire.
  Runner(RunnerSettings settings, fleet::Clock& clock, const TimeZone& zone, net::StopSignal& stop,
         Sender sender = {});
  ~Runner();

  const std::vector<FileError>& errors() const { return errors_; }
  std::size_t events() const;

  // Runs until stopped, or until a line of the record could not be written (said by
  // recordFailed): then nothing more starts, and it returns once the events under way have
  // ended. Throws base::AppendFileError when the record cannot be opened.
  void run(const RunnerReports& reports);
  // Reads the file again at once, even when its time of change is what was read. Safe from any
  // thread. The new version is read and checked off the runner's way to its next event; until it
  // is ready (reloaded or refused says so) the version before goes on.
  void reload();
  // Whether a new version of the file is being read.
  bool reading() const;

 private:
  struct State;
  struct EventSend;
  struct NotSent;
  struct Lane;
  struct Queued;
  // Hands a send due now to its event's lane, starting the lane's thread when it is idle.
  void dispatch(Queued queued, const RunnerReports& reports);
  // A lane's thread: its sends one after another, until none waits or the runner is stopped.
  void drain(Lane& lane, const RunnerReports& reports);
  // Waits until no lane is busy, or the wall clock reaches until, or a stop or a reload comes.
  void waitForLanes(fleet::Clock::WallTime until);
  // What becomes of one event at one time, whatever escapes it: sent, or recorded as not sent;
  // reports says so.
  // only: its devices by address as recorded, when it goes to these alone.
  void handleSafely(const Queued& queued, const RunnerReports& reports);
  // What becomes of one event at one time: sent, or recorded as not sent.
  EventReport handle(const PlannedSend& send, std::chrono::sys_seconds now,
                     const std::set<std::string>& only);
  // Says the report, and the record's first failure once.
  void say(const EventReport& report, const RunnerReports& reports);
  // The event's devices and commands as it goes out now, or why it does not.
  std::variant<EventSend, NotSent> prepare(const PlannedSend& send, std::chrono::sys_seconds now,
                                           const std::set<std::string>& only) const;
  // Records the event's start, sends it and records and counts each device's outcome.
  void sendEvent(const PlannedSend& send, const EventSend& prepared, EventReport& report);
  // Asks each device for its root page, counts how each answered and records the check's line.
  void checkEvent(const PlannedSend& send, const EventSend& prepared, EventReport& report);
  // Runs the schedule's [notify] program about a report that wants it, records and says how it
  // went; nothing without one.
  void notify(const Queued& queued, const EventReport& report, const RunnerReports& reports);
  // Whether the file's time of change is not the one seen last (which it now is).
  bool fileChanged();
  // Reads and checks a new version of the file (on the Rereader's thread): ready for the runner
  // to take up, or refused with its faults; either is said.
  void readNewVersion();
  // Takes up the version read last, when it is new; the version it replaced, when it did.
  std::shared_ptr<const LoadedSchedule> takeNewVersion();

  RunnerSettings settings_;
  fleet::Clock& clock_;
  const TimeZone& zone_;
  net::StopSignal& stop_;
  std::atomic<bool> reloadAsked_{false};
  std::atomic<bool> newVersion_{false};  // a new version is ready to be taken up
  Sender sender_;
  std::vector<FileError> errors_;
  std::unique_ptr<State> state_;
};

}  // namespace pa::schedule
