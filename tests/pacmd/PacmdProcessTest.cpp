// pacmd as a program, stopped by a signal in the middle of a broadcast as an operator stops it:
// every device accounted for, the record whole, exit 130.

#include <gtest/gtest.h>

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

struct StopCase {
  const char* name;
  int signals;           // 1: let the wire finish; 2: give it up
  const char* silentLine;  // what a silent device's line ends with
};

TEST(PacmdProcess, ASignalMidBroadcastAccountsForEveryDeviceAndEndsWith130) {
  const StopCase cases[] = {
      {"one signal: the commands on the wire end at their limit", 1,
       "The request had gone out, so the device may have taken the command; check before sending "
       "it again."},
      {"two signals: given up at once", 2, "interrupted; may have taken the command"},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ChildProcess taking({PADEVICE_EXECUTABLE, "--listen", "127.0.0.1:0", "--count", "3"});
    testing::ChildProcess silent({PADEVICE_EXECUTABLE, "--listen", "127.0.0.1:0", "--count", "2",
                                  "--answer", "silent"});
    const std::vector<std::string> quiet = startDevices(silent, 2);
    const std::vector<std::string> answering = startDevices(taking, 3);
    ASSERT_EQ(quiet.size(), 2u);
    ASSERT_EQ(answering.size(), 3u);
    const std::string folder = ::testing::TempDir() + "pacmd_process_" + std::to_string(c.signals);
    std::filesystem::create_directories(folder);
    const std::string hosts = folder + "/hosts.txt";
    const std::string log = folder + "/record.jsonl";
    std::filesystem::remove(log);
    {
      std::ofstream file(hosts);
      file << "Quiet 1 = " << quiet[0] << "\nQuiet 2 = " << quiet[1] << '\n';
      for (const std::string& address : answering) file << address << '\n';
    }
    // Two at once: the silent devices hold both places, so the others wait to start.
    testing::ChildProcess pacmd({PACMD_EXECUTABLE, "speak", "--hosts", hosts, "--parallel", "2",
                                 "--timeout", c.signals == 1 ? "2" : "60", "--log", log,
                                 "Fire drill"});
    std::this_thread::sleep_for(700ms);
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
      recorded.insert(parsed["address"].get<std::string>());
      EXPECT_EQ(parsed["outcome"], "failed");
    }
    EXPECT_EQ(recorded.size(), 5u);
  }
}

}  // namespace
}  // namespace pa::pacmd
