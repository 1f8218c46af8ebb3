/*
 * A coroutine recorder whose calls follow a Script kept by the test. The Script steers the
 * outcomes and logs start and stop in order, while the recorder itself remembers just the path of
 * the running recording.
 */
#pragma once
// A microphone recorder for tests: it writes "sound" into the file it is given and reports
// levels when the test says so.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QFile>
#include <QFileInfo>

#include "app/services/media/voice_capture.h"

namespace bw::test {

class ScriptedCapture final : public VoiceCapture {
 public:
  struct Script {
    bool permission = true;
    std::optional<std::string> startFailure;
    bool yieldsNoPath = false;
    std::vector<std::string> log;
  };
  // The script is borrowed: it must outlive the recorder, and changes to it take effect at the
  // next call.
  explicit ScriptedCapture(Script* script) : _script(script) {}
  QCoro::Task<bool> hasPermission() override { co_return _script->permission; }
  QCoro::Task<void> start(QString path) override {
    _script->log.push_back("start " + QFileInfo(path).fileName().toStdString());
    // Thrown after logging but before the file is made, so a failed start leaves a log entry and
    // no recording.
    if (_script->startFailure) throw std::runtime_error(*_script->startFailure);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("m4a bytes of " + path.toUtf8());
    _path = path;
    co_return;
  }
  QCoro::Task<std::optional<QString>> stop() override {
    _script->log.push_back("stop");
    // Taking the path out makes a second stop answer nothing.
    const QString path = std::exchange(_path, QString());
    if (path.isEmpty() || _script->yieldsNoPath) co_return std::nullopt;
    co_return std::optional<QString>(path);
  }
  void report(double dbfs) { emit level(dbfs); }
  void breakOff() {
    // The file and path are gone before the signal, so a stop from its handler yields nothing.
    QFile::remove(std::exchange(_path, QString()));
    emit failed(QStringLiteral("device unplugged"));
  }

 private:
  Script* _script;
  QString _path;
};

}  // namespace bw::test
