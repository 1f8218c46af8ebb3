#pragma once
// A dbus-daemon of the test program's own, for tests that serve a desktop service themselves.

#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include "tests/support/qt_test.h"

namespace bw::test {

class PrivateSessionBus {
 public:
  // Starts the daemon once; gives its address, empty when it cannot start.
  static QString start() {
    if (daemon()) return address();
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) return {};
    daemon() = new QProcess();
    daemon()->start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!daemon()->waitForStarted(10000)) return {};
    waitUntil([] { return daemon()->canReadLine(); }, std::chrono::seconds(20));
    address() = QString::fromUtf8(daemon()->readLine()).trimmed();
    return address();
  }
  static void stop() {
    if (!daemon()) return;
    daemon()->terminate();
    daemon()->waitForFinished(5000);
    delete daemon();
    daemon() = nullptr;
    address().clear();
  }

 private:
  static QProcess*& daemon() {
    static QProcess* process = nullptr;
    return process;
  }
  static QString& address() {
    static QString text;
    return text;
  }
};

}  // namespace bw::test
