// The device list: hosts files, groups in the groups folder, and the same device named twice.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "base/SystemPlatform.h"
#include "fleet/devices/Groups.h"
#include "fleet/devices/HostList.h"
#include "fleet/devices/SameDevice.h"

namespace pa::fleet {
namespace {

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
    EXPECT_EQ(addressesOf(readHostList(in, "f")), c.hosts) << c.name;
  }
  std::istringstream tooLong("a\n" + std::string(kMaxHostLine + 1, 'x') + "\n");
  try {
    readHostList(tooLong, "--hosts f");
    ADD_FAILURE() << "no error for an overlong line";
  } catch (const HostListError& error) {
    EXPECT_STREQ(error.what(), "--hosts f: line 2 is longer than 4096 characters");
  }
  std::string many;
  for (std::size_t i = 0; i <= kMaxHosts; ++i) many += "h\n";
  std::istringstream tooMany(many);
  EXPECT_THROW(readHostList(tooMany, "f"), HostListError);
}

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
  explicit FailingAfter(std::string text) : text_(std::move(text)) {
    setg(text_.data(), text_.data(), text_.data() + text_.size());
  }

 protected:
  int_type underflow() override { throw std::ios_base::failure("read error"); }

 private:
  std::string text_;
};

TEST(HostList, AFileThatCannotBeReadToItsEndIsAnErrorNamingIt) {
  FailingAfter buffer("a\nb\nc");
  std::istream in(&buffer);
  try {
    readHostList(in, "--hosts f");
    ADD_FAILURE() << "no error";
  } catch (const HostListError& error) {
    EXPECT_STREQ(error.what(), "--hosts f: read error after line 2");
  }
  const std::string folder = ::testing::TempDir();
  try {
    readHostFile(folder, "--hosts");
    ADD_FAILURE() << "no error for a folder";
  } catch (const HostListError& error) {
    EXPECT_EQ(error.what(), "--hosts: cannot read " + folder + " (a folder, not a file)");
  }
}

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
  const std::pair<std::string, bool> names[] = {
      {"floor2", true},     {"Caf\xC3\xA9 east", true}, {"a.b", true},  {"", false},
      {".", false},         {"..", false},             {"a/b", false}, {"a\\b", false},
      {"c:x", false},       {"a..b", false},           {"x\ny", false}, {"\x1b[2J", false},
  };
  for (const auto& [name, valid] : names) EXPECT_EQ(isGroupName(name), valid) << name;

  const std::filesystem::path folder =
      base::pathFromUtf8(::testing::TempDir()) / "fleet_groups_test";
  std::filesystem::remove_all(folder);
  EXPECT_EQ(groupNames(folder), std::vector<std::string>{}) << "a missing folder has none";
  std::filesystem::create_directories(folder / "a folder is no group");
  std::ofstream(folder / "north") << "Lobby = 10.0.0.1\n# a comment\n10.0.0.2\n";
  std::ofstream(folder / "east") << "";
  // A group's new contents left behind by a program that ended before renaming them.
  std::ofstream(folder / ".north.new") << "Lobby = 10.0.0.1\n";
  EXPECT_EQ(groupNames(folder), (std::vector<std::string>{"east", "north"}));
  EXPECT_EQ(readGroup("north", folder, "--group north"),
            (std::vector<HostEntry>{{"10.0.0.1", "Lobby"}, {"10.0.0.2", ""}}));
  EXPECT_EQ(readGroup("east", folder, "--group east"), std::vector<HostEntry>{});

  const std::pair<std::string, std::string> refused[] = {
      {"../north", "--group ../north: not a group name (it may not hold /, \\, :, .. or control "
                   "characters)"},
      {"south", "--group south: cannot read " + base::utf8FromPath(folder / "south")},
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
    readGroup("north", std::nullopt, "PACMD_HOST=@north");
    ADD_FAILURE() << "no error without a folder";
  } catch (const HostListError& error) {
    EXPECT_STREQ(error.what(),
                 "PACMD_HOST=@north: no folder for groups (HOME or XDG_CONFIG_HOME is not set)");
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace pa::fleet
