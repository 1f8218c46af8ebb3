/*
 * Points a test program's folders at a private root through the environment, and runs the Qt event
 * loop for a fixed time or until a condition holds. The root sits in a file-level string that is
 * empty until usePrivateFolders() has run.
 */
#include "tests/support/qt_test.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

namespace bw::test {

namespace {
QString gRoot;
}

QString testRoot() { return gRoot; }

void usePrivateFolders(const QString& root) {
  gRoot = root;
  for (const char* sub : {"data", "config", "tmp"}) QDir(root).mkpath(QString::fromLatin1(sub));
  qputenv("XDG_DATA_HOME", QFile::encodeName(root + QStringLiteral("/data")));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/config")));
  qputenv("TMPDIR", QFile::encodeName(root + QStringLiteral("/tmp")));
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

void spin(std::chrono::milliseconds duration) {
  QEventLoop loop;
  QTimer::singleShot(duration, &loop, [&] { loop.quit(); });
  loop.exec();
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  QElapsedTimer elapsed;
  elapsed.start();
  // The condition comes before the clock, so one that already holds succeeds even with a zero
  // time-out.
  while (!condition()) {
    if (elapsed.elapsed() > timeout.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace bw::test
