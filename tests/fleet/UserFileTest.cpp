// The files a user names or a folder holds, read and written by every program alike: a FIFO or a
// device is never opened, nothing is read beyond what was asked, a file is replaced whole or not
// at all, and two names of one file are known as one.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/SystemPlatform.h"
#include "support/TestPlatform.h"

namespace pa::base {
namespace {

using Kind = FileRead::Kind;

class UserFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::absolute(::testing::TempDir()) /
              ("user_file_" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::filesystem::path write(const std::string& name, const std::string& text) const {
    std::ofstream(folder_ / name, std::ios::binary | std::ios::trunc) << text;
    return folder_ / name;
  }
  static std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::size_t filesInFolder() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder_),
                                                  std::filesystem::directory_iterator()));
  }

  std::filesystem::path folder_;
};

TEST_F(UserFile, AFileIsReadWithinItsBoundAndAnythingElseSaysWhatItIs) {
  write("ten", "0123456789");
  std::filesystem::create_directory(folder_ / "folder");
  struct Row {
    const char* about;
    std::filesystem::path path;
    std::size_t most;
    Kind kind;
    std::string bytesOrReason;
  };
  const Row rows[] = {
      {"a file within the bound", folder_ / "ten", 10, Kind::Read, "0123456789"},
      {"one byte too many", folder_ / "ten", 9, Kind::TooLarge, "holds more than 9 bytes"},
      {"no such file", folder_ / "none", 10, Kind::Missing, "no such file"},
      {"a folder", folder_ / "folder", 10, Kind::NotRegular, "a folder, not a file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.about);
    const FileRead read = readRegularFile(row.path, row.most);
    EXPECT_EQ(read.kind, row.kind);
    EXPECT_EQ(read.kind == Kind::Read ? read.bytes : read.reason, row.bytesOrReason);
  }
  // Its start or its end, of any length; the size says how long it is.
  const FileRead start = readRegularFileStart(folder_ / "ten", 4);
  EXPECT_EQ(start.bytes, "0123");
  EXPECT_EQ(start.size, 10u);
  EXPECT_EQ(readRegularFileEnd(folder_ / "ten", 4).bytes, "6789");
  EXPECT_EQ(readRegularFileEnd(folder_ / "ten", 40).bytes, "0123456789");
}

TEST_F(UserFile, AFifoOrADeviceIsNeverOpenedNorWaitedOn) {
  // Opening the FIFO to read would wait for a writer that never comes: the test would hang.
  const std::string fifo = utf8FromPath(folder_ / "fifo");
  if (!testing::makeFifo(fifo)) GTEST_SKIP() << "no FIFOs here";
  const FileRead read = readRegularFile(folder_ / "fifo", 100);
  EXPECT_EQ(read.kind, Kind::NotRegular);
  EXPECT_EQ(read.reason, "a FIFO, not a regular file");
  EXPECT_EQ(readRegularFileStart(folder_ / "fifo", 100).reason, "a FIFO, not a regular file");
  EXPECT_EQ(readRegularFileEnd(folder_ / "fifo", 100).reason, "a FIFO, not a regular file");
  std::error_code noLinks;
  std::filesystem::create_symlink(folder_ / "fifo", folder_ / "link", noLinks);
  if (!noLinks) {
    EXPECT_EQ(readRegularFile(folder_ / "link", 100).reason, "a FIFO, not a regular file");
  }
  if (const auto device = testing::devicePath()) {
    const FileRead fromDevice = readRegularFile(pathFromUtf8(*device), 100);
    EXPECT_EQ(fromDevice.kind, Kind::NotRegular);
    EXPECT_EQ(fromDevice.reason, "a device, not a regular file");
  }
  // Nor is one replaced.
  EXPECT_THROW(ReplacementFile(folder_ / "fifo", false), FileWriteError);
}

TEST_F(UserFile, AReplacementIsWholeOnceCommittedAndLeavesTheOldFileUntilThen) {
  const std::filesystem::path target = write("list.txt", "old\n");
  {
    ReplacementFile given(target, false);
    EXPECT_EQ(filesInFolder(), 2u);  // the new file beside it
  }
  EXPECT_EQ(contents(target), "old\n");
  EXPECT_EQ(filesInFolder(), 1u);  // nothing left behind
  {
    ReplacementFile replacement(target, true);
    EXPECT_EQ(contents(target), "old\n");
    replacement.commit("new\n");
  }
  EXPECT_EQ(contents(target), "new\n");
  EXPECT_EQ(filesInFolder(), 1u);
  ReplacementFile(folder_ / "fresh.txt", false).commit("made\n");
  EXPECT_EQ(contents(folder_ / "fresh.txt"), "made\n");
  // A folder is never replaced, and a folder that is not there takes no file.
  try {
    ReplacementFile(folder_, false);
    ADD_FAILURE() << "a folder was taken for a file";
  } catch (const FileWriteError& error) {
    EXPECT_STREQ(error.what(), "a folder, not a file");
  }
  EXPECT_THROW(ReplacementFile(folder_ / "none" / "x.txt", false), FileWriteError);
}

TEST_F(UserFile, ASymbolicLinkIsReplacedNotWrittenThrough) {
  const std::filesystem::path elsewhere = write("elsewhere.txt", "not ours\n");
  std::error_code noLinks;
  std::filesystem::create_symlink(elsewhere, folder_ / "link.txt", noLinks);
  if (noLinks) GTEST_SKIP() << "no symbolic links here: " << noLinks.message();
  ReplacementFile(folder_ / "link.txt", false).commit("ours\n");
  EXPECT_EQ(contents(elsewhere), "not ours\n");
  EXPECT_FALSE(std::filesystem::is_symlink(folder_ / "link.txt"));
  EXPECT_EQ(contents(folder_ / "link.txt"), "ours\n");
}

TEST_F(UserFile, TwoNamesOfOneFileAreOneFile) {
  const std::filesystem::path file = write("record.jsonl", "x\n");
  write("other.jsonl", "x\n");
  EXPECT_TRUE(sameFile(file, file));
  EXPECT_TRUE(sameFile(file, folder_ / "." / "record.jsonl"));
  EXPECT_FALSE(sameFile(file, folder_ / "other.jsonl"));
  // Not made yet: the same path is the same file to be; another path is not.
  EXPECT_TRUE(sameFile(folder_ / "new.txt", folder_ / "sub" / ".." / "new.txt"));
  EXPECT_FALSE(sameFile(folder_ / "new.txt", folder_ / "new2.txt"));
  EXPECT_FALSE(sameFile(folder_ / "new.txt", file));
  std::error_code noLinks;
  std::filesystem::create_hard_link(file, folder_ / "hard.jsonl", noLinks);
  if (!noLinks) {
    EXPECT_TRUE(sameFile(file, folder_ / "hard.jsonl"));
  }
  std::filesystem::create_symlink(file, folder_ / "soft.jsonl", noLinks);
  if (!noLinks) {
    EXPECT_TRUE(sameFile(folder_ / "soft.jsonl", file));
  }
}

// The window asks before it offers to edit a folder: a folder still to be made is judged by the
// nearest one above it that is there, and a file where a folder should be is said as such.
TEST_F(UserFile, AFolderThatMayNotBeChangedSaysWhyBeforeAnythingIsTried) {
  EXPECT_EQ(folderWriteRefusal(folder_), std::nullopt);
  EXPECT_EQ(folderWriteRefusal(folder_ / "pacmd" / "groups"), std::nullopt) << "made when needed";
  const std::filesystem::path file = write("etc", "");
  EXPECT_EQ(folderWriteRefusal(file / "pacmd" / "groups"),
            utf8FromPath(file) + " is a file, not a folder");
}

TEST_F(UserFile, AFolderWhoseRightsKeepTheUserOutSaysSo) {
  const std::filesystem::path locked = folder_ / "locked";
  std::filesystem::create_directories(locked);
  std::filesystem::permissions(locked, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_exec);
  const bool rightsBite = !std::ofstream(locked / "probe");
  std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
  if (!rightsBite) GTEST_SKIP() << "this user may write in a read-only folder (an administrator)";
  std::filesystem::permissions(locked, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_exec);
  const std::optional<std::string> refusal = folderWriteRefusal(locked / "pacmd" / "groups");
  std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->rfind("no right to change files in " + utf8FromPath(locked) + ": ", 0), 0u)
      << *refusal;
}

}  // namespace
}  // namespace pa::base
