/*
 * Runs one node process and drives it with JSON posts over the loopback address. start() launches
 * it with port 0, reads the real port from its output and only then creates the network manager,
 * which control() takes as the sign that the double is running. The calls for scripts, requests
 * and inboxes build a body, go through control() and reshape its reply. Waiting for a reply pumps
 * the event loop, so the test's own timers and sockets keep running meanwhile.
 */
#include "tests/support/service_double_core.h"

#include <stdexcept>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>

#include "tests/support/qt_test.h"

namespace bw::test {

namespace {

// A function-local static is built on first use, so the report can be replaced from a static
// initialiser in another source file, where the test environment is usually created.
ServiceDouble::FailureReport& failureReport() {
  static ServiceDouble::FailureReport report = [](const std::string& what) { throw std::runtime_error(what); };
  return report;
}

}  // namespace

void ServiceDouble::setFailureReport(FailureReport report) { failureReport() = std::move(report); }

ServiceDouble& ServiceDouble::instance() {
  static ServiceDouble double_;
  return double_;
}

void ServiceDouble::start() {
  if (_process) return;
  const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
  if (node.isEmpty()) throw std::runtime_error("node is not installed");
  const QString root = QStringLiteral(BW_SERVICE_DOUBLE_DIR);
  if (!QFileInfo::exists(root + QStringLiteral("/node_modules"))) {
    throw std::runtime_error("the service double's packages are missing: run npm ci in tests/service");
  }
  _process = std::make_unique<QProcess>();
  _process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  _process->setWorkingDirectory(root);
  // --exit-with-stdin: node ends when this program dies, even without a TearDown.
  _process->start(node, QStringList{root + QStringLiteral("/src/main.js"), QStringLiteral("--port"), QStringLiteral("0"),
                                     QStringLiteral("--exit-with-stdin")} + _extraArguments);
  if (!_process->waitForStarted(30000)) throw std::runtime_error("the service double did not start");
  QByteArray out;
  QElapsedTimer elapsed;
  elapsed.start();
  // The line may arrive in pieces, so output is gathered until a newline, 30 seconds or the end of
  // the process.
  while (!out.contains('\n') && elapsed.elapsed() < 30000) {
    _process->waitForReadyRead(200);
    out += _process->readAllStandardOutput();
    if (_process->state() != QProcess::Running) break;
  }
  // Without a newline indexOf() gives -1 and left() an empty array, so a half-written port number
  // is refused rather than used.
  const QByteArray line = out.left(out.indexOf('\n')).trimmed();
  if (!line.startsWith("listening ")) {
    stop();
    throw std::runtime_error("the service double did not report its port");
  }
  // Skips the ten characters of "listening ": "listening 4123" leaves 4123.
  _port = line.mid(10).toInt();
  _network = std::make_unique<QNetworkAccessManager>();
}

// Also called by start() when no port line came; the network manager is still null then. Clearing
// `_process` is what lets a later start() launch node again.
void ServiceDouble::stop() {
  if (!_process) return;
  _network.reset();
  if (_process->state() != QProcess::NotRunning) {
    _process->terminate();
    if (!_process->waitForFinished(1000)) {
      _process->kill();
      _process->waitForFinished(1000);
    }
  }
  _process.reset();
  _port = 0;
}

QUrl ServiceDouble::apiHost() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_port)); }

QUrl ServiceDouble::mediaHost() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/media-host").arg(_port)); }

ServiceDouble::Json ServiceDouble::control(const QString& verb, const Json& body) {
  if (!_network) throw std::runtime_error("the service double is not running");
  QNetworkRequest request(QUrl(apiHost().toString() + QStringLiteral("/__control/") + verb));
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  request.setTransferTimeout(30000);
  std::unique_ptr<QNetworkReply> reply(_network->post(request, QByteArray::fromStdString(body.dump())));
  if (!waitUntil([&] { return reply->isFinished(); }, 30s)) throw std::runtime_error("control call timed out");
  // A refused connection has no status code, so toInt() gives 0 and it is reported like a bad
  // status. A double that is not running, or a wait that runs out, throws instead, whatever report
  // is set.
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const QByteArray data = reply->readAll();
  if (status != 200) {
    failureReport()("control " + verb.toStdString() + " failed: " + std::to_string(status) + " " + data.toStdString());
    return Json::object();
  }
  return Json::parse(data.begin(), data.end());
}

void ServiceDouble::script(const QString& route, const Json& replies) {
  Json body = Json::object();
  body["route"] = route.toStdString();
  body["replies"] = replies;
  control(QStringLiteral("script"), body);
}

ServiceDouble::Json ServiceDouble::requests(bool clear) {
  Json body = Json::object();
  body["clear"] = clear;
  // After a reported failure the reply is an empty object, and looking up the key yields null.
  // Null has size 0 and loops zero times, so requestsTo() gives an empty array and onlyRequest()
  // reports a count of 0.
  return control(QStringLiteral("requests"), body)["requests"];
}

ServiceDouble::Json ServiceDouble::onlyRequest() {
  Json all = requests();
  if (all.size() != 1) {
    failureReport()("expected exactly one request, got " + std::to_string(all.size()) + ": " + all.dump());
    return Json::object();
  }
  return all[0];
}

ServiceDouble::Json ServiceDouble::requestsTo(const std::string& method, const std::string& path) {
  Json out = Json::array();
  for (const Json& r : requests()) {
    if (r["method"] == method && r["path"] == path) out.push_back(r);
  }
  return out;
}

std::vector<std::string> ServiceDouble::deviceInbox(const std::string& userId, const std::string& deviceId) {
  const Json reply =
      control(QStringLiteral("deviceInbox"), {{"userId", userId}, {"deviceId", deviceId}, {"clear", true}});
  std::vector<std::string> out;
  for (const Json& m : reply["messages"]) {
    // A message without plaintext becomes "error: " and its reason, or "error: ?" when it gives
    // none.
    out.push_back(m.contains("plaintext") ? m["plaintext"].get<std::string>()
                                          : "error: " + m.value("error", std::string("?")));
  }
  return out;
}

}  // namespace bw::test
