// The window while a command runs: it keeps running its event loop, repaints, sends what the boxes
// held when the button was pressed, shows the same outcomes afterwards, and closes at once.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTimer>
#include <chrono>

#include "DialogChecks.h"
#include "DialogWatcher.h"
#include "WindowFixture.h"
#include "net/SocketError.h"
#include "support/ExpectedRequest.h"
#include "support/FakeDevice.h"
#include "support/Gate.h"

namespace pa::window::test {
namespace {

using namespace std::chrono_literals;
using testing::FakeConnection;
using testing::FakeDevice;
using testing::RecordingConnector;

// Holds every connect on the worker thread until the test opens the gate, then answers from the
// script like RecordingConnector, or refuses.
class GatedConnector : public RecordingConnector {
 public:
  using RecordingConnector::RecordingConnector;

  std::unique_ptr<net::Connection> connect(const net::Endpoint& endpoint,
                                           net::Deadline deadline) override {
    gate.pass(20s);
    if (refuse) throw net::SocketError(10061, "Connection refused.");
    return RecordingConnector::connect(endpoint, deadline);
  }

  testing::Gate gate;
  bool refuse = false;  // set before the command starts
};

bool busyPointer() {
  const QCursor* cursor = QGuiApplication::overrideCursor();
  return cursor != nullptr && cursor->shape() == Qt::WaitCursor;
}

bool enabled(TFrmMain& window, const char* name) {
  return control<QWidget>(window, name)->isEnabled();
}

// Whether the client hung up the device's first connection well before the channel's own time
// limits would have made it.
bool connectionEndsSoon(const FakeDevice& device) {
  const auto start = std::chrono::steady_clock::now();
  device.receivedWhenDone(0, 8s);
  return std::chrono::steady_clock::now() - start < 5s;
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

TEST(WindowWhileACommandRuns, StaysAliveSendsThePressedTextsAndShowsTheSameOutcome) {
  struct Case {
    const char* name;
    const char* button;
    std::string reply;  // ignored when refused
    bool refuse;
    std::string body;  // what the device must receive
    QString shown;
    enum { Sent, Refused, Failed } outcome;
  };
  const Case cases[] = {
      {"settings sent", "UpdateSettings", okReply(), false, "phone=0171&delay=7", "Command sent",
       Case::Sent},
      {"speech refused", "SendButton", okReply(""), false,
       "speaknow=Hello", "Command failed: ", Case::Refused},
      {"connection refused", "SendButton", "", true, "",
       "Socket Error # 10061\r\nConnection refused.", Case::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto connector = std::make_shared<GatedConnector>(std::vector<std::string>{c.reply});
    connector->refuse = c.refuse;
    TFrmMain window(recordingDevice(connector));
    ASSERT_TRUE(showActive(window));
    control<QLineEdit>(window, "IpAddr")->setText("pa.lan:8080");
    control<QLineEdit>(window, "PhoneNumber")->setText("0171");
    control<QSpinBox>(window, "Delay")->setValue(7);
    control<QLineEdit>(window, "text")->setText("Hello");
    control<QWidget>(window, c.button)->setFocus(Qt::TabFocusReason);

    const auto dialogs = closingDialogs([&] {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
      ASSERT_TRUE(QTest::qWaitFor([&] { return connector->gate.reached(); }, 10000));

      // The command waits on the worker thread; the window's thread is free.
      EXPECT_TRUE(window.isCommandRunning());
      EXPECT_TRUE(busyPointer());
      EXPECT_FALSE(enabled(window, "UpdateSettings"));
      EXPECT_FALSE(enabled(window, "SendButton"));
      EXPECT_TRUE(enabled(window, "CloseBtn"));
      int ticks = 0;
      QTimer timer;
      QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
      timer.start(10);
      PaintCounter counter;
      window.installEventFilter(&counter);
      window.update();
      EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 5 && counter.paints > 0; }, 10000));
      window.removeEventFilter(&counter);
      window.resize(500, 250);
      EXPECT_EQ(window.size(), QSize(500, 250));

      // What is sent is what the boxes held at the press; a second press does nothing.
      control<QLineEdit>(window, "IpAddr")->setText("other.lan");
      control<QLineEdit>(window, "PhoneNumber")->setText("999");
      control<QLineEdit>(window, "text")->setText("Changed");
      control<QAbstractButton>(window, "UpdateSettings")->click();
      control<QAbstractButton>(window, "SendButton")->click();
      connector->gate.open();
    });

    EXPECT_FALSE(window.isCommandRunning());
    EXPECT_FALSE(busyPointer());
    EXPECT_TRUE(enabled(window, "UpdateSettings"));
    EXPECT_TRUE(enabled(window, "SendButton"));
    ASSERT_NE(window.focusWidget(), nullptr);
    EXPECT_EQ(window.focusWidget()->objectName(), c.button);  // back on the button pressed
    ASSERT_EQ(dialogs.size(), 1u);                            // one outcome, shown once
    if (c.outcome == Case::Failed) {
      expectErrorBox(dialogs[0], c.shown);
      EXPECT_TRUE(connector->records.empty());
    } else {
      expectOutcomeDialog(dialogs[0], c.outcome == Case::Sent, c.shown);
      ASSERT_EQ(connector->records.size(), 1u);
      EXPECT_EQ(connector->records[0].host, "pa.lan");
      EXPECT_EQ(connector->records[0].port, 8080);
      ASSERT_EQ(connector->records[0].sends.size(), 2u);
      EXPECT_EQ(connector->records[0].sends[1], c.body);
    }
  }
}

TEST(WindowWhileACommandRuns, ASlowDeviceOverTheNetworkLeavesTheWindowResponsive) {
  // The reply comes in pieces over about half a second.
  const std::string reply = okReply();
  FakeDevice device({FakeConnection{{{testing::FakeExchange::Read::Request, reply, 20ms, 2}}}});
  TFrmMain window;  // the real channel, to the fake device on loopback
  ASSERT_TRUE(showActive(window));
  control<QLineEdit>(window, "IpAddr")->setText(QString::fromStdString(device.address()));
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (window.isCommandRunning()) ++ticks;
  });
  timer.start(10);
  const auto dialogs =
      closingDialogs([&] { control<QAbstractButton>(window, "SendButton")->click(); });
  EXPECT_GE(ticks, 5);
  EXPECT_EQ(device.receivedWhenDone(0),
            testing::expectedRequest("POST", "/", device.address(),
                                     "http://" + device.address() + "/", "speaknow=Edit1"));
  ASSERT_EQ(dialogs.size(), 1u);
  expectOutcomeDialog(dialogs[0], true, "Command sent");
}

TEST(WindowWhileACommandRuns, ClosingGivesTheCommandUpAtOnceWithoutADialog) {
  for (const bool byButton : {true, false}) {
    SCOPED_TRACE(byButton ? "Close button" : "title bar");
    // The device takes the request and never answers: only the close can end the command before
    // the channel's own time limits (15 s of silence).
    FakeDevice device({FakeConnection{{}, FakeConnection::End::Stall}});
    auto window = std::make_unique<TFrmMain>();
    ASSERT_TRUE(showActive(*window));
    control<QLineEdit>(*window, "IpAddr")->setText(QString::fromStdString(device.address()));
    std::chrono::steady_clock::duration destroying{};
    const auto dialogs = closingDialogs([&] {
      control<QAbstractButton>(*window, "SendButton")->click();
      ASSERT_TRUE(QTest::qWaitFor([&] { return device.connectionCount() == 1; }, 10000));
      QTest::qWait(100);  // well into the wait for the reply
      if (byButton)
        control<QAbstractButton>(*window, "CloseBtn")->click();
      else
        window->close();
      EXPECT_FALSE(window->isVisible());
      // The connection ends long before any time limit would end it.
      EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isCommandRunning(); }, 5000));
      const auto start = std::chrono::steady_clock::now();
      window.reset();
      destroying = std::chrono::steady_clock::now() - start;
    });
    EXPECT_TRUE(dialogs.empty());
    EXPECT_LT(destroying, 5s);
    EXPECT_FALSE(busyPointer());
    EXPECT_TRUE(connectionEndsSoon(device));
  }
}

TEST(WindowWhileACommandRuns, DestroyingTheWindowMidCommandFreesTheChannelPromptly) {
  FakeDevice device({FakeConnection{{}, FakeConnection::End::Stall}});
  auto window = std::make_unique<TFrmMain>();
  control<QLineEdit>(*window, "IpAddr")->setText(QString::fromStdString(device.address()));
  control<QAbstractButton>(*window, "UpdateSettings")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return device.connectionCount() == 1; }, 10000));
  const auto start = std::chrono::steady_clock::now();
  window.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_FALSE(busyPointer());
  EXPECT_TRUE(connectionEndsSoon(device));
}

}  // namespace
}  // namespace pa::window::test
