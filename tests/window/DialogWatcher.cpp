/*
 * Runs an action while a timer looks for the modal message boxes it opens, notes what each shows
 * in a SeenDialog and closes it. The timer also fires inside the event loop that a modal box runs,
 * so a box is dealt with while action() is still blocked on it. The timer keeps running through
 * waitForCommands(), which catches boxes that come after action() has returned.
 */
#include "DialogWatcher.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "WindowFixture.h"

namespace pa::window::test {

std::vector<SeenDialog> closingDialogs(const std::function<void()>& action, CloseBy closeBy) {
  std::vector<SeenDialog> seen;
  QTimer poll;
  poll.setInterval(5);
  int tries = 0;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // 2000 ticks of 5 ms give about 10 s for the whole call, not for each box.
    if (++tries > 2000) {
      poll.stop();
      return;
    }
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // The property marks a box already handled, so a later tick does not record it twice.
    if (box == nullptr || !box->isVisible() || box->property("paTestSeen").toBool()) return;
    box->setProperty("paTestSeen", true);
    QAbstractButton* ok = box->button(QMessageBox::Ok);
    SeenDialog dialog;
    dialog.title = box->windowTitle();
    dialog.text = box->text();
    dialog.icon = box->icon();
    dialog.buttonCount = static_cast<int>(box->buttons().size());
    dialog.okIsDefault = ok != nullptr && box->defaultButton() == ok;
    dialog.okIsEscape = ok != nullptr && box->escapeButton() == ok;
    dialog.textFormat = box->textFormat();
    dialog.centre = box->frameGeometry().center();
    dialog.screenCentre = box->screen()->availableGeometry().center();
    // Without this label textWidth stays 0, which expectBox rejects.
    if (const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
      dialog.textWidth = label->width();
    dialog.halfScreenWidth = box->screen()->availableGeometry().width() / 2;
    dialog.busyCursor = QGuiApplication::overrideCursor() != nullptr;
    if (QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box)) {
      dialog.accessibleRole = accessible->role();
      dialog.accessibleName = accessible->text(QAccessible::Name);
      dialog.accessibleText = accessible->text(QAccessible::Value);
    }
    dialog.okHasFocus = ok != nullptr && box->focusWidget() == ok;
    seen.push_back(dialog);
    switch (closeBy) {
      case CloseBy::ClickOk:
        if (ok != nullptr)
          ok->click();
        else
          box->reject();
        break;
      case CloseBy::Enter:
        QTest::keyClick(box, Qt::Key_Return);
        break;
      case CloseBy::Escape:
        QTest::keyClick(box, Qt::Key_Escape);
        break;
    }
    // Noted before the fallback below, which would hide a box that ignored the click or key.
    seen.back().closedAsAsked = !box->isVisible();
    if (box->isVisible()) box->reject();  // never leave a test waiting on a box
  });
  poll.start();
  action();
  waitForCommands();
  poll.stop();
  return seen;
}

}  // namespace pa::window::test
