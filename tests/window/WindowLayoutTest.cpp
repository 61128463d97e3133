// The window as stored, focus and keys.

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include "DialogWatcher.h"
#include "WindowFixture.h"
#include "support/TestPlatform.h"

namespace pa::window::test {
namespace {

using testing::RecordingConnector;

// Opens the window over a connector that records instead of connecting, then checks its stored
// look and how the keyboard drives it. The layout tests read geometry, texts, font, style and
// drawn pixels straight from the controls. The focus and key tests first call showActive, because
// they send their keys to whichever widget has the application's focus, and that needs an active
// window. Where a key should start a command, the proof is in the connector's records and the
// dialogs collected by closingDialogs.
TEST(WindowLayout, ControlsStandWhereTheWindowStoresThem) {
  TFrmMain window(recordingDevice(std::make_shared<RecordingConnector>()));
  EXPECT_EQ(window.objectName(), "FrmMain");
  EXPECT_EQ(window.windowTitle(), "Test of PA commander");
  EXPECT_EQ(window.size(), QSize(439, 197));
  // Without a layout manager the controls keep their fixed rectangles, which the resize test below
  // relies on.
  EXPECT_EQ(window.layout(), nullptr);
  EXPECT_FALSE(window.windowIcon().isNull());

  struct Row {
    const char* name;
    const char* kind;
    QRect geometry;
    const char* text;  // nullptr: the control has none
  };
  // The order of the rows matters too: their names are compared with the window's child list
  // further down.
  const Row rows[] = {
      {"Label1", "QLabel", {16, 8, 52, 13}, "Ip Address"},
      {"IpAddr", "QLineEdit", {92, 8, 265, 21}, "192.168.100.120"},
      {"Bevel1", "QFrame", {8, 39, 410, 67}, nullptr},
      {"Label3", "QLabel", {16, 57, 70, 13}, "Phone Number"},
      {"PhoneNumber", "QLineEdit", {92, 50, 201, 21}, ""},
      {"Label4", "QLabel", {59, 77, 27, 13}, "Delay"},
      {"Delay", "QSpinBox", {92, 77, 49, 22}, "1"},
      {"UpdateSettings", "QPushButton", {330, 72, 75, 25}, "Update"},
      {"Bevel2", "QFrame", {8, 112, 410, 49}, nullptr},
      {"Label2", "QLabel", {16, 124, 22, 13}, "Text"},
      {"text", "QLineEdit", {44, 122, 265, 21}, "Edit1"},
      {"SendButton", "QPushButton", {330, 119, 75, 25}, "Send"},
      {"CloseBtn", "QPushButton", {330, 167, 75, 25}, "Close"},
  };
  QStringList expectedNames;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    expectedNames << row.name;
    auto* widget = control<QWidget>(window, row.name);
    ASSERT_NE(widget, nullptr);
    // control<QWidget> accepts a widget of whatever class, so the exact class is checked by name.
    EXPECT_STREQ(widget->metaObject()->className(), row.kind);
    EXPECT_EQ(widget->geometry(), row.geometry);
    // QLabel derives from QFrame, so labels must be tested before the frame branch or they would
    // end up there. The bevels, whose text is nullptr, reach only that last branch, which compares
    // no text.
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      EXPECT_EQ(label->text(), row.text);
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
      EXPECT_EQ(edit->text(), row.text);
      EXPECT_EQ(edit->maxLength(), 32767);  // the toolkit's own limit only
    } else if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
      EXPECT_EQ(spin->text(), row.text);
      EXPECT_EQ(spin->minimum(), 0);
      EXPECT_EQ(spin->maximum(), 9999);
      EXPECT_EQ(spin->singleStep(), 1);
      EXPECT_EQ(spin->value(), 1);
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
      EXPECT_EQ(button->text(), row.text);
      // With no default button, Enter in an input box has nothing to press.
      EXPECT_FALSE(button->isDefault());
      EXPECT_FALSE(button->autoDefault());
      EXPECT_TRUE(button->shortcut().isEmpty());
    } else if (auto* frame = qobject_cast<QFrame*>(widget)) {
      EXPECT_EQ(frame->frameShadow(), QFrame::Sunken);
      EXPECT_EQ(frame->focusPolicy(), Qt::NoFocus);
    }
  }
  // Nothing else stands in the window, and the controls stack in the stored order.
  QStringList names;
  // children() also returns objects that are not widgets; they are passed over.
  for (QObject* child : window.children())
    if (child->isWidgetType()) names << child->objectName();
  EXPECT_EQ(names, expectedNames);

  // The frames enclose their controls; the address row and Close lie outside both.
  const auto inside = [&](const char* frame, const char* name) {
    // Both rectangles are relative to the window, so they compare directly. UpdateSettings spans x
    // 330 to 404 and y 72 to 96, within Bevel1's 8 to 417 and 39 to 105.
    return control<QWidget>(window, frame)
        ->geometry()
        .contains(control<QWidget>(window, name)->geometry());
  };
  for (const char* name : {"PhoneNumber", "Delay", "UpdateSettings", "Label3", "Label4"})
    EXPECT_TRUE(inside("Bevel1", name)) << name;
  for (const char* name : {"text", "SendButton", "Label2"})
    EXPECT_TRUE(inside("Bevel2", name)) << name;
  // CloseBtn starts at y 167, below Bevel2's last row at 160; IpAddr ends at y 28, above Bevel1's
  // first at 39.
  for (const char* name : {"IpAddr", "CloseBtn"})
    EXPECT_FALSE(inside("Bevel1", name) || inside("Bevel2", name)) << name;
}

TEST(WindowLayout, FontIsTahomaEightPointOrASansSerifWhoseCaptionsFit) {
  TFrmMain window(recordingDevice(std::make_shared<RecordingConnector>()));
  // With Tahoma installed, family and size are exact and the test ends here. Any other font may be
  // between 6 and 8 points, provided that the captions fit.
  if (QFontDatabase::families().contains("Tahoma")) {
    EXPECT_EQ(window.font().family(), "Tahoma");
    EXPECT_EQ(window.font().pointSize(), 8);
    return;
  }
  EXPECT_LE(window.font().pointSizeF(), 8.0);
  EXPECT_GE(window.font().pointSizeF(), 6.0);
  // The labels have fixed widths, so a wider font would cut their captions: "Delay" has only 27
  // pixels.
  for (const QLabel* label : window.findChildren<QLabel*>())
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width())
        << label->objectName().toStdString();
}

TEST(WindowLayout, WindowsDrawTheWindowInTheSystemsOwnStyle) {
  const std::string expected = testing::expectedWindowStyle();
  // An empty name means that no particular style is expected, so the test is skipped rather than
  // passed.
  if (expected.empty()) GTEST_SKIP() << "the desktop chooses the style on this system";
  TFrmMain window(recordingDevice(std::make_shared<RecordingConnector>()));
  EXPECT_EQ(window.style()->name().toStdString(), expected);
}

// What a box holds is drawn: each box with its text looks different from the same box emptied.
TEST(WindowLayout, TheBoxesDrawWhatTheyHold) {
  TFrmMain window(recordingDevice(std::make_shared<RecordingConnector>()));
  window.show();
  // QFontInfo names the font really in use; window.font() alone would give the one asked for.
  const QString family = QFontInfo(window.font()).family();
  if (testing::runningUnderWine() && family != QStringLiteral("Tahoma")) {
    // Every Windows has Tahoma. This Wine has not: it falls back to a font that draws the labels
    // but nothing in a line edit, which is Wine's font, not the window's drawing.
    GTEST_SKIP() << "no Tahoma under this Wine; its fallback " << family.toStdString()
                 << " draws nothing in line edits";
  }
  // PhoneNumber is left out because it starts empty, so its two pictures would not differ.
  for (const char* name : {"IpAddr", "text"}) {
    SCOPED_TRACE(name);
    auto* box = control<QLineEdit>(window, name);
    ASSERT_NE(box, nullptr);
    const QString held = box->text();
    const QImage withText = box->grab().toImage();
    box->clear();
    const QImage empty = box->grab().toImage();
    // The text is put back before the comparison, so the window is as it was for the next box.
    box->setText(held);
    EXPECT_NE(withText, empty);
  }
  auto* delay = control<QSpinBox>(window, "Delay");
  const QImage one = delay->grab().toImage();
  // The delay box is compared with two different numbers, 1 and 8888, instead of being emptied.
  delay->setValue(8888);
  EXPECT_NE(delay->grab().toImage(), one);
}

TEST(WindowLayout, ControlsKeepPlaceAndSizeWhenTheWindowIsResized) {
  TFrmMain window(recordingDevice(std::make_shared<RecordingConnector>()));
  window.show();
  const QRect before = control<QWidget>(window, "CloseBtn")->geometry();
  window.resize(700, 400);
  EXPECT_EQ(control<QWidget>(window, "CloseBtn")->geometry(), before);
  // At 200 by 100 the button, at x 330 and y 167, lies outside the window, yet it must not move.
  window.resize(200, 100);
  EXPECT_EQ(control<QWidget>(window, "CloseBtn")->geometry(), before);
}

// The selection means that the first key typed replaces the whole address.
TEST(WindowFocus, OpensInTheAddressBoxWithItsTextSelected) {
  TFrmMain window(recordingDevice(std::make_shared<RecordingConnector>()));
  ASSERT_TRUE(showActive(window));
  EXPECT_EQ(focusedControl(), "IpAddr");
  EXPECT_EQ(control<QLineEdit>(window, "IpAddr")->selectedText(), "192.168.100.120");
}

TEST(WindowFocus, TabAndShiftTabFollowTheStoredOrderAndSelectTheBoxEntered) {
  TFrmMain window(recordingDevice(std::make_shared<RecordingConnector>()));
  ASSERT_TRUE(showActive(window));
  // An empty box has an empty selection whether it was selected or not, so the check below needs
  // some text here.
  control<QLineEdit>(window, "PhoneNumber")->setText("0171");
  // Focus starts in IpAddr, so the list begins with the control after it and ends when the ring
  // closes. Delay comes before PhoneNumber although it stands below it.
  const QStringList order = {"Delay", "PhoneNumber", "UpdateSettings", "SendButton",
                             "text",  "CloseBtn",    "IpAddr"};
  for (const QString& expected : order) {
    // The focus widget is looked up anew for each key, because the previous Tab moved it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(focusedControl(), expected);
    if (auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget())) {
      EXPECT_EQ(edit->selectedText(), edit->text()) << expected.toStdString();
    }
  }
  // The forward pass ends on IpAddr, the last entry, so the way back skips it: the first Shift+Tab
  // reaches CloseBtn and the last one Delay.
  for (auto it = order.rbegin() + 1; it != order.rend(); ++it) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(focusedControl(), *it);
  }
}

// The arrows follow the tab order, not the positions: Down and Right act like Tab and go to
// SendButton, Up and Left go back to PhoneNumber.
TEST(WindowFocus, ArrowKeysOnAButtonMoveToTheNeighbouringControls) {
  TFrmMain window(recordingDevice(std::make_shared<RecordingConnector>()));
  ASSERT_TRUE(showActive(window));
  const std::pair<Qt::Key, QString> cases[] = {{Qt::Key_Down, "SendButton"},
                                               {Qt::Key_Right, "SendButton"},
                                               {Qt::Key_Up, "PhoneNumber"},
                                               {Qt::Key_Left, "PhoneNumber"}};
  for (const auto& [key, expected] : cases) {
    // Each key moves the focus away, so it is set back to the button before the next one.
    control<QWidget>(window, "UpdateSettings")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), key);
    EXPECT_EQ(focusedControl(), expected) << key;
  }
}

TEST(WindowKeys, EnterInAnInputBoxAndEscapePressNothing) {
  auto connector = std::make_shared<RecordingConnector>();
  TFrmMain window(recordingDevice(connector));
  ASSERT_TRUE(showActive(window));
  const auto dialogs = closingDialogs([&] {
    for (const char* name : {"IpAddr", "PhoneNumber", "Delay", "text"}) {
      control<QWidget>(window, name)->setFocus(Qt::TabFocusReason);
      // Qt has two codes here: Key_Return is the main keyboard's key and Key_Enter the keypad's.
      for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
        QTest::keyClick(QApplication::focusWidget(), key);
    }
    // Escape is also sent to the window itself, which must neither close nor hide.
    QTest::keyClick(&window, Qt::Key_Escape);
  });
  EXPECT_TRUE(dialogs.empty());
  EXPECT_TRUE(connector->records.empty());
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(control<QLineEdit>(window, "IpAddr")->text(), "192.168.100.120");
}

TEST(WindowKeys, SpaceOrEnterOnAFocusedButtonPressesIt) {
  struct Case {
    const char* button;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* target;
  };
  // The space after each target is part of the check: without it, "POST /" would also match a
  // request for /config.htm.
  const Case cases[] = {
      {"SendButton", Qt::Key_Space, Qt::NoModifier, "POST / "},
      {"SendButton", Qt::Key_Return, Qt::NoModifier, "POST / "},
      {"SendButton", Qt::Key_Enter, Qt::KeypadModifier, "POST / "},
      {"UpdateSettings", Qt::Key_Space, Qt::NoModifier, "POST /config.htm "},
      {"UpdateSettings", Qt::Key_Return, Qt::NoModifier, "POST /config.htm "},
      {"UpdateSettings", Qt::Key_Enter, Qt::KeypadModifier, "POST /config.htm "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.button) + " key " + std::to_string(c.key));
    auto connector = std::make_shared<RecordingConnector>(std::vector<std::string>{okReply()});
    TFrmMain window(recordingDevice(connector));
    ASSERT_TRUE(showActive(window));
    control<QWidget>(window, c.button)->setFocus(Qt::TabFocusReason);
    const auto dialogs =
        closingDialogs([&] { QTest::keyClick(QApplication::focusWidget(), c.key, c.modifiers); });
    ASSERT_EQ(connector->records.size(), 1u);
    // rfind with position 0 looks only at the start, so it returns 0 exactly when the request
    // begins with the target.
    EXPECT_EQ(connector->records[0].sent().rfind(c.target, 0), 0u);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].text, "Command sent");
  }
}

TEST(WindowKeys, DelayTakesZeroToFourDigitsTypedOrStepped) {
  struct Case {
    const char* typed;  // replaces the box's text; nullptr: steps with the arrow keys instead
    std::vector<Qt::Key> steps;
    const char* body;
  };
  // A key that would break the range 0 to 9999 is dropped: "12345" loses its fifth digit and "-5"
  // its sign. Stepping starts at 1, so two steps down stop at 0 and two up reach 3.
  const Case cases[] = {
      {"250", {}, "phone=&delay=250"},
      {"0", {}, "phone=&delay=0"},
      {"12345", {}, "phone=&delay=1234"},
      {"-5", {}, "phone=&delay=5"},
      {nullptr, {Qt::Key_Down, Qt::Key_Down}, "phone=&delay=0"},
      {nullptr, {Qt::Key_Up, Qt::Key_Up}, "phone=&delay=3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto connector = std::make_shared<RecordingConnector>(std::vector<std::string>{okReply()});
    TFrmMain window(recordingDevice(connector));
    ASSERT_TRUE(showActive(window));
    // Entering the box by Tab selects its number, so typing "250" replaces the 1 instead of adding
    // to it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(focusedControl(), "Delay");
    if (c.typed != nullptr) QTest::keyClicks(QApplication::focusWidget(), c.typed);
    for (Qt::Key key : c.steps) QTest::keyClick(QApplication::focusWidget(), key);
    const auto dialogs = closingDialogs([&] {
      // Two Tabs lead from Delay over PhoneNumber to UpdateSettings. A failed ASSERT leaves only
      // this lambda; no Space is sent then, and the record count below ends the test.
      for (int i = 0; i < 2; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      ASSERT_EQ(focusedControl(), "UpdateSettings");
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    });
    ASSERT_EQ(connector->records.size(), 1u);
    ASSERT_EQ(connector->records[0].sends.size(), 2u);
    // The first send is the head of the request, the second its body.
    EXPECT_EQ(connector->records[0].sends[1], c.body);
    EXPECT_EQ(dialogs.size(), 1u);
  }
}

// Both ways out must behave alike: a question before closing would turn up in dialogs, and a
// refused close would leave the window visible.
TEST(WindowKeys, CloseButtonAndTitleBarCloseEndTheWindowWithoutAsking) {
  for (const bool byButton : {true, false}) {
    SCOPED_TRACE(byButton ? "Close button" : "title bar");
    TFrmMain window(recordingDevice(std::make_shared<RecordingConnector>()));
    ASSERT_TRUE(showActive(window));
    const auto dialogs = closingDialogs([&] {
      if (byButton) {
        control<QWidget>(window, "CloseBtn")->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
      } else {
        // close() sends the window the same close event as its title bar does.
        window.close();
      }
    });
    EXPECT_TRUE(dialogs.empty());
    EXPECT_FALSE(window.isVisible());
  }
}

}  // namespace
}  // namespace pa::window::test
