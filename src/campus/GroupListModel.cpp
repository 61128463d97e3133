/*
 * Keeps a snapshot of group summaries and turns each into a line of list text, a tooltip and a
 * plain name. The snapshot is replaced whole by reload, so a row number or a reference from
 * group() holds only until the next one. After a reload, rowOf finds a group's new row by its
 * name.
 */
#include "campus/GroupListModel.h"

#include <QStringList>

namespace pa::campus {

GroupListModel::GroupListModel(QObject* parent) : QAbstractListModel(parent) {}

void GroupListModel::reload(const std::filesystem::path& folder) {
  // Read before the reset: a folder that cannot be listed leaves the model as it was.
  std::vector<fleet::GroupSummary> groups = fleet::listGroups(folder);
  beginResetModel();
  groups_ = std::move(groups);
  endResetModel();
}

// The comparison is exact, case included, and the first match wins.
int GroupListModel::rowOf(const std::string& name) const {
  for (std::size_t i = 0; i < groups_.size(); ++i)
    if (groups_[i].name == name) return static_cast<int>(i);
  return -1;
}

// A list's rows have no children, so a valid parent has 0 rows.
int GroupListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(groups_.size());
}

QVariant GroupListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const fleet::GroupSummary& group = groups_[static_cast<std::size_t>(index.row())];
  const QString name = QString::fromStdString(group.name);
  switch (role) {
    case kNameRole:
      return name;
    case Qt::DisplayRole: {
      // No device count means the group could not be read. The dereferences below rely on this
      // return; the tooltip gives the reason.
      if (!group.devices) return QStringLiteral("%1 (cannot be read)").arg(name);
      // The bracket stays open so that the included groups can follow: 12 devices and 2 groups
      // give "Floor 1 (12 devices, 2 groups included)".
      QString text = QStringLiteral("%1 (%2 %3")
                         .arg(name)
                         .arg(*group.devices)
                         .arg(*group.devices == 1 ? QStringLiteral("device") : QStringLiteral("devices"));
      if (!group.includes.empty()) {
        text += group.includes.size() == 1
                    ? QStringLiteral(", 1 group included")
                    : QStringLiteral(", %1 groups included").arg(group.includes.size());
      }
      return text + QStringLiteral(")");
    }
    case Qt::ToolTipRole: {
      if (!group.devices) return QString::fromStdString(group.problem);
      if (group.includes.empty()) return {};
      QStringList names;
      for (const std::string& included : group.includes) names << QString::fromStdString(included);
      return QStringLiteral("Includes %1").arg(names.join(QStringLiteral(", ")));
    }
    default:
      return {};
  }
}

}  // namespace pa::campus
