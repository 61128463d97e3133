/*
 * Turns schedule files on disk into rows of finished text for a table. readBells does the file
 * work and touches no widget or model, so it can run on a worker thread: it asks the schedule
 * library for the hold, the runner, the pause and the next send, and writes the answers as
 * strings. The rows then enter BellsModel through setSchedules, and the model hands them out cell
 * by cell. holdFromHere stands apart and fills in a hold for a caller to write.
 */
#include "campus/BellsModel.h"

#include <system_error>

#include "fleet/messages/Messages.h"
#include "schedule/Calendar.h"
#include "schedule/PauseState.h"
#include "schedule/Plan.h"
#include "schedule/ScheduleFile.h"
#include "schedule/ScheduleLock.h"
#include "schedule/SchedulePlatform.h"
#include "schedule/ZoneChoice.h"

namespace pa::campus {
namespace {

using std::chrono::sys_seconds;

// "Mon 2026-12-21 08:00" in zone.
std::string localDayAndTime(sys_seconds at, const schedule::TimeZone& zone) {
  const auto local = schedule::toLocal(zone, at);
  // Floored in local time, not UTC, so that the weekday and the time belong to the zone: Sunday
  // 23:30 UTC reads Mon 00:30 one hour ahead.
  const auto day = std::chrono::floor<std::chrono::days>(local);
  const std::chrono::weekday weekday{day};
  return schedule::weekdayShort(weekday) + " " + schedule::formatDate(schedule::localDate(at, zone)) +
         " " + schedule::formatTimeOfDay(std::chrono::duration_cast<std::chrono::minutes>(local - day));
}

// The next event of the file, or why there is none.
std::string nextEvent(const BellsSchedulePlace& place, const std::string& file, sys_seconds now,
                      const base::Environment& environment,
                      const std::shared_ptr<const schedule::TimeZone>& systemZone) {
  const schedule::ScheduleContext context{place.groupsFolder, fleet::messagesFolder(place.groupsFolder),
                                          place.file.parent_path()};
  const schedule::LoadedSchedule loaded = schedule::readScheduleFile(file, context);
  // The first error is given in full and the rest are counted: three errors end in " (and 2 more):
  // it does not run".
  if (!loaded.errors.empty()) {
    const std::size_t more = loaded.errors.size() - 1;
    return schedule::describeError(file, loaded.errors.front()) +
           (more == 0 ? std::string() : " (and " + std::to_string(more) + " more)") +
           ": it does not run";
  }
  const schedule::ZoneChoice zone = schedule::chooseZone(loaded.schedule, environment, systemZone);
  // A zone can be refused in two ways, with an error in the file or with plain words. Both must be
  // ruled out before *zone.zone is used below.
  if (zone.fileError) return schedule::describeError(file, *zone.fileError);
  if (!zone.zone) return zone.error;
  const auto send = schedule::nextSend(loaded.schedule, now, *zone.zone);
  if (!send) return "no event within " + std::to_string(schedule::kPlanHorizon.count()) + " days";
  return localDayAndTime(send->at, *zone.zone) + " " + send->event->name;
}

// A pause with a problem shows the problem alone, without its times and user. Otherwise the parts
// that are set are added in turn, as in "paused since Mon 2026-12-21 08:55 by ann until Mon
// 2026-12-21 10:00".
std::string pauseText(const schedule::Pause& pause, sys_seconds now, const schedule::TimeZone& zone) {
  if (!pause.problem.empty()) return "paused: " + pause.problem;
  std::string text = "paused since " + localDayAndTime(pause.since, zone);
  if (!pause.user.empty()) text += " by " + pause.user;
  if (pause.until) text += " until " + localDayAndTime(*pause.until, zone);
  (void)now;
  return text;
}

}  // namespace

BellsState readBells(const std::vector<BellsSchedulePlace>& places,
                     const std::optional<std::string>& holdPath, sys_seconds now,
                     const base::Environment& environment,
                     std::shared_ptr<const schedule::TimeZone> systemZone) {
  const schedule::SystemTimeZone system;
  // The local system must outlive shownZone, which may refer to it. Hold and pause times use this
  // zone, while nextEvent lets the schedule choose its own.
  const schedule::TimeZone& shownZone = systemZone ? *systemZone : system;
  BellsState state;
  if (holdPath) {
    auto hold = schedule::readHold(*holdPath);
    // A hold that is not in force at now is dropped, so a set state.hold is the one sign of "held"
    // for the rows below and for the caller.
    if (schedule::heldAt(hold, now)) state.hold = std::move(hold);
  }
  state.holdText = state.hold ? "The bells are " + schedule::describeHold(*state.hold, now, shownZone) + "."
                              : std::string("The bells are not held.");
  for (const BellsSchedulePlace& place : places) {
    BellsSchedule shown;
    shown.whose = place.whose;
    shown.file = base::utf8FromPath(place.file);
    std::error_code error;
    const auto status = std::filesystem::symlink_status(place.file, error);
    // symlink_status does not follow links, so a link whose target is gone counts as there and
    // goes on to the steps below.
    if (error || !std::filesystem::exists(status)) {
      shown.state = "no such file";
      state.schedules.push_back(std::move(shown));
      continue;
    }
    std::string runner;
    // Caught for each schedule, so that a failure here costs one phrase of the state: the row
    // still gets its next event, and the other rows are still read.
    try {
      const auto holder = schedule::scheduleRunner(shown.file);
      shown.running = holder.has_value();
      // An optional inside an optional: the outer one empty means that nobody runs the file, the
      // inner one empty that somebody does but without a known process number.
      runner = !holder ? "not running"
                       : *holder ? "running (process " + std::to_string(**holder) + ")"
                                 : std::string("running");
    } catch (const std::system_error& failure) {
      runner = std::string("cannot tell whether it runs: ") + failure.what();
    }
    std::vector<std::string> parts;
    if (state.hold) parts.push_back("held");
    const auto pause = schedule::readPause(schedule::pauseFilePath(shown.file));
    if (schedule::pausedAt(pause, now)) parts.push_back(pauseText(*pause, now, shownZone));
    parts.push_back(runner);
    for (std::size_t i = 0; i < parts.size(); ++i) shown.state += (i == 0 ? "" : ", ") + parts[i];
    shown.next = nextEvent(place, shown.file, now, environment, systemZone);
    state.schedules.push_back(std::move(shown));
  }
  return state;
}

// Fills in the values only. Nothing is held until the result is passed to schedule::writeHold.
schedule::Hold holdFromHere(const std::string& reason, sys_seconds now) {
  schedule::Hold hold;
  hold.since = now;
  hold.user = base::userName();
  hold.machine = base::machineName();
  hold.reason = reason;
  hold.pid = base::processId();
  return hold;
}

BellsModel::BellsModel(QObject* parent) : QAbstractTableModel(parent) {}

void BellsModel::setSchedules(std::vector<BellsSchedule> schedules) {
  // The rows may change only between these two calls: views then drop their old indexes and ask
  // for the counts again.
  beginResetModel();
  schedules_ = std::move(schedules);
  endResetModel();
}

int BellsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(schedules_.size());
}

int BellsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant BellsModel::data(const QModelIndex& index, int role) const {
  // The row is compared with the present count, since an index from before a reset may lie past
  // the end.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  const BellsSchedule& shown = schedules_[static_cast<std::size_t>(index.row())];
  switch (index.column()) {
    case WhoseColumn: return QString::fromStdString(shown.whose);
    case FileColumn: return QString::fromStdString(shown.file);
    case StateColumn: return QString::fromStdString(shown.state);
    case NextColumn: return QString::fromStdString(shown.next);
    default: return {};
  }
}

QVariant BellsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  // In the order of the Column enum. A column added there needs its title here, or its entry is a
  // null pointer.
  static const char* const titles[kColumns] = {"Schedule", "File", "State", "Next event"};
  return section >= 0 && section < kColumns ? QString::fromLatin1(titles[section]) : QVariant();
}

}  // namespace pa::campus
