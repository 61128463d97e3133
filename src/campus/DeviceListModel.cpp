/*
 * Shows the devices of one group file as a table of names and addresses, and writes edits back to
 * that file. Adding, replacing and removing all go through one routine that saves a changed copy
 * before the views see it. With no file open the table is empty and edits throw.
 */
#include "campus/DeviceListModel.h"

namespace pa::campus {

DeviceListModel::DeviceListModel(QObject* parent) : QAbstractTableModel(parent) {}

// The old file is dropped first, so a failed read leaves an empty list, not the previous group's
// devices.
void DeviceListModel::open(const std::filesystem::path& path) {
  beginResetModel();
  file_.reset();
  try {
    file_ = fleet::GroupFile::read(path);
  } catch (...) {
    // A begun reset must be ended on this path too, or attached views would stay in the middle of
    // it.
    endResetModel();
    throw;
  }
  endResetModel();
}

void DeviceListModel::close() {
  beginResetModel();
  file_.reset();
  endResetModel();
}

// The reference holds only until the next open, close or edit.
const std::vector<fleet::HostEntry>& DeviceListModel::devices() const {
  static const std::vector<fleet::HostEntry> none;
  return file_ ? file_->devices() : none;
}

template <typename Edit>
void DeviceListModel::edit(Edit change) {
  if (!file_) throw fleet::GroupFileError("no group chosen");
  fleet::GroupFile edited = *file_;
  change(edited);
  // If the change or the save throws, file_ and the rows shown stay as they were.
  edited.save();
  beginResetModel();
  file_ = std::move(edited);
  endResetModel();
}

void DeviceListModel::add(const fleet::HostEntry& device) {
  edit([&](fleet::GroupFile& file) { file.add(device); });
}

void DeviceListModel::replace(int row, const fleet::HostEntry& device) {
  edit([&](fleet::GroupFile& file) { file.replace(static_cast<std::size_t>(row), device); });
}

void DeviceListModel::remove(int row) {
  edit([&](fleet::GroupFile& file) { file.remove(static_cast<std::size_t>(row)); });
}

// A valid parent is a cell, and cells of a flat table have no children.
int DeviceListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(devices().size());
}

int DeviceListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QVariant DeviceListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole) return {};
  const fleet::HostEntry& device = devices()[static_cast<std::size_t>(index.row())];
  return QString::fromStdString(index.column() == NameColumn ? device.name
                                                             : device.shownAddress());
}

QVariant DeviceListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return section == NameColumn ? QStringLiteral("Name") : QStringLiteral("Address");
}

}  // namespace pa::campus
