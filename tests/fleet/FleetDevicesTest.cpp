// The device list: hosts files, groups in the groups folder, and the same device named twice.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "base/SystemPlatform.h"
#include "fleet/devices/GroupFolder.h"
#include "fleet/devices/Groups.h"
#include "fleet/devices/HostList.h"
#include "fleet/devices/SameDevice.h"

namespace pa::fleet {
namespace {

// Drops the names so that a test can compare addresses alone. Order and repeats are kept, since
// both are part of what the reader promises.
std::vector<std::string> addressesOf(const std::vector<HostEntry>& entries) {
  std::vector<std::string> addresses;
  for (const HostEntry& entry : entries) addresses.push_back(entry.address);
  return addresses;
}

TEST(HostList, ReadsOneAddressALineSkippingBlanksAndComments) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> hosts;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"plain", "a\nb\n", {"a", "b"}},
      {"no last line end", "a\nb", {"a", "b"}},
      {"blanks, tabs and CR LF trimmed", "  a \t\r\n\tb:8080 \r\n", {"a", "b:8080"}},
      {"blank and comment lines", "\n# floor 1\n  # floor 2\na\n\n \t \n#b\nc", {"a", "c"}},
      {"a # inside an address stays", "a/#x\n", {"a/#x"}},
      {"byte order mark",
       "\xEF\xBB\xBF"
       "a\n",
       {"a"}},
      {"order kept, repeats kept", "c\na\nc\n", {"c", "a", "c"}},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.text);
    // The second argument is the source's label. It matters only in error messages, so any short
    // text does for input that is read without fault.
    EXPECT_EQ(addressesOf(readHostList(in, "f")), c.hosts) << c.name;
  }
  std::istringstream tooLong("a\n" + std::string(kMaxHostLine + 1, 'x') + "\n");
  try {
    readHostList(tooLong, "--hosts f");
    // Reached only if nothing was thrown. Without it, a reader that accepted the line would pass
    // the test in silence.
    ADD_FAILURE() << "no error for an overlong line";
  } catch (const HostListError& error) {
    EXPECT_STREQ(error.what(), "--hosts f: line 2 is longer than 4096 characters");
  }
  std::string many;
  // The "<=" makes kMaxHosts + 1 lines, one too many. The same address serves for all of them
  // because the reader keeps repeats and so counts each one.
  for (std::size_t i = 0; i <= kMaxHosts; ++i) many += "h\n";
  std::istringstream tooMany(many);
  EXPECT_THROW(readHostList(tooMany, "f"), HostListError);
}

// What stands before the dividing "=" is the name and what follows is the address, both trimmed.
// Blanks inside a name stay, as in "Floor 2 east".
TEST(HostList, ALineMayNameItsDevice) {
  struct Case {
    std::string text;
    std::vector<HostEntry> hosts;
  };
  const Case cases[] = {
      {"Lobby = 10.0.4.7\n", {{"10.0.4.7", "Lobby"}}},
      {" Floor 2 east\t=\thttp://pa2:8080/x \r\n", {{"http://pa2:8080/x", "Floor 2 east"}}},
      {"Hall=10.0.0.9\n10.0.0.8\n", {{"10.0.0.9", "Hall"}, {"10.0.0.8", ""}}},
      {"Caf\xC3\xA9 = a = b\n", {{"a = b", "Caf\xC3\xA9"}}},  // the first "=" divides
      // An "=" after the first "/" belongs to the address's path.
      {"dev/set?a=b\n", {{"dev/set?a=b", ""}}},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.text);
    EXPECT_EQ(readHostList(in, "f"), c.hosts) << c.text;
  }
  // A line that has the "=" must have both sides. An empty side is an error with its line number,
  // rather than a device without a name or a line passed over.
  const std::pair<std::string, std::string> bad[] = {
      {"a\n = 10.0.0.1\n", "f: line 2: no name before \"=\""},
      {"Lobby =  \n", "f: line 1: no address after \"Lobby =\""},
  };
  for (const auto& [text, message] : bad) {
    std::istringstream in(text);
    try {
      readHostList(in, "f");
      ADD_FAILURE() << "no error for " << text;
    } catch (const HostListError& error) {
      EXPECT_EQ(error.what(), message);
    }
  }
}

// Hands out its text, then fails the way a disk or a network share does part-way through a file.
class FailingAfter : public std::streambuf {
 public:
  // The read pointers are taken from the member after the move. A short string keeps its
  // characters inside the object, so pointers into the parameter would dangle once the constructor
  // returns.
  explicit FailingAfter(std::string text) : text_(std::move(text)) {
    setg(text_.data(), text_.data(), text_.data() + text_.size());
  }

 protected:
  // Called when the given text is used up. Returning end-of-file here would look like a normal
  // end; throwing makes the stream's extraction functions set badbit, which is how a reader can
  // tell a failure from a complete file.
  int_type underflow() override { throw std::ios_base::failure("read error"); }

 private:
  std::string text_;
};

TEST(HostList, AFileThatCannotBeReadToItsEndIsAnErrorNamingIt) {
  // The stream holds a pointer to the buffer, so the buffer is declared first and destroyed last.
  FailingAfter buffer("a\nb\nc");
  std::istream in(&buffer);
  try {
    readHostList(in, "--hosts f");
    ADD_FAILURE() << "no error";
  } catch (const HostListError& error) {
    // The text has two whole lines and a "c" with no line end. The error counts the whole ones,
    // and the two hosts already read are not returned as if they were the full list.
    EXPECT_STREQ(error.what(), "--hosts f: read error after line 2");
  }
  // On some systems a folder opens like a file and fails only when read, so it gets a message of
  // its own. The path appears in it just as it was passed in.
  const std::string folder = ::testing::TempDir();
  try {
    readHostFile(folder, "--hosts");
    ADD_FAILURE() << "no error for a folder";
  } catch (const HostListError& error) {
    EXPECT_EQ(error.what(), "--hosts: cannot read " + folder + " (a folder, not a file)");
  }
}

// The keys are compared only with each other, so their spelling is free to change as long as equal
// devices keep equal keys.
TEST(SameDevice, AddressesOfOneDeviceShareTheirKey) {
  // Each row: two addresses and whether they name one device.
  const std::tuple<std::string, std::string, bool> rows[] = {
      {"dev", "http://dev", true},
      {"dev", "dev/", true},  // the channel does not double a trailing "/"
      {"dev", "http://dev/", true},
      {"dev", "dev:80", true},
      {"dev", "DEV", true},               // host names know no case
      {"dev", "admin:secret@dev", true},  // credentials are not the device
      {"[::1]", "[::1]:80", true},
      {"dev", "dev:8080", false},
      {"dev/a", "dev/A", false},  // a path does
      {"dev/a", "dev", false},
      {"10.0.0.1", "10.0.0.2", false},
      {"dev", "https://dev", false},  // refused: a key of its own
      {"https://dev", "https://dev", true},
  };
  for (const auto& [a, b, same] : rows) {
    EXPECT_EQ(deviceKey(a) == deviceKey(b), same) << a << " / " << b;
  }
}

TEST(SameDevice, RepeatsAreMergedIntoTheFirstAndEachMergeIsSaid) {
  // Five entries name three devices: the third matches the first despite its scheme and trailing
  // slash, and the fourth matches the second once credentials and port 80 are set aside.
  const MergedDevices merged = mergeSameDevices({{"10.0.0.1", ""},
                                                 {"10.0.0.2", "Bell\x07"},
                                                 {"http://10.0.0.1/", "Lobby"},
                                                 {"admin:pw@10.0.0.2:80", ""},
                                                 {"10.0.0.3", ""}});
  EXPECT_EQ(merged.devices, (std::vector<HostEntry>{
                                {"10.0.0.1", ""}, {"10.0.0.2", "Bell\x07"}, {"10.0.0.3", ""}}));
  // Shown as given, passwords masked and controls escaped.
  EXPECT_EQ(merged.notes,
            (std::vector<std::string>{
                "Lobby (http://10.0.0.1/): the same device as 10.0.0.1, which gets the command once",
                "admin:********@10.0.0.2:80: the same device as Bell\\x07 (10.0.0.2), which gets "
                "the command once"}));
}

TEST(Groups, AGroupIsAHostsFileNamedWithoutLeavingTheFolder) {
  // Two dots in a row are refused anywhere in a name, even in "a..b", while a single dot inside
  // one is fine. Letters outside ASCII and blanks are allowed.
  const std::pair<std::string, bool> names[] = {
      {"floor2", true},     {"Caf\xC3\xA9 east", true}, {"a.b", true},  {"", false},
      {".", false},         {"..", false},             {"a/b", false}, {"a\\b", false},
      {"c:x", false},       {"a..b", false},           {"x\ny", false}, {"\x1b[2J", false},
  };
  for (const auto& [name, valid] : names) EXPECT_EQ(isGroupName(name), valid) << name;

  const std::filesystem::path folder =
      base::pathFromUtf8(::testing::TempDir()) / "fleet_groups_test";
  // Files left by an earlier run would show up among the names, and the next check needs the
  // folder to be missing.
  std::filesystem::remove_all(folder);
  EXPECT_EQ(groupNames(folder), std::vector<std::string>{}) << "a missing folder has none";
  // Makes the groups folder and the folder inside it in one call. The inner one must not be listed
  // as a group.
  std::filesystem::create_directories(folder / "a folder is no group");
  // The unnamed stream closes at the end of its statement, so the text is on disk before the group
  // is read below.
  std::ofstream(folder / "north") << "Lobby = 10.0.0.1\n# a comment\n10.0.0.2\n";
  std::ofstream(folder / "east") << "";
  // A group's new contents left behind by a program that ended before renaming them.
  std::ofstream(folder / ".north.new") << "Lobby = 10.0.0.1\n";
  // The names come sorted, not in the order the files were made, and leave out both the inner
  // folder and the dot file.
  EXPECT_EQ(groupNames(folder), (std::vector<std::string>{"east", "north"}));
  EXPECT_EQ(readGroup("north", folder, "--group north"),
            (std::vector<HostEntry>{{"10.0.0.1", "Lobby"}, {"10.0.0.2", ""}}));
  // An empty file is a group with no devices, which is not an error. A group without a file is
  // one, as "south" shows below.
  EXPECT_EQ(readGroup("east", folder, "--group east"), std::vector<HostEntry>{});

  // The first is refused for its name alone. The second has a valid name but no file, so its
  // message offers the groups that do exist.
  const std::pair<std::string, std::string> refused[] = {
      {"../north", "--group ../north: not a group name (it may not hold /, \\, :, .. or control "
                   "characters)"},
      {"south", "--group south: no group \"south\" in " + base::utf8FromPath(folder) +
                    "; the groups are \"east\", \"north\""},
  };
  for (const auto& [name, message] : refused) {
    try {
      readGroup(name, folder, "--group " + name);
      ADD_FAILURE() << "no error for " << name;
    } catch (const HostListError& error) {
      EXPECT_EQ(error.what(), message);
    }
  }
  try {
    // The last argument opens the message, so the error points to the place where the user named
    // the group, here a variable rather than an option.
    readGroup("north", std::nullopt, "PACMD_HOST=@north");
    ADD_FAILURE() << "no error without a folder";
  } catch (const HostListError& error) {
    EXPECT_STREQ(error.what(),
                 "PACMD_HOST=@north: no folder for groups (HOME or XDG_CONFIG_HOME is not set)");
  }
  std::filesystem::remove_all(folder);
}

// The machine's groups are shared by every user and the schedule service; a stand-in for the
// machine's folder lets a setup be tried without touching it.
TEST(Groups, TheMachinesFolderIsTheSystemsOrItsStandIn) {
  const auto environment = [](std::optional<std::string> standIn) {
    return [standIn](const std::string& name) -> std::optional<std::string> {
      if (name == kMachineConfigVariable) return standIn;
      return base::environmentVariable(name);
    };
  };
  const std::filesystem::path standIn = base::pathFromUtf8(::testing::TempDir()) / "machine";
  EXPECT_EQ(machineGroupsFolder(environment(base::utf8FromPath(standIn))),
            standIn / "pacmd" / "groups");
  for (const std::optional<std::string>& unset : {std::optional<std::string>{}, {""}}) {
    const auto system = base::machineConfigFolder(environment(unset));
    // The value is dereferenced on the next line, so the test must stop here if the system has no
    // such folder.
    ASSERT_TRUE(system.has_value());
    EXPECT_EQ(machineGroupsFolder(environment(unset)), *system / "pacmd" / "groups");
    // The shared folder must not be the user's own, or a group made by one user would pass for the
    // machine's.
    EXPECT_NE(machineGroupsFolder(environment(unset)), groupsFolder(environment(unset)));
  }
}

// A groups folder of its own, made afresh for each test.
class GroupFolderFixture : public ::testing::Test {
 protected:
  // The folder carries the test's name so that tests running at the same time in separate
  // processes stay apart. The suite's name is not in it, so test names must differ across all
  // suites that use this fixture.
  void SetUp() override {
    folder_ = base::pathFromUtf8(::testing::TempDir()) /
              ("groups_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  // Binary mode keeps the line ends as written; text mode on Windows would turn "\n" into "\r\n"
  // and blur the cases that test for it. An existing file of that name is replaced.
  void write(const std::string& name, const std::string& text) {
    std::ofstream(folder_ / base::pathFromUtf8(name), std::ios::binary) << text;
  }
  // Spells a file's path through the same conversion as the expected messages need, so they match
  // on systems with either path separator.
  std::string path(const std::string& name) const {
    return base::utf8FromPath(folder_ / base::pathFromUtf8(name));
  }
  std::filesystem::path folder_;
};

using GroupsOfGroups = GroupFolderFixture;

TEST_F(GroupsOfGroups, AnIncludedGroupsDevicesStandInPlaceOfItsLine) {
  write("Library", "Desk = 10.0.1.1\n10.0.1.2\n");
  write("Building A", "Hall = 10.0.0.1\n@Library\n10.0.0.2\n");
  // Blanks around the name are dropped; a group included twice counts once; Hall again by address.
  write("Building B", "# west wing\r\n@ Library \r\nGym = 10.0.2.1\r\nhttp://10.0.0.1/\r\n");
  // Library is reached twice, through Building A and through Building B. Its devices stand where
  // it was first met, and the second include adds nothing.
  write("all", "@Building A\n@Building B\n");
  struct Row {
    const char* group;
    std::vector<HostEntry> devices;  // as read, before the same device is merged
    std::size_t merged;
  };
  const Row rows[] = {
      {"Library", {{"10.0.1.1", "Desk"}, {"10.0.1.2", ""}}, 2},
      {"Building A",
       {{"10.0.0.1", "Hall"}, {"10.0.1.1", "Desk"}, {"10.0.1.2", ""}, {"10.0.0.2", ""}}, 4},
      {"all",
       {{"10.0.0.1", "Hall"},
        {"10.0.1.1", "Desk"},
        {"10.0.1.2", ""},
        {"10.0.0.2", ""},
        {"10.0.2.1", "Gym"},
        {"http://10.0.0.1/", ""}},
       5},
  };
  for (const Row& row : rows) {
    const std::vector<HostEntry> devices = readGroup(row.group, folder_, "--group");
    EXPECT_EQ(devices, row.devices) << row.group;
    EXPECT_EQ(mergeSameDevices(devices).devices.size(), row.merged) << row.group;
  }
  EXPECT_EQ(mergeSameDevices(readGroup("all", folder_, "--group")).notes,
            std::vector<std::string>{
                "http://10.0.0.1/: the same device as Hall (10.0.0.1), which gets the command once"});
  // The folder's listing counts each group as a run would send to it.
  const std::vector<GroupSummary> listed = listGroups(folder_);
  // Guards the indexes below. Capitals sort before small letters, so the order is Building A,
  // Building B, Library, all, and "all" is at index 3.
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0].name, "Building A");
  EXPECT_EQ(listed[0].includes, std::vector<std::string>{"Library"});
  EXPECT_EQ(listed[3].name, "all");
  EXPECT_EQ(listed[3].devices, 5u);
  // Only the groups named in the file itself are listed. Library, reached through both of them, is
  // not.
  EXPECT_EQ(listed[3].includes, (std::vector<std::string>{"Building A", "Building B"}));
}

TEST_F(GroupsOfGroups, ALoopOrAMissingGroupIsRefusedAtItsLine) {
  // Reading "loop a" opens "loop b", whose second line asks for "loop a" again. The error
  // therefore names the file that closes the loop, not the one asked for, and its comment line
  // counts towards the line number.
  write("loop a", "10.0.9.1\n@loop b\n");
  write("loop b", "# back again\n@loop a\n");
  write("self", "@self\n");
  write("broken", "10.0.0.5\n@Gymnasium\n");
  write("outer", "10.0.0.6\n@broken\n");
  write("bad name", "@../etc\n");
  write("no name", "@ \n");
  // Groups that cannot be read are still offered by name, in sorted order. A file added to this
  // test must be added here too.
  const std::string groups =
      "the groups are \"bad name\", \"broken\", \"loop a\", \"loop b\", \"no name\", \"outer\", "
      "\"self\"";
  const std::string in = " in " + base::utf8FromPath(folder_) + "; ";
  // A fault met inside a file adds that file's path and line after the label. "nowhere" was asked
  // for directly, so its message has neither.
  const std::pair<std::string, std::string> rows[] = {
      {"loop a", "--group " + path("loop b") +
                     ": line 2: \"@loop a\" leads round in a loop: loop a -> loop b -> loop a"},
      {"loop b", "--group " + path("loop a") +
                     ": line 2: \"@loop b\" leads round in a loop: loop b -> loop a -> loop b"},
      {"self", "--group " + path("self") + ": line 1: \"@self\" leads round in a loop: self -> self"},
      {"broken", "--group " + path("broken") + ": line 2: no group \"Gymnasium\"" + in + groups},
      {"outer", "--group " + path("broken") + ": line 2: no group \"Gymnasium\"" + in + groups},
      {"nowhere", "--group: no group \"nowhere\"" + in + groups},
      {"bad name", "--group " + path("bad name") +
                       ": line 1: \"@../etc\" cannot name a group (it may not hold /, \\, :, .. or "
                       "control characters)"},
      {"no name", "--group " + path("no name") + ": line 1: no group name after \"@\""},
  };
  for (const auto& [group, message] : rows) {
    try {
      readGroup(group, folder_, "--group");
      ADD_FAILURE() << "no error for " << group;
    } catch (const HostListError& error) {
      EXPECT_EQ(error.what(), message) << group;
    }
  }
  // Listed with the others, each with its fault, rather than stopping the listing.
  for (const GroupSummary& group : listGroups(folder_)) {
    // No count at all, rather than zero, so that a faulty group is not mistaken for an empty one.
    // All the files written above are faulty, so this holds for each.
    EXPECT_EQ(group.devices, std::nullopt) << group.name;
    EXPECT_FALSE(group.problem.empty()) << group.name;
  }
}

TEST_F(GroupsOfGroups, OnlyAGroupFileIncludesAndAnEmptyFolderSaysSo) {
  write("Library", "10.0.1.1\n");
  // Library lies in the same folder and could be found. The include is refused because the file is
  // read as a hosts file, wherever it lies.
  write("wing.txt", "10.0.0.1\n@Library\n");
  try {
    readHostFile(path("wing.txt"), "--hosts");
    ADD_FAILURE() << "a hosts file included a group";
  } catch (const HostListError& error) {
    EXPECT_EQ(error.what(), "--hosts " + path("wing.txt") +
                                ": line 2: \"@Library\" includes a group, which only a group file "
                                "can do");
  }
  // This folder is not created: a missing one gets the same plain sentence as one without groups,
  // not a list with nothing in it.
  const std::filesystem::path empty = folder_ / "empty";
  EXPECT_EQ(missingGroupText("Gym", empty),
            "no group \"Gym\" in " + base::utf8FromPath(empty) + "; there are no groups there yet");
  std::vector<std::string> many;
  // Makes the 25 names "100" to "124". The text spells out the first 20 and counts the rest, 25 -
  // 20 = 5, which keeps an error message short.
  for (int i = 0; i < 25; ++i) many.push_back(std::to_string(100 + i));
  EXPECT_EQ(namesText(many),
            "\"100\", \"101\", \"102\", \"103\", \"104\", \"105\", \"106\", \"107\", \"108\", \"109\", "
            "\"110\", \"111\", \"112\", \"113\", \"114\", \"115\", \"116\", \"117\", \"118\", \"119\", "
            "and 5 more");
}

TEST_F(GroupFolderFixture, AHugeGroupFileIsRefusedUnopened) {
  {
    std::ofstream huge(folder_ / "huge", std::ios::binary);
    // Writing one byte at this offset makes the file kMaxHostFileBytes + 1 long, the smallest size
    // that is refused.
    huge.seekp(static_cast<std::streamoff>(kMaxHostFileBytes));
    huge.put('\n');  // sparse: a large file without writing it
  }
  try {
    readGroup("huge", folder_, "--group huge");
    ADD_FAILURE() << "no error";
  } catch (const HostListError& error) {
    EXPECT_EQ(error.what(), "--group huge: cannot read " + path("huge") +
                                " (larger than 16 MiB, too large for a list of devices)");
  }
  // A stream without a size (standard input) stops at the same size.
  std::istringstream endless(std::string(kMaxHostFileBytes + 1, '\n'));
  // The text is nothing but blank lines, so neither the limit on hosts nor the one on line length
  // comes into play. The bytes read must be counted even when they yield no device.
  EXPECT_THROW(readHostList(endless, "--hosts -"), HostListError);
}

}  // namespace
}  // namespace pa::fleet
