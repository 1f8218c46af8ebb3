#include "bench/media/media_double.h"

#include <stdexcept>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>

namespace bw::bench {

MediaDouble::MediaDouble() {
  const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
  if (node.isEmpty()) throw std::runtime_error("node is not installed");
  const QString root = QStringLiteral(BW_SERVICE_DOUBLE_DIR);
  if (!QFileInfo::exists(root + QStringLiteral("/node_modules")))
    throw std::runtime_error("the service double's packages are missing: run npm ci in tests/service");
  _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  _process.setWorkingDirectory(root);
  // --exit-with-stdin: node ends with this program even when it is killed.
  _process.start(node, {root + QStringLiteral("/src/main.js"), QStringLiteral("--port"), QStringLiteral("0"),
                        QStringLiteral("--exit-with-stdin")});
  if (!_process.waitForStarted(5000)) throw std::runtime_error("the service double did not start");
  QByteArray out;
  QElapsedTimer elapsed;
  elapsed.start();
  while (!out.contains('\n') && elapsed.elapsed() < 10000 && _process.state() == QProcess::Running) {
    _process.waitForReadyRead(200);
    out += _process.readAllStandardOutput();
  }
  const QByteArray line = out.left(out.indexOf('\n')).trimmed();
  if (!line.startsWith("listening ")) throw std::runtime_error("the service double did not report its port");
  _port = line.mid(10).toInt();
}

MediaDouble::~MediaDouble() {
  if (_process.state() == QProcess::NotRunning) return;
  _process.terminate();
  if (!_process.waitForFinished(2000)) {
    _process.kill();
    _process.waitForFinished(1000);
  }
}

QUrl MediaDouble::mediaHost() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/media-host").arg(_port)); }

MediaDouble::Json MediaDouble::control(const QString& verb, const Json& body) {
  const QByteArray answer = runCurl({QStringLiteral("-sS"), QStringLiteral("--fail-with-body"), QStringLiteral("-H"),
                                     QStringLiteral("Content-Type: application/json"), QStringLiteral("--data-binary"),
                                     QString::fromStdString(body.dump()),
                                     QStringLiteral("http://127.0.0.1:%1/__control/%2").arg(_port).arg(verb)});
  return Json::parse(answer.begin(), answer.end());
}

QByteArray runCurl(const QStringList& arguments, int timeoutMs) {
  QProcess curl;
  curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  curl.start(QStringLiteral("curl"), arguments);
  if (!curl.waitForFinished(timeoutMs) || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0) {
    curl.kill();
    throw std::runtime_error("curl failed: " + arguments.join(QLatin1Char(' ')).left(300).toStdString());
  }
  return curl.readAllStandardOutput();
}

}  // namespace bw::bench
