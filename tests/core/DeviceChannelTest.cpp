// The command channel: how commands become requests and how replies become results.

#include <gtest/gtest.h>

#include "device/PAcmdU.h"
#include "net/ExchangeError.h"
#include "support/FakeDevice.h"
#include "support/RecordingConnector.h"

namespace pa::device {
namespace {

using testing::FakeDevice;
using testing::RecordingConnector;

std::string ok(const std::string& body) { return FakeDevice::reply("HTTP/1.1 200 OK", body); }

TEST(DeviceChannel, SettingsBodyCarriesTheDelayInDecimal) {
  const std::pair<int, std::string> cases[] = {{5, "phone=123&delay=5"},
                                               {0, "phone=123&delay=0"},
                                               {-3, "phone=123&delay=-3"},
                                               {2147483647, "phone=123&delay=2147483647"}};
  for (const auto& [delay, body] : cases) {
    auto connector = std::make_shared<RecordingConnector>(std::vector<std::string>{ok("x")});
    TPaCmdDevice channel(connector);
    channel.SendSettings("dev", "123", delay);
    EXPECT_EQ(connector->records.at(0).sends.back(), body);
  }
  auto connector = std::make_shared<RecordingConnector>(std::vector<std::string>{ok("x")});
  TPaCmdDevice channel(connector);
  channel.SendSettings("dev", "", 1);
  EXPECT_EQ(connector->records.at(0).sends.back(), "phone=&delay=1");
}

TEST(DeviceChannel, RefererAndTargetFollowTheAddressAndPage) {
  struct Case {
    std::string address;
    bool settings;
    std::string requestLine;
    std::string referer;
  };
  const Case cases[] = {
      {"dev", true, "POST /config.htm HTTP/1.1", "http://dev/config.htm"},
      {"http://dev", true, "POST /config.htm HTTP/1.1", "http://dev/config.htm"},
      {"dev/dev", true, "POST /dev/config.htm HTTP/1.1", "http://dev/dev/config.htm"},
      {"dev/dev", false, "POST /dev/ HTTP/1.1", "http://dev/dev/"},
      {"dev", false, "POST / HTTP/1.1", "http://dev/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    auto connector = std::make_shared<RecordingConnector>(std::vector<std::string>{ok("x")});
    TPaCmdDevice channel(connector);
    c.settings ? channel.SendSettings(c.address, "1", 1) : channel.SendSpeakNow(c.address, "t");
    const std::string head = connector->records.at(0).sends.at(0);
    EXPECT_EQ(head.substr(0, head.find("\r\n")), c.requestLine);
    EXPECT_NE(head.find("\r\nReferer: " + c.referer + "\r\n"), std::string::npos) << head;
  }
}

TEST(DeviceChannel, LastResponseHoldsEveryCompletedReplyAndSurvivesFailures) {
  auto connector = std::make_shared<RecordingConnector>(
      std::vector<std::string>{ok("first"), "HTTP/1.1 204 No Content\r\n\r\n", ok("third"),
                               FakeDevice::reply("HTTP/1.1 404 Not Found", "missing")});
  TPaCmdDevice channel(connector);
  EXPECT_EQ(channel.LastResponse(), "");
  EXPECT_TRUE(channel.SendSpeakNow("dev", "a"));
  EXPECT_EQ(channel.LastResponse(), "first");
  EXPECT_FALSE(channel.SendSpeakNow("dev", "a"));
  EXPECT_EQ(channel.LastResponse(), "");
  EXPECT_TRUE(channel.SendSpeakNow("dev", "a"));
  try {
    channel.SendSpeakNow("dev", "a");
    FAIL();
  } catch (const ExchangeError& error) {
    EXPECT_EQ(error.message(), "HTTP/1.1 404 Not Found");
  }
  EXPECT_EQ(channel.LastResponse(), "third");
}

}  // namespace
}  // namespace pa::device
