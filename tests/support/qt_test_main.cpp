// The main of every Qt test program.

#include "tests/support/qt_test.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include "app/utils/paths.h"

namespace bw::test {
namespace {
QTemporaryDir* gRoot = nullptr;
}
QString testRoot() { return gRoot->path(); }
}  // namespace bw::test

int main(int argc, char** argv) {
  // Private folders before anything reads a path: data (application support), config (the
  // data-protection key) and temp.
  QTemporaryDir root(QDir::tempPath() + QStringLiteral("/bw-test-XXXXXX"));
  bw::test::gRoot = &root;
  for (const char* sub : {"data", "config", "tmp"}) QDir(root.path()).mkpath(QString::fromLatin1(sub));
  qputenv("XDG_DATA_HOME", QFile::encodeName(root.path() + QStringLiteral("/data")));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.path() + QStringLiteral("/config")));
  qputenv("TMPDIR", QFile::encodeName(root.path() + QStringLiteral("/tmp")));
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

  bw::configureApplicationIdentity();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
