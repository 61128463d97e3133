#pragma once

#include <QAbstractListModel>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fleet/devices/GroupFolder.h"

namespace pa::campus {

// The groups of the groups folder, each with its number of devices, those of the groups it
// includes counted too, each device once ("Floor 1 (12 devices)", "all (120 devices, 2 groups
// included)"), or why it cannot be read. A file that is not a regular one (a FIFO, a device) or is
// too large is named so, never opened.
class GroupListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  // The group's name, as text.
  static constexpr int kNameRole = Qt::UserRole;

  explicit GroupListModel(QObject* parent = nullptr);

  // Reads the folder's groups again. Throws fleet::HostListError, the groups shown left as they
  // were, when the folder is there but cannot be listed.
  void reload(const std::filesystem::path& folder);
  // The row of group name; -1 when there is none.
  int rowOf(const std::string& name) const;
  const fleet::GroupSummary& group(int row) const { return groups_.at(static_cast<std::size_t>(row)); }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 private:
  std::vector<fleet::GroupSummary> groups_;
};

}  // namespace pa::campus
