// Both commands from the window to the device and back to the operator's dialogs.

#include <gtest/gtest.h>

#include "DialogChecks.h"
#include "DialogWatcher.h"
#include "WindowFixture.h"
#include "net/ExchangeError.h"
#include "support/ExpectedRequest.h"
#include "support/FakeDevice.h"
#include "support/Screenshot.h"

namespace pa::window::test {
namespace {

using testing::FakeConnection;
using testing::FakeDevice;
using testing::FakeExchange;
using testing::RecordingConnector;

// Follows each command from the button press to its two ends: the request that goes out and the
// dialogs the operator sees. Some tests give the window a RecordingConnector, which keeps the
// bytes sent and answers from a script; others start a FakeDevice and type its address into the
// window. Presses run inside closingDialogs, which returns the dialogs that appeared, so the
// scripted replies must be in place before the press and the checks come after it.
FakeConnection answer(std::string reply) {
  return FakeConnection{{FakeExchange{FakeExchange::Read::Request, std::move(reply)}}};
}

// The page's own address goes in as the referer, so host must carry the port whenever the address
// typed into the window does.
std::string request(const std::string& target, const std::string& host, const std::string& body) {
  return testing::expectedRequest("POST", target, host, "http://" + host + target, body);
}

// Presses the button and waits until the command it started has ended.
void press(TFrmMain& window, const char* button) {
  // click() returns while the command is still running, so the wait must follow it before a test
  // reads records or dialogs.
  control<QAbstractButton>(window, button)->click();
  waitForCommands();
}

TEST(WindowCommands, SendRightAfterStartGoesTo192_168_100_120WithTheBodySpeaknowEdit1) {
  // The default address is never connected to: the connector only records.
  auto connector = std::make_shared<RecordingConnector>(std::vector<std::string>{okReply()});
  TFrmMain window(recordingDevice(connector));
  EXPECT_TRUE(pa::test::saveScreenshot(window, "pacommander"));  // the window as it opens
  const auto dialogs = closingDialogs([&] { press(window, "SendButton"); });

  ASSERT_EQ(connector->records.size(), 1u);
  const RecordingConnector::Record& record = connector->records[0];
  EXPECT_EQ(record.host, "192.168.100.120");
  EXPECT_EQ(record.port, 80);
  // The head and the body go out as two sends. The head announces 14 bytes: "speaknow" is 8, "="
  // is 1 and "Edit1" is 5.
  ASSERT_EQ(record.sends.size(), 2u);
  EXPECT_EQ(record.sends[0],
            "POST / HTTP/1.1\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: 14\r\n"
            "Host: 192.168.100.120\r\n"
            "Accept: text/html, */*\r\n"
            "Accept-Encoding: identity\r\n"
            "Referer: http://192.168.100.120/\r\n"
            "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
            "Authorization: Basic Og==\r\n"
            "\r\n");
  EXPECT_EQ(record.sends[1], "speaknow=Edit1");
  ASSERT_EQ(dialogs.size(), 1u);
  expectOutcomeDialog(dialogs[0], true, "Command sent");
}

// An empty phone number does not drop its field: the body still carries "phone=" before the delay.
TEST(WindowCommands, UpdateRightAfterStartSendsAnEmptyPhoneAndTheDelayOne) {
  auto connector = std::make_shared<RecordingConnector>(std::vector<std::string>{okReply()});
  TFrmMain window(recordingDevice(connector));
  const auto dialogs = closingDialogs([&] { press(window, "UpdateSettings"); });
  ASSERT_EQ(connector->records.size(), 1u);
  EXPECT_EQ(connector->records[0].sent(),
            request("/config.htm", "192.168.100.120", "phone=&delay=1"));
  ASSERT_EQ(dialogs.size(), 1u);
  expectOutcomeDialog(dialogs[0], true, "Command sent");
}

TEST(WindowCommands, BothCommandsReachTheDeviceInItsCodePageAndReportSuccess) {
  struct Case {
    const char* button;
    const char* target;
    std::string body;
  };
  // The bodies are raw Windows-1252 without percent-encoding: the euro sign becomes the byte 80,
  // one half becomes BD, and U+4E2D, which that code page lacks, becomes "?". The literal is split
  // after \xDF because the following "e" would otherwise be read as another hex digit.
  const Case cases[] = {
      {"UpdateSettings", "/config.htm", "phone=0171 55\xE4&delay=9999"},
      {"SendButton", "/",
       "speaknow=Gr\xFC\xDF"
       "e & \x80 \xBD?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    // The script holds one connection, so each case needs its own device.
    FakeDevice device({answer(okReply())});
    TFrmMain window;  // the real channel, to the fake device on loopback
    control<QLineEdit>(window, "IpAddr")->setText(QString::fromStdString(device.address()));
    control<QLineEdit>(window, "PhoneNumber")->setText(QString::fromUtf8("0171 55\u00E4"));
    control<QSpinBox>(window, "Delay")->setValue(9999);
    control<QLineEdit>(window, "text")
        ->setText(QString::fromUtf8("Gr\u00FC\u00DFe & \u20AC \u00BD\u4E2D"));
    const auto dialogs = closingDialogs([&] { press(window, c.button); }, CloseBy::Enter);
    EXPECT_EQ(device.receivedWhenDone(0), request(c.target, device.address(), c.body));
    ASSERT_EQ(dialogs.size(), 1u);
    expectOutcomeDialog(dialogs[0], true, "Command sent");
  }
}

// The scheme and the closing slash typed by the operator must leave the request the same as for
// the bare address; plain joining would ask for "//config.htm".
TEST(WindowCommands, AnAddressEndingInASlashGetsNoSecondOneBeforeThePage) {
  const std::pair<const char*, const char*> buttons[] = {{"UpdateSettings", "/config.htm"},
                                                         {"SendButton", "/"}};
  for (const auto& [button, target] : buttons) {
    SCOPED_TRACE(button);
    FakeDevice device({answer(okReply())});
    TFrmMain window;
    control<QLineEdit>(window, "IpAddr")
        ->setText(QString::fromStdString("http://" + device.address() + "/"));
    const auto dialogs = closingDialogs([&] { press(window, button); }, CloseBy::Enter);
    // target is a char pointer; wrapping "/" in a std::string compares the characters, not the
    // pointers.
    const std::string body = target == std::string("/") ? "speaknow=Edit1" : "phone=&delay=1";
    EXPECT_EQ(device.receivedWhenDone(0), request(target, device.address(), body));
    ASSERT_EQ(dialogs.size(), 1u);
    expectOutcomeDialog(dialogs[0], true, "Command sent");
  }
}

// A success status is not enough: a reply with an empty body, or a 204 that has none, counts as
// refused. Nothing follows the colon because the dialog quotes that empty body.
TEST(WindowCommands, ARefusedCommandShowsTheErrorDialogWithTheReplyBody) {
  const std::string replies[] = {okReply(""),
                                 "HTTP/1.1 204 No Content\r\n\r\n"};
  for (const std::string& reply : replies) {
    for (const char* button : {"UpdateSettings", "SendButton"}) {
      SCOPED_TRACE(std::string(button) + " " + reply);
      FakeDevice device({answer(reply)});
      TFrmMain window;
      control<QLineEdit>(window, "IpAddr")->setText(QString::fromStdString(device.address()));
      const auto dialogs = closingDialogs([&] { press(window, button); }, CloseBy::Escape);
      ASSERT_EQ(dialogs.size(), 1u);
      expectOutcomeDialog(dialogs[0], false, "Command failed: ");
    }
  }
}

TEST(WindowCommands, FailuresOfTheExchangeGoToTheErrorBoxWithThePeriodRule) {
  std::string longText;
  // Adds 200 times 5 characters, so the dialog has to show a status line of over 1000 characters
  // uncut.
  for (int i = 0; i < 200; ++i) longText += " word";
  std::uint16_t closedPort;
  {
    // The probe gets a port and gives it up at the closing brace, which leaves a port number where
    // nothing listens.
    FakeDevice probe({});
    closedPort = probe.port();
  }
  struct Case {
    const char* name;
    std::vector<FakeConnection> device;  // empty: nothing listens
    QString shown;
  };
  // "Connection refused." already ends in a period and gets no second one; the status lines end in
  // letters and gain one. The tags in the third case must appear as plain text, and its byte E4 as
  // the letter U+00E4.
  const Case cases[] = {
      {"refused", {}, "Socket Error # 10061\r\nConnection refused."},
      {"404",
       {answer(FakeDevice::reply("HTTP/1.1 404 Not Found", "missing"))},
       "HTTP/1.1 404 Not Found."},
      {"404 in the device's code page",
       {answer(FakeDevice::reply("HTTP/1.1 404 <b>Nicht gefunden</b> \xE4", "missing"))},
       QString::fromUtf8("HTTP/1.1 404 <b>Nicht gefunden</b> \u00E4.")},
      {"long",
       {answer(FakeDevice::reply("HTTP/1.1 404" + longText, "missing"))},
       QString::fromStdString("HTTP/1.1 404" + longText + ".")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared outside the if, so that the device outlives the press; it stays null in the refused
    // case, which keeps the closed port's address.
    std::unique_ptr<FakeDevice> device;
    std::string address = "127.0.0.1:" + std::to_string(closedPort);
    if (!c.device.empty()) {
      device = std::make_unique<FakeDevice>(c.device);
      address = device->address();
    }
    TFrmMain window;
    control<QLineEdit>(window, "IpAddr")->setText(QString::fromStdString(address));
    const auto dialogs = closingDialogs([&] { press(window, "SendButton"); });
    ASSERT_EQ(dialogs.size(), 1u);
    expectErrorBox(dialogs[0], c.shown);
  }
}

TEST(WindowCommands, WithoutAChannelEveryCommandShowsTheStartFailureAndSendsNothing) {
  int created = 0;
  // The return type has to be written out, since a lambda that only throws would deduce void.
  const auto failing = [&created]() -> std::unique_ptr<device::TPaCmdDevice> {
    ++created;
    throw ExchangeError("Socket Error # 10091\r\nNetwork subsystem is unavailable");
  };
  const QString shown = "Socket Error # 10091\r\nNetwork subsystem is unavailable.";
  std::unique_ptr<TFrmMain> window;
  // Creating the window already shows the failure, so construction itself runs inside
  // closingDialogs.
  auto dialogs = closingDialogs([&] { window = std::make_unique<TFrmMain>(failing); });
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(dialogs.size(), 1u);
  expectErrorBox(dialogs[0], shown);

  ASSERT_TRUE(showActive(*window));
  EXPECT_EQ(focusedControl(), "IpAddr");
  dialogs = closingDialogs([&] {
    press(*window, "UpdateSettings");
    press(*window, "SendButton");
  });
  ASSERT_EQ(dialogs.size(), 2u);
  expectErrorBox(dialogs[0], shown);
  expectErrorBox(dialogs[1], shown);
  // The factory ran once, at construction; both later commands repeat the stored failure instead
  // of trying again.
  EXPECT_EQ(created, 1);
}

// The second press only has an effect if the first command's failure has enabled the button again,
// as click() does nothing on a disabled one. The replies are used in script order: first the 404,
// then the success.
TEST(WindowCommands, TheWindowIsUsableAgainAfterAFailure) {
  auto connector = std::make_shared<RecordingConnector>(
      std::vector<std::string>{FakeDevice::reply("HTTP/1.1 404 Not Found", "x"), okReply()});
  TFrmMain window(recordingDevice(connector));
  const auto dialogs = closingDialogs([&] {
    press(window, "SendButton");
    press(window, "SendButton");
  });
  ASSERT_EQ(dialogs.size(), 2u);
  expectErrorBox(dialogs[0], "HTTP/1.1 404 Not Found.");
  expectOutcomeDialog(dialogs[1], true, "Command sent");
}

}  // namespace
}  // namespace pa::window::test
