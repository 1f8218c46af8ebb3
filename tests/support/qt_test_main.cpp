// The main of every Qt test program.

#include "tests/support/qt_test.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include "app/utils/paths.h"

int main(int argc, char** argv) {
  // Declared before the application, so the folder is removed after the application is gone. The
  // environment is set before QApplication picks its platform.
  QTemporaryDir root(QDir::tempPath() + QStringLiteral("/bw-test-XXXXXX"));
  bw::test::usePrivateFolders(root.path());
  bw::configureApplicationIdentity();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
