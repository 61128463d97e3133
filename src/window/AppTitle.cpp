#include "window/AppTitle.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace pa::window {

QString applicationTitle(const QString& executablePath) {
  QString name = QFileInfo(executablePath).fileName();
  const qsizetype period = name.indexOf(QLatin1Char('.'));
  if (period >= 0) name.truncate(period);
  if (name.isEmpty()) return name;
  // The first character may be a surrogate pair; keep it whole.
  const qsizetype firstLength = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
  return name.left(firstLength) + name.mid(firstLength).toLower();
}

QString applicationTitle() { return applicationTitle(QCoreApplication::applicationFilePath()); }

}  // namespace pa::window
