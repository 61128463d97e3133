#include <QApplication>

#include "window/AppIcon.h"
#include "window/mainU.h"

int main(int argc, char* argv[]) {
  // The program reads no command line: the toolkit sees only the program's own name.
  int toolkitArgc = argc > 0 ? 1 : 0;
  char* toolkitArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
  QApplication application(toolkitArgc, toolkitArgv);
  QGuiApplication::setDesktopFileName(QStringLiteral("pacommander"));
  QApplication::setWindowIcon(pa::window::applicationIcon());

  pa::window::TFrmMain FrmMain;
  FrmMain.show();
  return QApplication::exec();
}
