// Groups edited from the operators' window: the files stay plain hosts files (comments, blank
// lines and line ends kept), are written whole, are never saved over someone else's change, and a
// folder that cannot be written keeps the old file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "fleet/devices/GroupFile.h"
#include "fleet/devices/GroupFolder.h"
#include "fleet/devices/Groups.h"
#include "fleet/devices/HostList.h"
#include "support/TestPlatform.h"

namespace pa::fleet {
namespace {

// Edits group files through GroupFile and the folder functions, then compares the exact bytes on
// disk, and what readGroup makes of them, with what is expected. Each test starts with an empty
// folder of its own, writes files into it, reads one into a GroupFile, changes it in memory and
// saves. Edits reach the disk at save, so a test can change the file or the folder in between to
// provoke a refusal. Refusals are checked by exception type or message, and by what is left on
// disk.
class GroupEditing : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the path, so tests run at the same time in separate processes do
    // not delete each other's files.
    folder_ = std::filesystem::path(::testing::TempDir()) /
              ("group_editing_" + std::string(::testing::UnitTest::GetInstance()
                                                  ->current_test_info()
                                                  ->name()));
    // A run that was killed never reached TearDown and may have left files here; when nothing is
    // there, remove_all does nothing.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path write(const std::string& name, const std::string& text) {
    const std::filesystem::path path = folder_ / name;
    // Binary, so that no platform translates the line ends the cases spell out. The temporary
    // stream closes at the end of this statement, so the text is on disk before the caller reads
    // the file.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // What pacmd --group reads of the file.
  std::vector<HostEntry> asPacmdReadsIt(const std::string& name) {
    return readGroup(name, folder_, "--group");
  }

  std::filesystem::path folder_;
};

TEST_F(GroupEditing, EditsKeepCommentsBlankLinesAndLineEndsAndPacmdReadsTheResult) {
  struct Case {
    std::string name;
    std::string before;
    std::string after;
  };
  // Each case: device 2 becomes "Hall = 10.0.0.9", device 1 goes, "10.0.0.5" is added.
  const Case cases[] = {
      {"comments and blanks", "# floor 1\nLobby = 10.0.0.1\n\n# floor 2\n10.0.0.2\n",
       "# floor 1\n\n# floor 2\nHall = 10.0.0.9\n10.0.0.5\n"},
      {"CR LF", "Lobby = 10.0.0.1\r\n# x\r\n10.0.0.2\r\n", "# x\r\nHall = 10.0.0.9\r\n10.0.0.5\r\n"},
      {"no last line end", "10.0.0.1\n 10.0.0.2 ", "Hall = 10.0.0.9\n10.0.0.5\n"},
      {"byte order mark on an edited line", "\xEF\xBB\xBF" "10.0.0.2\nLobby=10.0.0.1\n",
       "\xEF\xBB\xBF" "Hall = 10.0.0.9\n10.0.0.5\n"},
  };
  for (const Case& c : cases) {
    const auto path = write("floors", c.before);
    GroupFile file = GroupFile::read(path);
    ASSERT_EQ(file.devices().size(), 2u) << c.name;
    const bool firstIsTheSecondLine = c.name == "byte order mark on an edited line";
    file.replace(firstIsTheSecondLine ? 0 : 1, {"10.0.0.9", "Hall"});
    file.remove(firstIsTheSecondLine ? 1 : 0);
    // In the case without a last line end, the edited line has to gain one before this device is
    // added, or the two would run together as "Hall = 10.0.0.910.0.0.5".
    file.add({"10.0.0.5", ""});
    EXPECT_TRUE(file.changed());
    file.save();
    EXPECT_FALSE(file.changed());
    EXPECT_EQ(contents(path), c.after) << c.name;
    EXPECT_EQ(asPacmdReadsIt("floors"),
              (std::vector<HostEntry>{{"10.0.0.9", "Hall"}, {"10.0.0.5", ""}}))
        << c.name;
    // The new text is first written beside the group under this name; a finished save must not
    // leave it in the folder.
    EXPECT_FALSE(std::filesystem::exists(folder_ / ".floors.new"));
  }
}

TEST_F(GroupEditing, TheLinesThatIncludeGroupsStayWhereTheyStand) {
  write("Library", "Desk = 10.0.1.1\n");
  // Three things at once: a byte order mark right before an include, an include with blanks around
  // its name, and a last line without a line end.
  const auto path = write("all", "\xEF\xBB\xBF@Library\r\nLobby = 10.0.0.1\r\n@ Library \r\n10.0.0.2");
  GroupFile file = GroupFile::read(path);
  // Its own devices only: the included ones are edited in their own group.
  EXPECT_EQ(file.devices(), (std::vector<HostEntry>{{"10.0.0.1", "Lobby"}, {"10.0.0.2", ""}}));
  // Includes do not count in the indices, so 0 is Lobby although it stands on the second line.
  file.remove(0);
  file.add({"10.0.0.3", "Gym"});
  file.save();
  EXPECT_EQ(contents(path), "\xEF\xBB\xBF@Library\r\n@ Library \r\n10.0.0.2\r\nGym = 10.0.0.3\r\n");
  // Library is included twice, yet Desk comes out once, at the place of the first include.
  EXPECT_EQ(asPacmdReadsIt("all"),
            (std::vector<HostEntry>{{"10.0.1.1", "Desk"}, {"10.0.0.2", ""}, {"10.0.0.3", "Gym"}}));
}

TEST_F(GroupEditing, AFileThatIsNotRegularIsNamedAndNeverOpened) {
  // A good group beside the pipe, to show below that one unreadable file does not spoil the
  // listing.
  write("lobby", "10.0.0.1\n");
  if (!testing::makeFifo((folder_ / "pipe").string())) GTEST_SKIP() << "no FIFOs here";
  // Opening the FIFO would wait for a writer that never comes: the test would hang.
  try {
    GroupFile::read(folder_ / "pipe");
    // Without this the test would pass when nothing is thrown.
    ADD_FAILURE() << "read";
  } catch (const GroupFileError& error) {
    EXPECT_EQ(std::string(error.what()),
              "cannot read " + (folder_ / "pipe").string() + " (a FIFO, not a regular file)");
  }
  const std::vector<GroupSummary> groups = listGroups(folder_);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].devices, 1u);
  EXPECT_EQ(groups[1].problem,
            "group: cannot read " + (folder_ / "pipe").string() + " (a FIFO, not a regular file)");
}

TEST_F(GroupEditing, ADeviceThatWouldNotReadBackAsItselfIsRefused) {
  const std::pair<HostEntry, std::string> cases[] = {
      {{"", "Lobby"}, "no address"},
      {{"10.0.0.1\n10.0.0.2", ""}, "no line ends or control characters"},
      {{"10.0.0.1", " Lobby"}, "no blanks before or after a name or address"},
      {{"10.0.0.1", "A = B"}, "a name may not hold \"=\" or \"/\""},
      {{"10.0.0.1", "a/b"}, "a name may not hold \"=\" or \"/\""},
      {{"#10.0.0.1", ""}, "a line starting with \"#\" is a comment"},
      {{"@Library", ""}, "a line starting with \"@\" includes a group"},
      {{"10.0.0.1", "@Lobby"}, "a line starting with \"@\" includes a group"},
      {{"a = b", ""}, "\"a = b\" would not read back as this device"},
      {{std::string(kMaxHostLine + 1, 'x'), ""}, "longer than 4096 characters"},
  };
  // An accepted device yields "(none)", which matches no reason, so it fails with its address
  // shown.
  for (const auto& [device, reason] : cases)
    EXPECT_EQ(hostLineRefusal(device).value_or("(none)"), reason) << device.address;
  // "=" and "/" are refused in a name but fit in an address once a name stands before it: the
  // line's first "=" ends the name. Without a name, "a = b" above would read back as device b
  // named a.
  EXPECT_EQ(hostLineRefusal({"http://10.0.0.1/x?a=b", "Caf\xC3\xA9 2"}), std::nullopt);

  GroupFile file = GroupFile::read(write("g", "10.0.0.1\n"));
  EXPECT_THROW(file.add({"", "x"}), GroupFileError);
  EXPECT_THROW(file.replace(1, {"10.0.0.2", ""}), GroupFileError);  // no second device
  EXPECT_THROW(file.remove(5), GroupFileError);
  // The three refused edits must leave no trace, or a later save would write a file nobody
  // changed.
  EXPECT_FALSE(file.changed());
}

TEST_F(GroupEditing, AFileChangedOnDiskMeanwhileIsNotOverwritten) {
  const auto path = write("g", "10.0.0.1\n");
  GroupFile file = GroupFile::read(path);
  file.add({"10.0.0.2", ""});
  write("g", "10.0.0.1\n10.0.0.7\n");  // pacmd's user, in an editor
  try {
    file.save();
    ADD_FAILURE() << "saved over a change";
  } catch (const GroupFileConflict& error) {
    EXPECT_NE(std::string(error.what()).find("was changed by someone else"), std::string::npos)
        << error.what();
  }
  EXPECT_EQ(contents(path), "10.0.0.1\n10.0.0.7\n");
  std::filesystem::remove(path);
  // The same GroupFile still holds its edit after the refused save. A missing file counts as a
  // conflict too, so saving does not bring a deleted group back.
  EXPECT_THROW(file.save(), GroupFileConflict);  // deleted meanwhile
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(GroupEditing, AFolderThatCannotBeWrittenSaysSoAndKeepsTheOldFile) {
  const auto path = write("g", "10.0.0.1\n");
  GroupFile file = GroupFile::read(path);
  file.add({"10.0.0.2", ""});
  // The new file's place is taken by a folder, so the new file cannot be made there.
  std::filesystem::create_directory(folder_ / ".g.new");
  try {
    file.save();
    ADD_FAILURE() << "saved";
  } catch (const GroupFileError& error) {
    const std::string message = error.what();
    // rfind from position 0 can match only at the start, so this checks how the message begins.
    EXPECT_EQ(message.rfind("cannot write in " + folder_.string(), 0), 0u) << message;
    EXPECT_NE(message.find("is as it was"), std::string::npos) << message;
  }
  EXPECT_EQ(contents(path), "10.0.0.1\n");
  // Once the folder is writable again the same edit goes through.
  std::filesystem::remove(folder_ / ".g.new");
  // No second add: the failed save must have kept the edit pending in the GroupFile.
  file.save();
  EXPECT_EQ(contents(path), "10.0.0.1\n10.0.0.2\n");
}

TEST_F(GroupEditing, AMalformedOrUnreadableFileNamesTheFileAndTheLine) {
  const auto path = write("bad", "10.0.0.1\n# ok\n = 10.0.0.2\n");
  try {
    GroupFile::read(path);
    ADD_FAILURE() << "read";
  } catch (const GroupFileError& error) {
    EXPECT_EQ(std::string(error.what()), path.string() + ": line 3: no name before \"=\"");
  }
  EXPECT_THROW(GroupFile::read(folder_ / "missing"), GroupFileError);
  EXPECT_THROW(GroupFile::read(folder_), GroupFileError);
  const std::vector<GroupSummary> groups = listGroups(folder_);
  ASSERT_EQ(groups.size(), 1u);
  // No count at all, unlike the 0 of a readable group without devices, so a list can tell the two
  // apart.
  EXPECT_EQ(groups[0].devices, std::nullopt);
  EXPECT_NE(groups[0].problem.find("line 3"), std::string::npos) << groups[0].problem;
}

TEST_F(GroupEditing, GroupsAreMadeRenamedAndDeletedInTheFolderPacmdReads) {
  const std::filesystem::path groups = folder_ / "pacmd" / "groups";  // not there yet
  // Makes the missing parent folders as well.
  makeGroup(groups, "Floor 1");
  GroupFile file = GroupFile::read(groups / "Floor 1");
  file.add({"10.0.0.1", "Lobby"});
  file.save();
  makeGroup(groups, "Floor 2");
  EXPECT_THROW(makeGroup(groups, "Floor 1"), GroupFileError);
  // Names that are empty, lead to another folder or hold a line end; the backslash and the colon
  // are refused on every platform, not just on Windows.
  for (const std::string bad : {"", "..", "a/b", "a\\b", "c:", "x\ny"})
    EXPECT_THROW(makeGroup(groups, bad), GroupFileError) << bad;

  std::vector<GroupSummary> listed = listGroups(groups);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name, "Floor 1");
  EXPECT_EQ(listed[0].devices, 1u);
  EXPECT_EQ(listed[1].devices, 0u);

  EXPECT_THROW(renameGroup(groups, "Floor 1", "Floor 2"), GroupFileError);  // taken
  renameGroup(groups, "Floor 1", "Ground floor");
  EXPECT_EQ(readGroup("Ground floor", groups, "--group"),
            (std::vector<HostEntry>{{"10.0.0.1", "Lobby"}}));
  deleteGroup(groups, "Floor 2");
  EXPECT_THROW(deleteGroup(groups, "Floor 2"), GroupFileError);
  EXPECT_EQ(groupNames(groups), (std::vector<std::string>{"Ground floor"}));
}

}  // namespace
}  // namespace pa::fleet
