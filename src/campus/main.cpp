#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <cstdio>
#include <string_view>

#include "base/SystemPlatform.h"
#include "campus/CampusWindow.h"
#include "campus/RecordLocation.h"
#include "fleet/devices/Groups.h"
#include "fleet/record/RecordPlace.h"
#include "schedule/MachineHold.h"
#include "schedule/SchedulePlace.h"
#include "fleet/run/FleetRun.h"
#include "fleet/run/WorkerPool.h"
#include "window/AppIcon.h"

int main(int argc, char* argv[]) {
  // The program reads one option, --lockdown (the desktop entry's "Start a lockdown"): the window
  // opens with the lockdown's dialog ready. The toolkit sees only the program's own name.
  bool lockdown = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--lockdown") {
      lockdown = true;
    } else {
      std::fprintf(stderr, "Usage: pacampus [--lockdown]\n");
      return 64;
    }
  }
  int toolkitArgc = argc > 0 ? 1 : 0;
  char* toolkitArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
  QApplication application(toolkitArgc, toolkitArgv);
  // What the window remembers: ~/.config/pacmd/pacampus.conf, beside the groups (the registry
  // under HKEY_CURRENT_USER\Software\pacmd\pacampus on Windows).
  QCoreApplication::setOrganizationName(QStringLiteral("pacmd"));
  QCoreApplication::setApplicationName(QStringLiteral("pacampus"));
  QGuiApplication::setDesktopFileName(QStringLiteral("pacampus"));
  QApplication::setWindowIcon(pa::window::applicationIcon());

  QSettings settings;
  pa::campus::CampusSetup setup;
  setup.groupsFolder = pa::fleet::groupsFolder(pa::base::environmentVariable);
  setup.machineGroupsFolder = pa::fleet::machineGroupsFolder(pa::base::environmentVariable);
  setup.defaultRecordPath = pa::campus::defaultRecordPath();
  setup.serviceRecordPath = pa::fleet::serviceRecordPath();
  setup.settings = &settings;
  // The bells: the service's schedule with this computer's groups, the user's with theirs.
  setup.bells.environment = pa::base::environmentVariable;
  setup.bells.holdPath = pa::schedule::holdFilePath(pa::base::environmentVariable);
  setup.bells.serviceGroupsFolder = setup.machineGroupsFolder;
  if (const auto file = pa::schedule::serviceSchedulePath(pa::base::environmentVariable))
    setup.bells.schedules.push_back({"The service's", *file, setup.machineGroupsFolder});
  if (const auto file = pa::schedule::userSchedulePath(pa::base::environmentVariable))
    setup.bells.schedules.push_back({"Yours", *file, setup.groupsFolder});
  setup.runSettings.parallel = pa::fleet::chooseParallel(std::nullopt).parallel;

  pa::campus::CampusWindow window(std::move(setup));
  window.show();
  if (lockdown) QTimer::singleShot(0, &window, &pa::campus::CampusWindow::startLockdown);
  return QApplication::exec();
}
