// The engine's stop, tries and check as a window would use them, without pacmd.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "fleet/run/FleetRun.h"
#include "support/FakeDevice.h"
#include "support/Fixtures.h"
#include "support/TestPlatform.h"

namespace pa::fleet {
namespace {

using testing::FakeConnection;
using testing::FakeDevice;
using testing::FakeExchange;
using testing::okReply;

TEST(FleetStop, AStoppedRunStartsNoDeviceAndReportsEachOneOnce) {
  FakeDevice device({FakeConnection{{FakeExchange{FakeExchange::Read::Request, okReply()}}}});
  const std::vector<HostEntry> devices(5, HostEntry{device.address(), {}});
  net::StopSignal stop;
  stop.request();
  RunSettings settings;
  settings.parallel = 2;
  settings.stop = &stop;
  std::mutex mutex;
  std::vector<int> reported(devices.size(), 0);
  sendToAll(devices, {device::Command::Kind::Speak, "hi", "", 0}, settings,
            [&](std::size_t i, DeviceOutcome outcome) {
              std::lock_guard lock(mutex);
              ++reported[i];
              EXPECT_TRUE(outcome.interrupted);
              EXPECT_FALSE(outcome.requestSent);
              EXPECT_EQ(outcome.message, "not sent: interrupted");
            });
  EXPECT_EQ(reported, std::vector<int>(devices.size(), 1));
  EXPECT_EQ(device.connectionCount(), 0u);
}

TEST(FleetStop, TheSecondStepGivesUpTheWireEvenOfARunGivenNoConnector) {
  testing::LoopbackListener silent(4);  // takes the connection and never answers
  net::StopSignal stop;
  RunSettings settings;
  settings.stop = &stop;
  settings.http.idleTimeout = std::chrono::seconds(60);
  std::atomic<bool> started{false};
  settings.onStart = [&](std::size_t) { started = true; };
  std::thread operatorAtTheKeys([&] {
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request();
    stop.request();
  });
  const auto start = std::chrono::steady_clock::now();
  std::vector<DeviceOutcome> outcomes;
  sendToAll({{"127.0.0.1:" + std::to_string(silent.port()), ""}},
            {device::Command::Kind::Speak, "hi", "", 0}, settings,
            [&](std::size_t, DeviceOutcome outcome) { outcomes.push_back(std::move(outcome)); });
  operatorAtTheKeys.join();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].message, "interrupted; may have taken the command");
  EXPECT_TRUE(outcomes[0].interrupted);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(FleetCheck, ConnectsToEachDeviceSendingNothing) {
  FakeDevice up({FakeConnection{{}, FakeConnection::End::KeepOpen}});
  const std::string down = testing::closedAddress();
  const std::vector<HostEntry> devices = {{up.address(), "Stage"}, {down, {}}};
  std::vector<Reachability> reaches(devices.size());
  checkAll(devices, RunSettings{}, [&](std::size_t i, Reachability reach) {
    reaches[i] = std::move(reach);
  });
  EXPECT_TRUE(reaches[0].up);
  EXPECT_EQ(reaches[0].message, "up");
  EXPECT_FALSE(reaches[1].up);
  EXPECT_EQ(reaches[1].message, "Socket Error # 10061\r\nConnection refused.");
  EXPECT_EQ(up.receivedWhenDone(0), "");
}

}  // namespace
}  // namespace pa::fleet
