#pragma once

#include <QAccessible>
#include <QMessageBox>
#include <QPoint>
#include <QString>
#include <functional>
#include <vector>

namespace pa::window::test {

// What a modal message box showed.
struct SeenDialog {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  int buttonCount = 0;
  bool okIsDefault = false;
  bool okIsEscape = false;
  Qt::TextFormat textFormat = Qt::AutoText;
  QPoint centre;        // of the box on the screen
  QPoint screenCentre;  // of the screen's available area
  int textWidth = 0;    // of the box's text
  int halfScreenWidth = 0;
  bool busyCursor = false;  // whether the busy pointer was still shown
  bool closedAsAsked = false;
  // What a screen reader reads out as the box appears: its role, its name and its text, and the
  // focused control.
  QAccessible::Role accessibleRole = QAccessible::NoRole;
  QString accessibleName;
  QString accessibleText;
  bool okHasFocus = false;
};

enum class CloseBy { ClickOk, Enter, Escape };

// Runs action, then waits (bounded) until every command it started has ended. Every modal message
// box that appears meanwhile is found by polling (a bounded number of times), recorded and closed
// the given way. Returns the boxes in the order seen.
std::vector<SeenDialog> closingDialogs(const std::function<void()>& action,
                                       CloseBy closeBy = CloseBy::ClickOk);

}  // namespace pa::window::test
