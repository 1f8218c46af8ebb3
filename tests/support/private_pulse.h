#pragma once
// A PulseAudio server of the test's own, on a socket in the test's folder: its sine source is the
// default microphone and a null sink takes what is played. Start it before anything asks Qt
// Multimedia for a device: the client finds it through PULSE_SERVER.
#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include "tests/support/qt_test.h"

namespace bw::test {

class PrivatePulse {
 public:
  ~PrivatePulse() {
    if (_server.state() != QProcess::NotRunning) {
      _server.terminate();
      if (!_server.waitForFinished(10000)) _server.kill();
      _server.waitForFinished(5000);
    }
  }

  // Empty when it runs, else why not.
  QString start() {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    const QString pactl = QStandardPaths::findExecutable(QStringLiteral("pactl"));
    if (program.isEmpty() || pactl.isEmpty()) return QStringLiteral("pulseaudio or pactl is not installed");
    const QString dir = QDir(testRoot()).filePath(QStringLiteral("pulse"));
    QDir().mkpath(dir);
    const QString socket = QDir(dir).filePath(QStringLiteral("native"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir);
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    _server.setProcessEnvironment(env);
    _server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _server.setStandardOutputFile(QProcess::nullDevice());
    _server.start(program, {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                            QStringLiteral("--use-pid-file=no"), QStringLiteral("--disable-shm=yes"),
                            QStringLiteral("--log-level=error"), QStringLiteral("-L"),
                            QStringLiteral("module-native-protocol-unix socket=%1 auth-anonymous=1").arg(socket),
                            QStringLiteral("-L"),
                            QStringLiteral("module-sine-source source_name=bw_sine rate=44100 frequency=440"),
                            QStringLiteral("-L"), QStringLiteral("module-null-sink sink_name=bw_null")});
    if (!_server.waitForStarted(10000)) return QStringLiteral("pulseaudio did not start");
    const QString address = QStringLiteral("unix:") + socket;
    qputenv("PULSE_SERVER", address.toUtf8());
    // The server is ready once it answers; on a loaded machine that takes a while.
    const bool ready = waitUntil(
        [&] {
          QProcess ctl;
          ctl.setProcessEnvironment(env);
          ctl.start(pactl, {QStringLiteral("--server=") + address, QStringLiteral("set-default-source"),
                            QStringLiteral("bw_sine")});
          return ctl.waitForFinished(10000) && ctl.exitStatus() == QProcess::NormalExit && ctl.exitCode() == 0;
        },
        std::chrono::seconds(30));
    return ready ? QString() : QStringLiteral("pulseaudio did not answer");
  }

 private:
  QProcess _server;
};

}  // namespace bw::test
