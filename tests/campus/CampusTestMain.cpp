// The campus window's tests: the models run on a bare core application (no widgets); the window's
// tests add a widget application of their own (CampusWindowTestMain.cpp).

#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char* argv[]) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
