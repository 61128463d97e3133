#pragma once

// The guides' pictures of the windows come from the window tests themselves: with
// PA_SCREENSHOT_DIR set (`make screenshots`), a test saves the window as the operator would
// see it at that step, so the pictures never drift from what the windows show.

#include <QByteArray>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <QtGlobal>

namespace pa::test {

// Saves the window's picture as NAME.png in $PA_SCREENSHOT_DIR; nothing when it is not set.
// Returns false only when a picture was asked for and could not be written.
inline bool saveScreenshot(QWidget& window, const char* name) {
  const QByteArray folder = qgetenv("PA_SCREENSHOT_DIR");
  if (folder.isEmpty()) return true;
  const QString path = QDir(QString::fromLocal8Bit(folder)).filePath(QString::fromLatin1(name) + ".png");
  return window.grab().toImage().save(path, "PNG");
}

}  // namespace pa::test
