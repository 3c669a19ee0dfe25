// Runs the desk component tests inside one QApplication (the platform comes
// from QT_QPA_PLATFORM: offscreen for most tests, xcb under a virtual X server
// for the keystroke tests); offscreen when it is not set, so listing the
// tests needs no display).
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
