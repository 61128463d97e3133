#pragma once

#include <QSortFilterProxyModel>

namespace pa::campus {

// The run's table as the operator views it: sorted by any column (states in their order,
// milliseconds as numbers), and with "failed only" just the devices that did not take the command
// (refused, failed, may have taken it, not sent).
class RunFilterModel : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  explicit RunFilterModel(QObject* parent = nullptr);

  void setFailedOnly(bool failedOnly);
  bool failedOnly() const { return failedOnly_; }

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

 private:
  bool failedOnly_ = false;
};

}  // namespace pa::campus
