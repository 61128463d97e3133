#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "fleet/record/CommandHistory.h"

namespace pa::campus {

// The recent commands of the command record, newest first, one row per command (per round of a
// repeated one), whoever sent it (this window, pacmd, a schedule): when (local time), who, the
// command, how many devices took it, refused it, failed or may have taken it, the round and where
// it went.
class HistoryModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { StartedColumn, UserColumn, CommandColumn, DevicesColumn, SentColumn,
                RefusedColumn, FailedColumn, MayHaveTakenColumn, RoundColumn, WhereColumn,
                kColumns };

  explicit HistoryModel(QObject* parent = nullptr);

  void setEntries(std::vector<fleet::HistoryEntry> entries);
  const std::vector<fleet::HistoryEntry>& entries() const { return entries_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 private:
  std::vector<fleet::HistoryEntry> entries_;
};

}  // namespace pa::campus
