// pacmd as a program, stopped by a signal in the middle of a broadcast as an operator stops it
// (a command, or a running schedule's event): every device accounted for, the record whole, exit
// 130.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "support/ChildProcess.h"

namespace pa::pacmd {
namespace {

using namespace std::chrono_literals;

// padevice's devices as a program: their addresses as it prints them.
std::vector<std::string> startDevices(testing::ChildProcess& padevice, int count) {
  std::vector<std::string> addresses;
  const std::string prefix = "listening on http://";
  for (int i = 0; i < count; ++i) {
    const auto line = padevice.readLine(10s);
    if (!line || line->rfind(prefix, 0) != 0) return addresses;
    addresses.push_back(line->substr(prefix.size()));
  }
  return addresses;
}

std::vector<std::string> fileLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Five padevice devices in a hosts file, the two silent ones first: "Quiet 1 = ADDRESS",
// "Quiet 2 = ADDRESS", then the three that answer, by address. With two at once the silent
// devices hold both places, so the others wait to start. The record's path beside it, removed.
struct Building {
  explicit Building(const std::string& name)
      : taking({PADEVICE_EXECUTABLE, "--listen", "127.0.0.1:0", "--count", "3"}),
        silent({PADEVICE_EXECUTABLE, "--listen", "127.0.0.1:0", "--count", "2", "--answer",
                "silent"}),
        quiet(startDevices(silent, 2)),
        answering(startDevices(taking, 3)),
        folder(::testing::TempDir() + name),
        hosts(folder + "/hosts.txt"),
        log(folder + "/record.jsonl") {
    std::filesystem::create_directories(folder);
    std::filesystem::remove(log);
    std::ofstream file(hosts);
    if (quiet.size() == 2) file << "Quiet 1 = " << quiet[0] << "\nQuiet 2 = " << quiet[1] << '\n';
    for (const std::string& address : answering) file << address << '\n';
  }
  bool ready() const { return quiet.size() == 2 && answering.size() == 3; }

  testing::ChildProcess taking, silent;
  const std::vector<std::string> quiet, answering;
  const std::string folder, hosts, log;
};

// Waits (at most ten seconds each) until both silent devices hold their request: pacmd is then in
// the middle of its broadcast, its stops watched, however slowly it started.
bool quietDevicesHoldTheirRequests(testing::ChildProcess& silent) {
  for (int i = 0; i < 2; ++i) {
    const auto line = silent.readLine(10s);
    if (!line || line->find("(not taken: ") == std::string::npos) return false;
  }
  return true;
}

struct StopCase {
  const char* name;
  int signals;           // 1: let the wire finish; 2: give it up
  const char* silentLine;  // what a silent device's line ends with
  const char* silentOutcome;  // and the record's outcome of it
};

TEST(PacmdProcess, ASignalMidBroadcastAccountsForEveryDeviceAndEndsWith130) {
  const StopCase cases[] = {
      {"one signal: the commands on the wire end at their limit", 1,
       "The request had gone out, so the device may have taken the command; check before sending "
       "it again.", "may-have-taken"},
      {"two signals: given up at once", 2, "interrupted; may have taken the command", "interrupted"},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    Building building("pacmd_process_" + std::to_string(c.signals));
    ASSERT_TRUE(building.ready());
    const std::vector<std::string>& quiet = building.quiet;
    const std::vector<std::string>& answering = building.answering;
    const std::string& hosts = building.hosts;
    const std::string& log = building.log;
    testing::ChildProcess pacmd({PACMD_EXECUTABLE, "speak", "--hosts", hosts, "--parallel", "2",
                                 "--timeout", c.signals == 1 ? "2" : "60", "--log", log,
                                 "Fire drill"});
    ASSERT_TRUE(quietDevicesHoldTheirRequests(building.silent));
    const auto stopped = std::chrono::steady_clock::now();
    for (int i = 0; i < c.signals; ++i) {
      pacmd.requestStop();
      std::this_thread::sleep_for(100ms);
    }
    std::vector<std::string> lines;
    while (auto line = pacmd.readLine(10s)) lines.push_back(*line);
    EXPECT_EQ(pacmd.waitForExit(10s), 130);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 8s);
    ASSERT_EQ(lines.size(), 5u);
    for (int i = 0; i < 2; ++i) {
      const std::string start = "Quiet " + std::to_string(i + 1) + " (" + quiet[i] + "): ";
      EXPECT_EQ(lines[i].rfind(start, 0), 0u) << lines[i];
      EXPECT_NE(lines[i].find(c.silentLine), std::string::npos) << lines[i];
    }
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(lines[2 + i], answering[i] + ": not sent: interrupted");
    // The record holds every device, each line whole.
    const std::vector<std::string> records = fileLines(log);
    ASSERT_EQ(records.size(), 5u);
    std::set<std::string> recorded;
    for (const std::string& record : records) {
      const nlohmann::json parsed = nlohmann::json::parse(record);
      const std::string address = parsed["address"].get<std::string>();
      recorded.insert(address);
      EXPECT_EQ(parsed["outcome"], address == quiet[0] || address == quiet[1] ? c.silentOutcome
                                                                             : "not-sent");
    }
    EXPECT_EQ(recorded.size(), 5u);
  }
}

// A running schedule whose event falls due as it starts (within the grace): SIGHUP reads the file
// again, and the stops act as on a command: every device accounted for in the record, exit 130.
TEST(PacmdProcess, ARunningScheduleReloadsOnHangUpAndStopsAsACommandDoes) {
  // SIGHUP before the stops is no stop: with one stop the silent devices still end at their limit.
  const StopCase cases[] = {
      {"one signal: the commands on the wire end at their limit", 1,
       "The request had gone out, so the device may have taken the command; check before sending "
       "it again.", "may-have-taken"},
      {"two signals: given up at once", 2, "interrupted; may have taken the command", "interrupted"},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    Building building("pacmd_schedule_process_" + std::to_string(c.signals));
    ASSERT_TRUE(building.ready());
    const std::vector<std::string>& quiet = building.quiet;
    const std::string& hosts = building.hosts;
    const std::string& log = building.log;
    const std::string file = building.folder + "/schedule.toml";
    // The event at this minute of the day in UTC, every day: due as the runner starts.
    ::setenv("TZ", "UTC", 1);
    const auto now = std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now());
    const std::chrono::hh_mm_ss time{now - std::chrono::floor<std::chrono::days>(now)};
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02d:%02d", static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()));
    {
      std::ofstream out(file);
      out << "[[event]]\nname = \"Fire drill\"\ntime = \"" << clock
          << "\"\nhosts = \"" << hosts << "\"\nspeak = \"Fire drill\"\n";
    }
    testing::ChildProcess pacmd({PACMD_EXECUTABLE, "schedule", "run", file, "--parallel", "2",
                                 "--timeout", c.signals == 1 ? "2" : "60", "--log", log});
    ASSERT_TRUE(quietDevicesHoldTheirRequests(building.silent));
    pacmd.requestReload();
    std::this_thread::sleep_for(100ms);
    const auto stopped = std::chrono::steady_clock::now();
    for (int i = 0; i < c.signals; ++i) {
      pacmd.requestStop();
      std::this_thread::sleep_for(100ms);
    }
    std::vector<std::string> lines;
    while (auto line = pacmd.readLine(10s)) lines.push_back(*line);
    EXPECT_EQ(pacmd.waitForExit(10s), 130);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 8s);
    // The event's line, with its counts.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Fire drill"), std::string::npos) << lines[0];
    // The record: the event's "sending" line, then every device, each line whole, then the
    // event's end with its counts.
    const std::vector<std::string> records = fileLines(log);
    ASSERT_EQ(records.size(), 7u);
    EXPECT_EQ(nlohmann::json::parse(records[0])["outcome"], "sending");
    const nlohmann::json ended = nlohmann::json::parse(records[6]);
    EXPECT_EQ(ended["outcome"], "ended");
    EXPECT_EQ(ended["failed"], 5);
    std::set<std::string> recorded;
    for (std::size_t i = 1; i + 1 < records.size(); ++i) {
      const nlohmann::json parsed = nlohmann::json::parse(records[i]);
      const std::string address = parsed["address"].get<std::string>();
      recorded.insert(address);
      const std::string message = parsed["message"].get<std::string>();
      if (address == quiet[0] || address == quiet[1]) {
        EXPECT_NE(message.find(c.silentLine), std::string::npos) << message;
        EXPECT_EQ(parsed["outcome"], c.silentOutcome);
      } else {
        EXPECT_EQ(message, "not sent: interrupted");
        EXPECT_EQ(parsed["outcome"], "not-sent");
      }
    }
    EXPECT_EQ(recorded.size(), 5u);
  }
}

}  // namespace
}  // namespace pa::pacmd
