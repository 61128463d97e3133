#pragma once

#include <QAbstractTableModel>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/SystemPlatform.h"
#include "schedule/MachineHold.h"
#include "schedule/TimeZone.h"

namespace pa::campus {

// The machine's bells as the Bells panel shows them: the schedules it runs (the service's file and
// the user's own), each with its state and next event, and the machine's hold of every schedule.

// A schedule file and the folders its events name.
struct BellsSchedulePlace {
  std::string whose;  // "The schedule service's", "Yours"
  std::filesystem::path file;
  std::optional<std::filesystem::path> groupsFolder;
};

struct BellsSchedule {
  std::string whose;
  std::string file;  // UTF-8
  // "running (process 812)", "not running", "no such file", with "held" and "paused since 08:55
  // by ann" before it while they last.
  std::string state;
  // "Mon 2026-12-21 08:00 First bell", "no event within 400 days", or why the file cannot be used.
  std::string next;
  bool running = false;
};

struct BellsState {
  std::vector<BellsSchedule> schedules;
  // The hold in force now, and how every program says it ("held since 09:02 by a lockdown (set
  // by ...)"), or "The bells are not held."
  std::optional<schedule::Hold> hold;
  std::string holdText;
};

// Reads the schedules and the hold (the hold file at holdPath, when there is one) as they are at
// now, their times in each schedule's zone (systemZone standing for the system's when given).
// Never waits on a file: a FIFO or a huge file is refused by name, as the runners refuse it.
BellsState readBells(const std::vector<BellsSchedulePlace>& places,
                     const std::optional<std::string>& holdPath, std::chrono::sys_seconds now,
                     const base::Environment& environment,
                     std::shared_ptr<const schedule::TimeZone> systemZone = {});

// The machine's hold as this program sets it: since now, until released, by this user on this
// machine and this process, for reason ("a lockdown", ...).
schedule::Hold holdFromHere(const std::string& reason, std::chrono::sys_seconds now);
inline constexpr const char* kHoldAllReason = "an operator in PA Campus";

// The schedules as a table: whose, the file, the state, the next event.
class BellsModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { WhoseColumn, FileColumn, StateColumn, NextColumn, kColumns };

  explicit BellsModel(QObject* parent = nullptr);

  void setSchedules(std::vector<BellsSchedule> schedules);
  const std::vector<BellsSchedule>& schedules() const { return schedules_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 private:
  std::vector<BellsSchedule> schedules_;
};

}  // namespace pa::campus
