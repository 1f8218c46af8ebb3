/*
 * Starts node helpers on loopback as child processes and talks to them through curl, all with
 * blocking process calls. Each constructor launches its script and keeps the port the script
 * prints, from which the addresses are later built; the destructor stops the process. Control
 * calls and single transfers both go through runCurls, so a failed curl surfaces as an exception
 * everywhere.
 */
#include "bench/media/media_double.h"

#include <memory>
#include <stdexcept>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>

namespace bw::bench {

namespace {

// Starts `script` under node in `directory` and gives the port from its "listening <port>" line.
int startNode(QProcess& process, const QString& directory, const QStringList& arguments) {
  const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
  if (node.isEmpty()) throw std::runtime_error("node is not installed");
  // Errors go straight to this program's own stderr, so the captured output holds just what the
  // script prints to stdout.
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.setWorkingDirectory(directory);
  process.start(node, arguments);
  if (!process.waitForStarted(5000)) throw std::runtime_error("a node helper did not start");
  QByteArray out;
  QElapsedTimer elapsed;
  elapsed.start();
  // The line may arrive in pieces, so output gathers until a newline, about ten seconds pass or
  // node exits.
  while (!out.contains('\n') && elapsed.elapsed() < 10000 && process.state() == QProcess::Running) {
    process.waitForReadyRead(200);
    out += process.readAllStandardOutput();
  }
  const QByteArray line = out.left(out.indexOf('\n')).trimmed();
  if (!line.startsWith("listening ")) throw std::runtime_error("a node helper did not report its port");
  // Skips the ten characters of "listening ", so "listening 8080" gives 8080.
  return line.mid(10).toInt();
}

void stopNode(QProcess& process) {
  if (process.state() == QProcess::NotRunning) return;
  process.terminate();
  // A process that ignores the polite request for two seconds is killed, so this blocks for about
  // three seconds at worst.
  if (!process.waitForFinished(2000)) {
    process.kill();
    process.waitForFinished(1000);
  }
}

}  // namespace

MediaDouble::MediaDouble() {
  const QString root = QStringLiteral(BW_SERVICE_DOUBLE_DIR);
  if (!QFileInfo::exists(root + QStringLiteral("/node_modules")))
    throw std::runtime_error("the service double's packages are missing: run npm ci in tests/service");
  // --exit-with-stdin: node ends with this program even when it is killed.
  _port = startNode(_process, root,
                    {root + QStringLiteral("/src/main.js"), QStringLiteral("--port"), QStringLiteral("0"),
                     QStringLiteral("--exit-with-stdin")});
}

MediaDouble::~MediaDouble() { stopNode(_process); }

NodeSink::NodeSink() {
  const QString here = QStringLiteral(BW_BENCH_MEDIA_DIR);
  _port = startNode(_process, here, {here + QStringLiteral("/sink.js")});
}

NodeSink::~NodeSink() { stopNode(_process); }

QUrl MediaDouble::mediaHost() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/media-host").arg(_port)); }

MediaDouble::Json MediaDouble::control(const QString& verb, const Json& body) {
  const QByteArray answer = runCurl({QStringLiteral("-sS"), QStringLiteral("--fail-with-body"), QStringLiteral("-H"),
                                     QStringLiteral("Content-Type: application/json"), QStringLiteral("--data-binary"),
                                     QString::fromStdString(body.dump()),
                                     QStringLiteral("http://127.0.0.1:%1/__control/%2").arg(_port).arg(verb)});
  // An answer that is not JSON, an empty one included, throws here.
  return Json::parse(answer.begin(), answer.end());
}

QByteArray runCurl(const QStringList& arguments, int timeoutMs) { return runCurls({arguments}, timeoutMs).front(); }

std::vector<QByteArray> runCurls(const std::vector<QStringList>& argumentLists, int timeoutMs) {
  // QProcess can be neither copied nor moved, hence the pointers.
  std::vector<std::unique_ptr<QProcess>> curls;
  for (const QStringList& arguments : argumentLists) {
    curls.push_back(std::make_unique<QProcess>());
    curls.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    curls.back()->start(QStringLiteral("curl"), arguments);
  }
  std::vector<QByteArray> outputs;
  // Waiting begins once all have started and follows the list's order, whichever ends first. The
  // timeout counts anew for each wait, so several slow transfers can together take longer than
  // timeoutMs.
  for (std::size_t i = 0; i < curls.size(); ++i) {
    QProcess& curl = *curls[i];
    if (!curl.waitForFinished(timeoutMs) || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0) {
      // One failure ends the whole batch and drops the outputs already gathered.
      for (auto& other : curls) other->kill();
      throw std::runtime_error("curl failed: " + argumentLists[i].join(QLatin1Char(' ')).left(300).toStdString());
    }
    outputs.push_back(curl.readAllStandardOutput());
  }
  return outputs;
}

}  // namespace bw::bench
