#pragma once
// The service double (tests/service) as a node process of this program, and the control calls
// it is driven by. Plain, without GoogleTest, so benchmarks start it too; test programs use
// tests/support/service_double.h, whose environment starts and ends it around the tests.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <nlohmann/json.hpp>

class QNetworkAccessManager;

namespace bw::test {

class ServiceDouble {
 public:
  using Json = nlohmann::ordered_json;

  static ServiceDouble& instance();

  // Starts node and waits for its "listening <port>" line; throws std::runtime_error when it
  // does not come within a few seconds (node missing, npm ci not run in tests/service).
  void start();
  // SIGTERM, then a kill when it has not ended within a second.
  void stop();
  // Options for main.js given at the next start, such as {"--demo", <state file>}.
  void setExtraArguments(QStringList arguments) { _extraArguments = std::move(arguments); }

  int port() const { return _port; }
  QUrl apiHost() const;    // http://127.0.0.1:<port>
  QUrl mediaHost() const;  // the same origin under the double's media prefix

  // What a failed control call or a wrong count of requests reports: by default it throws
  // std::runtime_error; the test environment makes it a failure of the running test.
  using FailureReport = std::function<void(const std::string&)>;
  static void setFailureReport(FailureReport report);

  // POST /__control/<verb> with `body`; gives the decoded reply. A failed call is reported (above)
  // and gives an empty object.
  Json control(const QString& verb, const Json& body = Json::object());
  void reset() { control(QStringLiteral("reset")); }
  void seed(const Json& world) { control(QStringLiteral("seed"), world); }
  // Queues replies or faults for "METHOD /path" (see tests/service/src/faults.js).
  void script(const QString& route, const Json& replies);
  void scriptOne(const QString& route, const Json& reply) { script(route, Json::array({reply})); }
  // Every request recorded since the last reset (or clear), oldest first.
  Json requests(bool clear = false);
  // The only request recorded since the last reset; reported when there is not exactly one.
  Json onlyRequest();
  // The recorded requests of "METHOD path", oldest first.
  Json requestsTo(const std::string& method, const std::string& path);
  // What a scripted device decrypted since the last look, in order: each plaintext, or
  // "error: <why>" for what it could not read.
  std::vector<std::string> deviceInbox(const std::string& userId, const std::string& deviceId = "phone");
  Json world() { return control(QStringLiteral("world")); }

 private:
  std::unique_ptr<QProcess> _process;
  QStringList _extraArguments;
  std::unique_ptr<QNetworkAccessManager> _network;
  int _port = 0;
};

}  // namespace bw::test
