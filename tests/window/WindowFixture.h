#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <memory>

#include "support/FakeDevice.h"
#include "support/RecordingConnector.h"
#include "window/mainU.h"

namespace pa::window::test {

using testing::okReply;

// A channel whose connections are recorded and answered from a script, never opened.
inline TFrmMain::DeviceFactory recordingDevice(std::shared_ptr<net::Connector> connector) {
  return [connector] { return std::make_unique<device::TPaCmdDevice>(connector); };
}

template <typename T>
T* control(QWidget& window, const char* name) {
  return window.findChild<T*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
}

// The named control that holds the keyboard focus (a spin box's inner editor counts as the box).
inline QString focusedControl() {
  for (QWidget* w = QApplication::focusWidget(); w != nullptr; w = w->parentWidget())
    if (w->parentWidget() != nullptr && w->parentWidget()->objectName() == "FrmMain")
      return w->objectName();
  return {};
}

// Waits (bounded) until no window runs a command any more. Outcome dialogs appear meanwhile, in
// the event loop this runs.
inline bool waitForCommands(int limitMs = 20000) {
  return QTest::qWaitFor(
      [] {
        for (QWidget* widget : QApplication::topLevelWidgets())
          if (auto* window = qobject_cast<TFrmMain*>(widget); window && window->isCommandRunning())
            return false;
        return true;
      },
      limitMs);
}

// Shows the window and makes it the active one, as after start.
inline bool showActive(QWidget& window) {
  window.show();
  window.activateWindow();
  return QTest::qWaitForWindowActive(&window);
}

}  // namespace pa::window::test
