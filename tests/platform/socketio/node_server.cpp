#include "tests/platform/socketio/node_server.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QStandardPaths>
#include <QTimer>

namespace bw::socketio::test {

QString NodeServer::directory() { return QStringLiteral(BW_SOCKETIO_SERVER_DIR); }

bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() >= timeout.count()) return false;
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

void NodeServer::start() {
  const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
  if (node.isEmpty()) throw std::runtime_error("node is not on PATH");
  process_.setWorkingDirectory(directory());
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start(node, {QStringLiteral("server.js")});
  if (!process_.waitForStarted(10000)) throw std::runtime_error("the Node test server did not start");
  QElapsedTimer clock;
  clock.start();
  while (port_ == 0) {
    if (!process_.canReadLine() && !process_.waitForReadyRead(200) && clock.elapsed() > 15000)
      throw std::runtime_error("the Node test server did not listen (run npm ci in tests/socketio_server)");
    while (process_.canReadLine()) {
      const QByteArray line = process_.readLine().trimmed();
      if (line.startsWith("listening ")) port_ = line.mid(10).toInt();
    }
    if (process_.state() == QProcess::NotRunning)
      throw std::runtime_error("the Node test server ended (run npm ci in tests/socketio_server)");
  }
  QObject::connect(&process_, &QProcess::readyReadStandardOutput, &process_, [this] { readLines(); });
}

void NodeServer::stop() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.closeWriteChannel();
  process_.terminate();
  if (!process_.waitForFinished(3000)) {
    process_.kill();
    process_.waitForFinished(3000);
  }
}

QUrl NodeServer::url() const { return urlOnPort(port_); }

QUrl NodeServer::urlOnPort(int port) const {
  QUrl url(QStringLiteral("http://127.0.0.1"));
  url.setPort(port);
  return url;
}

void NodeServer::readLines() {
  pending_ += process_.readAllStandardOutput();
  qsizetype newline;
  while ((newline = pending_.indexOf('\n')) >= 0) {
    const QByteArray line = pending_.left(newline);
    pending_.remove(0, newline + 1);
    Json reply = Json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
    if (!reply.is_object() || !reply["id"].is_number_integer()) continue;
    const int id = reply["id"].get<int>();
    replies_[id] = std::move(reply);
  }
}

Json NodeServer::call(Json command, std::chrono::milliseconds timeout) {
  const int id = nextId_++;
  command["id"] = id;
  process_.write(QByteArray::fromStdString(command.dump() + "\n"));
  if (!spinUntil([&] { return replies_.count(id) > 0; }, timeout))
    throw std::runtime_error("no answer from the Node test server to " + command.value("cmd", std::string()));
  Json reply = std::move(replies_[id]);
  replies_.erase(id);
  if (!reply.value("ok", false)) throw std::runtime_error("test server: " + reply.value("error", std::string("?")));
  return reply["result"];
}

}  // namespace bw::socketio::test
