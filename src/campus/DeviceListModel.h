#pragma once

#include <QAbstractTableModel>
#include <filesystem>
#include <optional>
#include <vector>

#include "fleet/devices/GroupFile.h"
#include "fleet/devices/HostList.h"

namespace pa::campus {

// The devices of one group (name, address) as its file lists them, edited in place: every edit is
// saved to the file at once (GroupFile::save), and one that cannot be saved leaves the list and
// the file as they were.
class DeviceListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { NameColumn, AddressColumn, kColumns };

  explicit DeviceListModel(QObject* parent = nullptr);

  // Shows the group in the file at path. Throws fleet::GroupFileError (naming file and line) when
  // it cannot be read; the list is empty then.
  void open(const std::filesystem::path& path);
  // Shows nothing.
  void close();
  bool isOpen() const { return file_.has_value(); }

  const std::vector<fleet::HostEntry>& devices() const;

  // Each throws fleet::GroupFileError (GroupFileConflict when the file was changed meanwhile) and
  // then changes nothing.
  void add(const fleet::HostEntry& device);
  void replace(int row, const fleet::HostEntry& device);
  void remove(int row);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 private:
  template <typename Edit>
  void edit(Edit change);

  std::optional<fleet::GroupFile> file_;
};

}  // namespace pa::campus
