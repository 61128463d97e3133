// A lockdown as the fleet sends it: the alert in rounds that keep their time until the operator
// stops them, then the all-clear once, every device's command recorded with its round.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/SystemPlatform.h"
#include "device/Command.h"
#include "fleet/record/CommandLog.h"
#include "fleet/record/RecordedRounds.h"
#include "support/ExpectedRequest.h"
#include "support/FakeDevice.h"
#include "support/ScheduleClock.h"
#include "support/TestPlatform.h"

namespace pa::fleet {
namespace {

using namespace std::chrono;
using testing::FakeConnection;
using testing::FakeDevice;
using testing::FakeExchange;

device::Command speak(const std::string& text) {
  device::Command command;
  command.kind = device::Command::Kind::Speak;
  command.text = text;
  return command;
}

TEST(FleetLockdown, TheAlertGoesInRoundsUntilStoppedThenTheAllClearOnceEachOnTheWireAndRecorded) {
  // Each device takes four commands: three rounds of the alert and the all-clear.
  const std::vector<FakeConnection> four(4, FakeConnection{{FakeExchange{FakeExchange::Read::Request, testing::okReply()}}});
  FakeDevice hall(four), gym(four);
  const std::vector<HostEntry> devices = {{hall.address(), "Hall"}, {gym.address(), "Gym"}};
  const fleet::Clock::WallTime start = sys_days(2026y / 11 / 23) + hours(10) + minutes(2);
  const auto clock = std::make_shared<testing::FakeClock>(start, start + hours(1));
  const std::string record = ::testing::TempDir() + "fleet_lockdown.jsonl";
  std::filesystem::remove(base::pathFromUtf8(record));

  // The alert every 2 minutes until the operator stops it, after its third round.
  net::StopSignal operatorStop;
  RunSettings settings;
  settings.parallel = 2;
  settings.clock = clock;
  settings.stop = &operatorStop;
  std::vector<std::string> rounds;
  RoundReports reports;
  reports.ended = [&](const std::optional<Round>& round, const RunReport&) {
    rounds.push_back(std::to_string(round->number) + " at " + utcTimestamp(round->startedAt));
    if (round->number == 3) operatorStop.stop();
  };
  const device::Command alert = speak("Lockdown. Stay in your rooms.");
  CommandLog alertLog(record, device::sentCommand(alert), {"ann", "office"});
  EXPECT_EQ(sendInRounds(devices, alert, settings, {minutes(2), std::nullopt}, &alertLog, {}, reports), 3u);
  EXPECT_FALSE(alertLog.finish().failure);
  EXPECT_EQ(rounds, (std::vector<std::string>{"1 at 2026-11-23T10:02:00.000Z",
                                              "2 at 2026-11-23T10:04:00.000Z",
                                              "3 at 2026-11-23T10:06:00.000Z"}));

  // The all-clear, once, on a run of its own.
  net::StopSignal clearStop;
  settings.stop = &clearStop;
  const device::Command clear = speak("The lockdown is over.");
  CommandLog clearLog(record, device::sentCommand(clear), {"ann", "office"});
  EXPECT_EQ(sendInRounds(devices, clear, settings, {}, &clearLog, {}, {}), 1u);
  EXPECT_FALSE(clearLog.finish().failure);

  // What each device received, byte for byte: three alerts, then the all-clear.
  for (const FakeDevice* device : {&hall, &gym}) {
    const std::string host = device->address();
    const std::string alertBytes = testing::expectedRequest(
        "POST", "/", host, "http://" + host + "/", "speaknow=Lockdown. Stay in your rooms.");
    ASSERT_EQ(device->connectionCount(), 4u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(device->receivedWhenDone(i), alertBytes) << host;
    EXPECT_EQ(device->receivedWhenDone(3),
              testing::expectedRequest("POST", "/", host, "http://" + host + "/",
                                       "speaknow=The lockdown is over."));
  }

  // The record: a line per device and round of the alert, one id for all its rounds, then the
  // all-clear's under an id of its own.
  std::ifstream in(base::pathFromUtf8(record));
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 8u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(lines[i]["text"], "Lockdown. Stay in your rooms.");
    EXPECT_EQ(lines[i]["round"], i / 2 + 1);
    EXPECT_EQ(lines[i]["outcome"], "sent");
    EXPECT_EQ(lines[i]["id"], lines[0]["id"]);
  }
  for (std::size_t i = 6; i < 8; ++i) {
    EXPECT_EQ(lines[i]["text"], "The lockdown is over.");
    EXPECT_FALSE(lines[i].contains("round"));
    EXPECT_NE(lines[i]["id"], lines[0]["id"]);
  }
}

}  // namespace
}  // namespace pa::fleet
