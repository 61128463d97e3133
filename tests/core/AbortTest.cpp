// A command given up from another thread while it waits on the device (the window closing during
// a command): it ends at once with the interrupted-call error, long before any time limit, and
// every later command on the same client ends the same way without connecting.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "device/PAcmdU.h"
#include "net/ExchangeError.h"
#include "net/TcpConnector.h"
#include "support/FailureOf.h"
#include "support/FakeDevice.h"
#include "support/FakeNameService.h"

namespace pa::device {
namespace {

using namespace std::chrono_literals;
using testing::failureOf;
using testing::FakeConnection;
using testing::FakeDevice;

const std::string kInterrupted = "Socket Error # 10004\r\nInterrupted system call.";

// Time limits far beyond what any row waits, so only the abort can end the command early.
http::HttpSettings longLimits() {
  http::HttpSettings settings;
  settings.connectTimeout = 30s;
  settings.idleTimeout = 30s;
  settings.commandTimeout = 60s;
  return settings;
}

TEST(Abort, EndsAWaitingCommandAtOnceAndEveryLaterOne) {
  struct Case {
    const char* name;
    std::size_t textSize;  // a text too big for the socket buffers keeps the client sending
    http::ExchangePhase phase;
  };
  const Case cases[] = {
      {"waiting for the reply", 10, http::ExchangePhase::AwaitReply},
      {"waiting to send to a device that does not read", 8 * 1024 * 1024,
       http::ExchangePhase::Send},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The device takes the connection, then neither reads nor answers.
    FakeDevice device({FakeConnection{{}, FakeConnection::End::Stall}}, 4096);
    TPaCmdDevice channel({}, longLimits());
    const std::string text(c.textSize, 'x');
    const auto started = std::chrono::steady_clock::now();
    auto command = std::async(std::launch::async, [&] {
      return failureOf([&] { channel.SendSpeakNow(device.address(), text); });
    });
    for (int i = 0; i < 500 && device.connectionCount() == 0; ++i)
      std::this_thread::sleep_for(10ms);
    ASSERT_EQ(device.connectionCount(), 1u);
    std::this_thread::sleep_for(100ms);  // well into the wait

    channel.Abort();
    ASSERT_EQ(command.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(command.get(), kInterrupted);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);  // no time limit ran out
    EXPECT_EQ(channel.LastFailure().phase, c.phase);
    EXPECT_EQ(channel.LastFailure().expired, http::ExpiredLimit::None);
    // Part of the request had left in both: the device may have the command.
    EXPECT_TRUE(channel.LastFailure().requestSent);

    // Given up for good: the next command fails the same way without connecting.
    EXPECT_EQ(failureOf([&] { channel.SendSpeakNow(device.address(), "again"); }), kInterrupted);
    EXPECT_EQ(device.connectionCount(), 1u);
    EXPECT_EQ(channel.LastResponse(), "");
  }
}

TEST(Abort, AClientGivenUpBeforeItsFirstCommandNeverConnects) {
  FakeDevice device({});
  TPaCmdDevice channel;
  channel.Abort();
  EXPECT_EQ(failureOf([&] { channel.SendSettings(device.address(), "1", 2); }), kInterrupted);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(device.connectionCount(), 0u);
}

TEST(Abort, EndsTheWaitForANameLookup) {
  // A name server that answers only when released, and at most after a bounded wait.
  auto names = std::make_shared<testing::FakeNameService>();
  names->hold("", 10s);
  TPaCmdDevice channel(std::make_shared<net::TcpConnector>(names), longLimits());
  auto command = std::async(
      std::launch::async, [&] { return failureOf([&] { channel.SendSpeakNow("pa.lan", "x"); }); });
  for (int i = 0; i < 500 && !names->gate.reached(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(names->gate.reached());

  channel.Abort();
  const auto outcome = command.wait_for(5s);
  names->gate.open();  // the lookup left behind ends too
  ASSERT_EQ(outcome, std::future_status::ready);
  EXPECT_EQ(command.get(), kInterrupted);
  std::this_thread::sleep_for(50ms);
}

}  // namespace
}  // namespace pa::device
