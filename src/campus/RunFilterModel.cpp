/*
 * Sorts the run's rows by RunTableModel's sort role and, while failedOnly_ is set, hides rows by
 * its state role, so neither depends on the words in the State column.
 */
#include "campus/RunFilterModel.h"

#include "campus/RunTableModel.h"

namespace pa::campus {

RunFilterModel::RunFilterModel(QObject* parent) : QSortFilterProxyModel(parent) {
  setSortRole(RunTableModel::kSortRole);
  setSortCaseSensitivity(Qt::CaseInsensitive);
  setDynamicSortFilter(true);
}

void RunFilterModel::setFailedOnly(bool failedOnly) {
  if (failedOnly == failedOnly_) return;
  failedOnly_ = failedOnly;
  invalidateRowsFilter();
}

bool RunFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
  if (!failedOnly_) return true;
  const auto state = static_cast<DeviceState>(
      sourceModel()->index(sourceRow, 0, sourceParent).data(RunTableModel::kStateRole).toInt());
  // Of a check's rows, Answers, NoAnswer, Down and NotChecked stay in view too.
  return state != DeviceState::Waiting && state != DeviceState::Sending &&
         state != DeviceState::Sent && state != DeviceState::Checking && state != DeviceState::Up;
}

}  // namespace pa::campus
