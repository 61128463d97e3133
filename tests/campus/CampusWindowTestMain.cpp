// The campus window's tests run on the platform TestPlatform names (offscreen on Linux) unless
// QT_QPA_PLATFORM names another.

#include <gtest/gtest.h>

#include <QApplication>
#include <string>

#include "support/TestPlatform.h"

int main(int argc, char* argv[]) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", pa::testing::windowTestPlatform());
  }
  // What the window remembers goes to a folder of the tests' own where settings are files.
  qputenv("XDG_CONFIG_HOME", (::testing::TempDir() + "campus_window_tests_config").c_str());
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
