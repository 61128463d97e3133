// The user's one record, which pacmd writes unless told not to, and `pacmd history` reading it
// back: each command once with its id and counts, one command's devices, and those that did not
// take it as a hosts file for the next command.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "pacmd/PacmdApp.h"
#include "support/FakeDevice.h"
#include "support/Fixtures.h"
#include "support/PacmdRun.h"

namespace pa::pacmd {
namespace {

using testing::FakeConnection;
using testing::FakeDevice;
using testing::FakeExchange;
using testing::closedAddress;
using testing::okReply;
using testing::linesOf;
using testing::runPacmdWith;

FakeConnection answer(std::string reply) {
  return FakeConnection{{FakeExchange{FakeExchange::Read::Request, std::move(reply)}}};
}

// A user's configuration and state folder, without a home: the record is the state folder's.
struct Home {
  testing::ConfigFolder folder;
  std::string state = folder.path("state");
  std::string record = folder.path("state/pacmd/commands.jsonl");
  PacmdContext context(std::map<std::string, std::string> more = {}) const {
    more["XDG_STATE_HOME"] = state;
    more["LOCALAPPDATA"] = state;  // the same folder on Windows
    PacmdContext context = testing::contextIn(folder, std::move(more));
    context.user = [] { return std::string("ann"); };
    context.machine = [] { return std::string("desk"); };
    return context;
  }
};

TEST(PacmdHistory, ABroadcastGoesToTheUsersRecordAndHistoryListsItOnceWithItsIdAndCounts) {
  FakeDevice first({answer(okReply())});
  FakeDevice second({answer(okReply())});
  FakeDevice refusing({answer(FakeDevice::reply("HTTP/1.1 200 OK", ""))});  // answers, takes nothing
  const std::string down = closedAddress();
  Home home;
  home.folder.write("pacmd/messages/lockdown", "Lockdown, {device}. Stay in the room.\n");
  home.folder.write("pacmd/groups/school", "Room 1 = " + first.address() + "\nRoom 2 = " +
                                               second.address() + "\nRoom 3 = " +
                                               refusing.address() + "\nRoom 4 = " + down + "\n");
  const auto sent = runPacmdWith({"speak", "--group", "school", "-y", "--message", "lockdown",
                                  "--timeout", "2"},
                                 home.context());
  EXPECT_EQ(sent.status, 2) << sent.err;

  // Every device's line carries the command's one id, the message's name and the group.
  const std::vector<std::string> lines = linesOf(home.folder.read("state/pacmd/commands.jsonl"));
  ASSERT_EQ(lines.size(), 4u);
  const std::string id = nlohmann::json::parse(lines[0])["id"];
  for (const std::string& line : lines) {
    const nlohmann::json json = nlohmann::json::parse(line);
    EXPECT_EQ(json["id"], id);
    EXPECT_EQ(json["version"], 2);
    EXPECT_EQ(json["messageName"], "lockdown");
    EXPECT_EQ(json["group"], "school");
    EXPECT_EQ(json["text"], "Lockdown, " + json["name"].get<std::string>() + ". Stay in the room.");
  }

  const auto listed = runPacmdWith({"history", "--json"}, home.context());
  ASSERT_EQ(listed.status, 0) << listed.err;
  const nlohmann::json history = nlohmann::json::parse(listed.out);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["id"], id);
  EXPECT_EQ(history[0]["messageName"], "lockdown");
  EXPECT_EQ(history[0]["group"], "school");
  EXPECT_EQ(history[0]["user"], "ann");
  EXPECT_EQ(history[0]["devices"], 4);
  EXPECT_EQ(history[0]["sent"], 2);
  EXPECT_EQ(history[0]["refused"], 1);
  EXPECT_EQ(history[0]["failed"], 1);
  EXPECT_EQ(history[0]["mayHaveTaken"], 0);

  const auto text = runPacmdWith({"history"}, home.context());
  ASSERT_EQ(linesOf(text.out).size(), 1u) << text.out;
  EXPECT_NE(text.out.find("  " + id + "  ann@desk  speak the message \"lockdown\"  to group school  "
                          "took 2 of 4, 1 refused, 1 failed\n"),
            std::string::npos)
      << text.out;

  // The command's devices, and those that did not take it as a hosts file: the follow-up is two
  // commands.
  const std::string missed = home.folder.path("missed.txt");
  const auto one = runPacmdWith({"history", id, "--failed", missed}, home.context());
  ASSERT_EQ(one.status, 0) << one.err;
  // The devices in the order they ended, as the record has them.
  std::vector<std::string> shown = linesOf(one.out);
  ASSERT_EQ(shown.size(), 5u) << one.out;
  EXPECT_EQ(shown[0], linesOf(text.out)[0]);
  std::sort(shown.begin() + 1, shown.end());
  EXPECT_EQ(shown[1], "Room 1 (" + first.address() + "): sent");
  EXPECT_EQ(shown[2], "Room 2 (" + second.address() + "): sent");
  EXPECT_EQ(shown[3], "Room 3 (" + refusing.address() + "): refused: Command failed: ");
  EXPECT_EQ(shown[4].rfind("Room 4 (" + down + "): failed: Socket Error # 10061", 0), 0u) << shown[4];
  std::vector<std::string> list = linesOf(home.folder.read("missed.txt"));
  ASSERT_EQ(list.size(), 3u);
  std::sort(list.begin() + 1, list.end());
  EXPECT_EQ(list[0].rfind("# The devices that did not take the command: speak the message "
                          "\"lockdown\", started ",
                          0),
            0u)
      << list[0];
  EXPECT_NE(list[0].find(id), std::string::npos);
  EXPECT_EQ(list[1], "Room 3 = " + refusing.address());
  EXPECT_EQ(list[2], "Room 4 = " + down);

  // The record itself is never the list, under any name.
  const auto onRecord = runPacmdWith({"history", id, "--failed", home.record}, home.context());
  EXPECT_EQ(onRecord.status, 64);
  EXPECT_NE(onRecord.err.find("is the record (the default record)"), std::string::npos) << onRecord.err;

  // A damaged line is skipped and counted; the command is still there.
  std::ofstream(home.record, std::ios::app) << "{\"started\":\"2026-\n";
  const auto damaged = runPacmdWith({"history", "--json"}, home.context());
  EXPECT_EQ(damaged.err, "1 damaged line skipped\n");
  EXPECT_EQ(nlohmann::json::parse(damaged.out).size(), 1u);
}

TEST(PacmdHistory, TheRecordIsOnUnlessTurnedOffAndAPlaceThatCannotBeOpenedSaysWhoChoseIt) {
  Home home;
  FakeDevice device({answer(okReply()), answer(okReply())});
  // --no-log: nothing recorded.
  const auto quiet = runPacmdWith({"speak", "--host", device.address(), "--no-log", "Hi"}, home.context());
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_FALSE(std::filesystem::exists(home.record));
  const auto both = runPacmdWith({"speak", "--host", device.address(), "--no-log", "--log", "x", "Hi"},
                                 home.context());
  EXPECT_EQ(both.status, 64);
  EXPECT_NE(both.err.find("--no-log: not with --log"), std::string::npos) << both.err;
  // PACMD_LOG chooses another file.
  const std::string chosen = home.folder.path("chosen.jsonl");
  const auto elsewhere =
      runPacmdWith({"speak", "--host", device.address(), "Hi"}, home.context({{"PACMD_LOG", chosen}}));
  EXPECT_EQ(elsewhere.status, 0) << elsewhere.err;
  EXPECT_FALSE(std::filesystem::exists(home.record));
  EXPECT_EQ(linesOf(home.folder.read("chosen.jsonl")).size(), 1u);
  const auto fromChosen = runPacmdWith({"history", "--record", chosen, "--json"}, home.context());
  EXPECT_EQ(nlohmann::json::parse(fromChosen.out).size(), 1u) << fromChosen.err;
  // A state folder that is a file: the default record cannot be opened, nothing is sent.
  home.folder.write("state", "not a folder");
  const auto blocked = runPacmdWith({"speak", "--host", device.address(), "Hi"}, home.context());
  EXPECT_EQ(blocked.status, 64);
  EXPECT_EQ(blocked.err.rfind("the default record: cannot append to " + home.record + ": ", 0), 0u)
      << blocked.err;
  EXPECT_NE(blocked.err.find("--no-log"), std::string::npos) << blocked.err;
  const auto history = runPacmdWith({"history", "nosuchid"}, home.context({{"PACMD_LOG", chosen}}));
  EXPECT_EQ(history.status, 64);
  EXPECT_NE(history.err.find("no command nosuchid in the record"), std::string::npos) << history.err;
}

}  // namespace
}  // namespace pa::pacmd
