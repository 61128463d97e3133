#include "window/AppIcon.h"

#include <QtGlobal>

// The resources live in a static library: name their initialiser so the linker keeps them.
static void initApplicationResources() { Q_INIT_RESOURCE(pacommander); }

namespace pa::window {

QIcon applicationIcon() {
  initApplicationResources();
  QIcon icon;
  for (const char* size : {"16", "32", "48", "256"})
    icon.addFile(QStringLiteral(":/pacommander/pacommander-%1.png").arg(QLatin1String(size)));
  return icon;
}

}  // namespace pa::window
