// The groups and a group's devices as the window lists and edits them: every edit saved at once,
// and one that cannot be saved changes neither the list nor the file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "QtPrinters.h"
#include "campus/DeviceListModel.h"
#include "campus/GroupListModel.h"
#include "fleet/devices/GroupFile.h"

namespace pa::campus {
namespace {

TEST(GroupModels, GroupsShowTheirCountsAndAnEditThatCannotBeSavedChangesNothing) {
  const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "campus_groups";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  // One device has a name and one is a bare address. The remark above them must survive the edits
  // below.
  std::ofstream(folder / "Floor 1") << "# ground\nLobby = 10.0.0.1\n10.0.0.2\n";
  std::ofstream(folder / "Broken") << "= 10.0.0.3\n";
  std::ofstream(folder / "One") << "10.0.0.4\n";

  GroupListModel groups;
  groups.reload(folder);
  ASSERT_EQ(groups.rowCount(), 3);
  // Rows come in name order, not in the order the files were written, and an unreadable file keeps
  // its row, with the reason in its tooltip.
  EXPECT_EQ(groups.index(0).data().toString(), "Broken (cannot be read)");
  EXPECT_NE(groups.index(0).data(Qt::ToolTipRole).toString().indexOf("line 1"), -1);
  EXPECT_EQ(groups.index(1).data().toString(), "Floor 1 (2 devices)");
  EXPECT_EQ(groups.index(2).data().toString(), "One (1 device)");
  EXPECT_EQ(groups.rowOf("One"), 2);

  DeviceListModel devices;
  EXPECT_THROW(devices.open(folder / "Broken"), fleet::GroupFileError);
  EXPECT_EQ(devices.rowCount(), 0);
  devices.open(folder / "Floor 1");
  ASSERT_EQ(devices.rowCount(), 2);
  EXPECT_EQ(devices.index(0, DeviceListModel::NameColumn).data().toString(), "Lobby");
  devices.add({"10.0.0.9", "Hall"});
  devices.remove(1);
  {
    std::ifstream in(folder / "Floor 1");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              "# ground\nLobby = 10.0.0.1\nHall = 10.0.0.9\n");
  }

  std::ofstream(folder / "Floor 1", std::ios::app) << "10.0.0.7\n";  // someone else's change
  // The file no longer matches what the model last saved, so the edit is refused rather than
  // overwriting the appended line, and row 0 keeps its old name.
  EXPECT_THROW(devices.replace(0, {"10.0.0.1", "Entrance"}), fleet::GroupFileConflict);
  EXPECT_EQ(devices.index(0, DeviceListModel::NameColumn).data().toString(), "Lobby");
  EXPECT_THROW(devices.add({"", "nothing"}), fleet::GroupFileError);
  EXPECT_EQ(devices.rowCount(), 2);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace pa::campus
