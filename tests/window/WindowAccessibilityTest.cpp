// The window through a screen reader's eyes (Qt's accessibility interfaces), and at the screen
// scale factors of high-density displays.

#include <gtest/gtest.h>

#include <string>

#include <QAccessible>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>

#include "DialogChecks.h"
#include "DialogWatcher.h"
#include "WindowFixture.h"

namespace pa::window::test {
namespace {

using testing::RecordingConnector;

QAccessibleInterface* accessible(QWidget& window, const char* name) {
  return QAccessible::queryAccessibleInterface(control<QWidget>(window, name));
}

TEST(WindowAccessibility, EachBoxIsLabelledByItsCaptionAndSaysWhatItHolds) {
  TFrmMain window(recordingDevice(std::make_shared<RecordingConnector>()));
  window.show();
  struct Row {
    const char* label;
    const char* box;
    const char* caption;
    QAccessible::Role role;
    const char* describes;  // a word the description must hold
  };
  const Row rows[] = {
      {"Label1", "IpAddr", "Ip Address", QAccessible::EditableText, "address"},
      {"Label3", "PhoneNumber", "Phone Number", QAccessible::EditableText, "phone number"},
      {"Label4", "Delay", "Delay", QAccessible::SpinBox, "delay"},
      {"Label2", "text", "Text", QAccessible::EditableText, "speak"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.box);
    auto* label = control<QLabel>(window, row.label);
    EXPECT_EQ(label->text(), row.caption);
    EXPECT_EQ(label->buddy(), control<QWidget>(window, row.box));

    QAccessibleInterface* box = accessible(window, row.box);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->role(), row.role);
    EXPECT_EQ(box->text(QAccessible::Name), row.caption);
    EXPECT_TRUE(box->text(QAccessible::Description).contains(row.describes));
    bool labelledByCaption = false;
    for (const auto& [other, relation] : box->relations(QAccessible::Label))
      labelledByCaption = labelledByCaption || other->object() == label;
    EXPECT_TRUE(labelledByCaption);
  }
}

TEST(WindowAccessibility, ButtonsAreNamedAndPressableByAScreenReader) {
  const std::pair<const char*, const char*> buttons[] = {
      {"UpdateSettings", "Update"}, {"SendButton", "Send"}, {"CloseBtn", "Close"}};
  for (const auto& [name, caption] : buttons) {
    SCOPED_TRACE(name);
    auto connector = std::make_shared<RecordingConnector>(std::vector<std::string>{okReply()});
    TFrmMain window(recordingDevice(connector));
    ASSERT_TRUE(showActive(window));
    QAccessibleInterface* button = accessible(window, name);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->role(), QAccessible::Button);
    EXPECT_EQ(button->text(QAccessible::Name), caption);
    EXPECT_FALSE(button->text(QAccessible::Description).isEmpty());
    ASSERT_NE(button->actionInterface(), nullptr);

    // The press comes a moment later, as an animated click.
    const auto dialogs = closingDialogs([&] {
      button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
      EXPECT_TRUE(
          QTest::qWaitFor([&] { return window.isCommandRunning() || !window.isVisible(); }, 5000));
    });
    if (std::string(name) == "CloseBtn") {
      EXPECT_TRUE(dialogs.empty());
      EXPECT_FALSE(window.isVisible());
    } else {
      EXPECT_EQ(connector->records.size(), 1u);
      ASSERT_EQ(dialogs.size(), 1u);
      expectOutcomeDialog(dialogs[0], true, "Command sent");
    }
  }
}

// Runs at whatever scale the environment sets (QT_SCALE_FACTOR; the suite runs it again at 1.5
// and 2): the window keeps its stored layout in device-independent pixels, every caption and text
// fits its control, and no two controls overlap.
TEST(WindowScale, NothingIsClippedAndNothingOverlapsAtTheScreensScaleFactor) {
  TFrmMain window(recordingDevice(std::make_shared<RecordingConnector>()));
  ASSERT_TRUE(showActive(window));
  const QByteArray factor = qgetenv("QT_SCALE_FACTOR");
  if (!factor.isEmpty()) {
    EXPECT_DOUBLE_EQ(window.devicePixelRatio(), factor.toDouble());
  }
  EXPECT_EQ(window.size(), QSize(439, 197));
  EXPECT_EQ(window.grab().size(), QSize(439, 197) * window.devicePixelRatio());
  EXPECT_GE(window.font().pointSizeF(), 6.0);
  // The captions are measured in the font the window got: where that is not Tahoma (Linux, or a
  // Wine without it), the fixed boxes are checked against that font's widths, which a failure names.
  const std::string family = QFontInfo(window.font()).family().toStdString();
  SCOPED_TRACE("captions measured in " + family +
               (family == "Tahoma" ? std::string() : std::string(", not Windows' Tahoma")));

  // Every control but the two frames, which enclose others.
  QList<QWidget*> controls;
  for (QWidget* widget : window.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (!widget->objectName().startsWith("Bevel")) controls << widget;
  ASSERT_EQ(controls.size(), 11);

  for (QWidget* control : controls) {
    SCOPED_TRACE(control->objectName().toStdString());
    const QFontMetrics metrics = control->fontMetrics();
    if (auto* label = qobject_cast<QLabel*>(control)) {
      EXPECT_LE(label->sizeHint().width(), label->width());
      EXPECT_LE(label->sizeHint().height(), label->height());
    } else if (auto* button = qobject_cast<QPushButton*>(control)) {
      EXPECT_LE(metrics.horizontalAdvance(button->text()) + 2 * metrics.averageCharWidth(),
                button->width());
      EXPECT_LE(button->sizeHint().height(), button->height());
    } else if (auto* spin = qobject_cast<QSpinBox*>(control)) {
      // The largest value the box takes stays whole in its editor.
      EXPECT_LE(metrics.horizontalAdvance(spin->locale().toString(spin->maximum())),
                spin->findChild<QLineEdit*>()->contentsRect().width());
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
      EXPECT_LE(metrics.height(), edit->contentsRect().height());
    }
    for (QWidget* other : controls) {
      if (other != control) {
        EXPECT_FALSE(control->geometry().intersects(other->geometry()))
            << other->objectName().toStdString();
      }
    }
  }
}

}  // namespace
}  // namespace pa::window::test
