#pragma once

// The checks every dialog the window shows must pass.

#include <gtest/gtest.h>

#include "DialogWatcher.h"
#include "window/AppTitle.h"

namespace pa::window::test {

// What every box the window shows has in common: one OK button that is the default and has the
// focus, plain text, centred on the screen, wrapped to at most half its width, no busy cursor
// meanwhile, and read by a screen reader as an alert with its title and text.
inline void expectBox(const SeenDialog& dialog, const QString& title, QMessageBox::Icon icon,
                      const QString& text) {
  EXPECT_EQ(dialog.title, title);
  EXPECT_EQ(dialog.icon, icon);
  EXPECT_EQ(dialog.text, text);
  EXPECT_EQ(dialog.buttonCount, 1);
  EXPECT_TRUE(dialog.okIsDefault);
  EXPECT_EQ(dialog.textFormat, Qt::PlainText);
  EXPECT_LE((dialog.centre - dialog.screenCentre).manhattanLength(), 2);
  EXPECT_GT(dialog.textWidth, 0);
  EXPECT_LE(dialog.textWidth, dialog.halfScreenWidth);
  EXPECT_FALSE(dialog.busyCursor);
  EXPECT_TRUE(dialog.okHasFocus);
  EXPECT_EQ(dialog.accessibleRole, QAccessible::AlertMessage);
  EXPECT_EQ(dialog.accessibleName, title);
  EXPECT_EQ(dialog.accessibleText, text);
}

inline void expectOutcomeDialog(const SeenDialog& dialog, bool success, const QString& text) {
  expectBox(dialog, success ? "Information" : "Error",
            success ? QMessageBox::Information : QMessageBox::Critical, text);
  EXPECT_TRUE(dialog.okIsEscape);
  EXPECT_TRUE(dialog.closedAsAsked);
}

inline void expectErrorBox(const SeenDialog& dialog, const QString& text) {
  expectBox(dialog, applicationTitle(), QMessageBox::Critical, text);
}

}  // namespace pa::window::test
