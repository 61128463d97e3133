#include "window/AppIcon.h"

#include <QDir>
#include <QtGlobal>

// The resources live in a static library: name their initialiser so the linker keeps them.
static void initApplicationResources() { Q_INIT_RESOURCE(pacommander); }

namespace pa::window {

QIcon applicationIcon() {
  initApplicationResources();
  QIcon icon;
  // Every size the resources hold.
  const QDir sizes(QStringLiteral(":/pacommander"));
  for (const QString& file : sizes.entryList(QDir::Files)) icon.addFile(sizes.filePath(file));
  return icon;
}

}  // namespace pa::window
