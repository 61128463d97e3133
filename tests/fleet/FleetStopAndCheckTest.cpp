// The engine's stop, tries and check as a window would use them, without pacmd.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <memory>
#include <mutex>
#include <optional>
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
using namespace std::chrono_literals;

// Runs sendToAll and checkAll directly against scripted devices on the loopback address. The stop
// tests hand a StopSignal to the run through its settings: one request made beforehand keeps every
// device from starting, and two made during a run abandon an exchange already under way. The check
// tests give each device a scripted answer, let the callback store every Reachability at its
// device's index, and then compare it with the expected one and with what the device received.
// Callbacks write to locals by reference, so results are read after the call returns.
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

// The device never answers, so the first request alone, which only holds back devices not yet
// started, would leave the run waiting. The second has to break the open connection, here with
// settings.connector left unset.
TEST(FleetStop, TheSecondStepGivesUpTheWireEvenOfARunGivenNoConnector) {
  testing::LoopbackListener silent(4);  // takes the connection and never answers
  net::StopSignal stop;
  RunSettings settings;
  settings.stop = &stop;
  // Twice the 30 s bound checked at the end, so a run that merely waited for its idle limit would
  // fail the test.
  settings.http.idleTimeout = std::chrono::seconds(60);
  // Atomic because the run sets it while the other thread polls it.
  std::atomic<bool> started{false};
  settings.onStart = [&](std::size_t) { started = true; };
  std::thread operatorAtTheKeys([&] {
    while (!started) std::this_thread::yield();
    // onStart comes before the request is on the wire. The pause leaves time to connect and send,
    // which the words "may have taken the command" depend on.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request();
    stop.request();
  });
  const auto start = std::chrono::steady_clock::now();
  std::vector<DeviceOutcome> outcomes;
  sendToAll({{"127.0.0.1:" + std::to_string(silent.port()), ""}},
            {device::Command::Kind::Speak, "hi", "", 0}, settings,
            [&](std::size_t, DeviceOutcome outcome) { outcomes.push_back(std::move(outcome)); });
  // Joined before the first ASSERT, since returning from the test past a joinable thread would end
  // the process.
  operatorAtTheKeys.join();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].message, "interrupted; may have taken the command");
  EXPECT_TRUE(outcomes[0].interrupted);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(FleetCheck, AsksEachDeviceForItsRootPageAndTellsHowItAnswered) {
  using Outcome = Reachability::Outcome;
  constexpr FakeExchange::Read kHead = FakeExchange::Read::HeadOnly;
  // One device's scripted connection and the result expected from it. The status stays empty where
  // no valid HTTP status line arrived.
  struct Row {
    const char* name;
    FakeConnection script;
    Outcome outcome;
    std::optional<int> status;
    std::string message;
  };
  // Only the 2xx rows count as up: 204 does, while 302 and 503 merely answer. The endless line
  // begins with a 200, yet it never completes, so it gives neither a status nor an up.
  const Row rows[] = {
      {"a success status", {{FakeExchange{kHead, okReply("<html>status</html>")}}}, Outcome::Up, 200,
       "up"},
      {"another success status",
       {{FakeExchange{kHead, "HTTP/1.1 204 No Content\r\n\r\n"}}}, Outcome::Up, 204, "up"},
      {"an error status",
       {{FakeExchange{kHead, FakeDevice::reply("HTTP/1.1 503 Service Unavailable", "busy")}}},
       Outcome::Answers, 503, "answers 503"},
      // Followed nowhere: a device that answers with a redirect is not up.
      {"a redirect",
       {{FakeExchange{kHead,
                      FakeDevice::reply("HTTP/1.1 302 Found", "", {"Location: http://192.0.2.1/"})}}},
       Outcome::Answers, 302, "answers 302"},
      {"silence", {{FakeExchange{kHead, ""}}, FakeConnection::End::KeepOpen}, Outcome::NoAnswer,
       std::nullopt, "connects but does not answer"},
      {"closed without an answer", {{FakeExchange{kHead, ""}}}, Outcome::NoAnswer, std::nullopt,
       "connects but does not answer: Connection Closed Gracefully."},
      {"an answer that is not HTTP", {{FakeExchange{kHead, "SSH-2.0-OpenSSH\r\n\r\n"}}},
       Outcome::NoAnswer, std::nullopt,
       "connects but does not answer: the device answered with a status line that is not HTTP: "
       "SSH-2.0-OpenSSH"},
      // Hostile: a status line without end, bounded like any reply's.
      {"an endless status line",
       {{FakeExchange{kHead, "HTTP/1.1 200 " + std::string(40000, 'x')}},
        FakeConnection::End::KeepOpen},
       Outcome::NoAnswer, std::nullopt, "connects but does not answer: Max line length exceeded."},
  };
  // The fakes stay alive in this vector until the checks are over, and fakes[i], devices[i] and
  // rows[i] belong together.
  std::vector<std::unique_ptr<FakeDevice>> fakes;
  std::vector<HostEntry> devices;
  for (const Row& row : rows) {
    fakes.push_back(std::make_unique<FakeDevice>(std::vector<FakeConnection>{row.script}));
    devices.push_back({fakes.back()->address(), row.name});
  }
  {
    // This fake is destroyed at the end of the block, which leaves an address whose port no longer
    // has a listener. It is added last, after the eight rows, so its result is reaches.back().
    FakeDevice closed({});
    devices.push_back({closed.address(), "a port nobody listens on"});
  }
  RunSettings settings;
  // Ends the rows whose connection stays open without an answer; kept short because the test waits
  // it out.
  settings.http.idleTimeout = 300ms;
  // Sized beforehand, so each callback assigns its own element and the vector never reallocates
  // during the run.
  std::vector<Reachability> reaches(devices.size());
  checkAll(devices, settings, [&](std::size_t i, Reachability reach) { reaches[i] = std::move(reach); });
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(reaches[i].outcome, rows[i].outcome) << rows[i].name;
    EXPECT_EQ(reaches[i].status, rows[i].status) << rows[i].name;
    EXPECT_EQ(reaches[i].message, rows[i].message) << rows[i].name;
    // A request for the page, never a command.
    EXPECT_EQ(fakes[i]->receivedWhenDone(0).rfind("GET / HTTP/1.1\r\n", 0), 0u) << rows[i].name;
  }
  EXPECT_EQ(reaches.back().outcome, Outcome::Down);
  EXPECT_EQ(reaches.back().message, "Socket Error # 10061\r\nConnection refused.");
}

TEST(FleetCheck, ConnectOnlyConnectsToEachDeviceSendingNothing) {
  // The script has no exchange at all: the device accepts the connection and keeps it open, which
  // must be enough to count as up.
  FakeDevice up({FakeConnection{{}, FakeConnection::End::KeepOpen}});
  const std::string down = testing::closedAddress();
  const std::vector<HostEntry> devices = {{up.address(), "Stage"}, {down, {}}};
  std::vector<Reachability> reaches(devices.size());
  RunSettings settings;
  settings.check = CheckKind::ConnectOnly;
  checkAll(devices, settings, [&](std::size_t i, Reachability reach) {
    reaches[i] = std::move(reach);
  });
  EXPECT_TRUE(reaches[0].up());
  EXPECT_EQ(reaches[0].message, "up");
  EXPECT_FALSE(reaches[1].up());
  EXPECT_EQ(reaches[1].message, "Socket Error # 10061\r\nConnection refused.");
  // Nothing received is what sets this check apart from the one that asks for the root page.
  EXPECT_EQ(up.receivedWhenDone(0), "");
}

}  // namespace
}  // namespace pa::fleet
