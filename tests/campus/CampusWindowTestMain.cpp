// The campus window's tests run on the platform TestPlatform names (offscreen on Linux) unless
// QT_QPA_PLATFORM names another.

#include <gtest/gtest.h>

#include <QApplication>

#include "support/TestPlatform.h"

int main(int argc, char* argv[]) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", pa::testing::windowTestPlatform());
  }
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
