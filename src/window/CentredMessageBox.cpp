/*
 * Builds a message box with a single button and moves it to the middle of the screen once it is
 * shown. The constructor limits the text's width before the first layout, and showEvent does the
 * centring, since the box has its final size only then. showMessageDialog wraps this in a blocking
 * call with a fixed icon and title for each kind.
 */
#include "window/CentredMessageBox.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

namespace pa::window {

namespace {

// Can return null when there is no screen at all, so callers test the result.
QScreen* screenFor(const QWidget* widget) {
  if (widget != nullptr && widget->screen() != nullptr) return widget->screen();
  return QGuiApplication::primaryScreen();
}

}  // namespace

CentredMessageBox::CentredMessageBox(QMessageBox::Icon icon, const QString& title,
                                     const QString& text, QWidget* parent)
    : QMessageBox(icon, title, text, QMessageBox::NoButton, parent) {
  // A device's reply or an error text is shown as it is, never read as markup.
  setTextFormat(Qt::PlainText);
  QPushButton* ok = addButton(QMessageBox::Ok);
  setDefaultButton(ok);
  setEscapeButton(ok);
  if (QScreen* screen = screenFor(parent)) {
    // Qt's own object name for the text label; if it is not found, the box simply keeps its usual
    // layout.
    if (auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
      label->setWordWrap(true);
      label->setMaximumWidth(screen->availableGeometry().width() / 2);
    }
  }
}

void CentredMessageBox::showEvent(QShowEvent* event) {
  QMessageBox::showEvent(event);  // sizes the box and places it over its parent
  // Spontaneous events come from the window system, such as a restore after minimising; the box
  // then stays where the operator moved it.
  if (event->spontaneous()) return;
  if (QScreen* screen = screenFor(parentWidget())) {
    // The frame includes title bar and borders, and move() places that same outer corner.
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

void showMessageDialog(QWidget* parent, MessageKind kind, const QString& text) {
  const bool information = kind == MessageKind::Information;
  CentredMessageBox box(information ? QMessageBox::Information : QMessageBox::Critical,
                        information ? QStringLiteral("Information") : QStringLiteral("Error"), text,
                        parent);
  box.exec();
}

}  // namespace pa::window
