// The engine's stop, tries and check as a window would use them, without pacmd.

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "fleet/run/FleetRun.h"
#include "support/FakeDevice.h"

namespace pa::fleet {
namespace {

using testing::FakeConnection;
using testing::FakeDevice;
using testing::FakeExchange;
using testing::okReply;

TEST(FleetStop, AStoppedRunStartsNoDeviceAndReportsEachOneOnce) {
  FakeDevice device({FakeConnection{{FakeExchange{FakeExchange::Read::Request, okReply()}}}});
  const std::vector<HostEntry> devices(5, HostEntry{device.address(), {}});
  StopRequest stop;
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

TEST(FleetStop, TheSecondRequestRunsWhatGivesUpTheWireOnceEvenWhenItComesFirst) {
  StopRequest stop;
  int givenUp = 0;
  stop.request();
  stop.request();
  EXPECT_TRUE(stop.stopped());
  EXPECT_TRUE(stop.givenUp());
  stop.onGiveUp([&] { ++givenUp; });  // set afterwards: run at once
  stop.request();                     // a third does nothing more
  EXPECT_EQ(givenUp, 1);
}

TEST(FleetCheck, ConnectsToEachDeviceSendingNothing) {
  FakeDevice up({FakeConnection{{}, FakeConnection::End::KeepOpen}});
  std::string down;
  {
    FakeDevice closed({});
    down = closed.address();
  }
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
