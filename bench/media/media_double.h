#pragma once
// The service double (tests/service) for the media benchmarks: one node process on loopback,
// ended with the object, and its control calls. Blocking, so it can be driven between the
// timed parts without an event loop.

#include <vector>

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QUrl>
#include <nlohmann/json.hpp>

namespace bw::bench {

class MediaDouble {
 public:
  using Json = nlohmann::ordered_json;

  // Throws std::runtime_error when node or the double's packages are missing or it does not start.
  MediaDouble();
  ~MediaDouble();
  MediaDouble(const MediaDouble&) = delete;
  MediaDouble& operator=(const MediaDouble&) = delete;

  int port() const { return _port; }
  QUrl mediaHost() const;
  // POST /__control/<verb> (through curl, so no event loop is needed). Throws on a failed call.
  Json control(const QString& verb, const Json& body = Json::object());

  static constexpr const char* kToken = "test-token";

 private:
  QProcess _process;
  int _port = 0;
};

// A plain HTTP sink (sink.js beside this file) that drops every body: what curl reaches on this
// machine when nothing records or keeps the bytes.
class NodeSink {
 public:
  NodeSink();
  ~NodeSink();
  NodeSink(const NodeSink&) = delete;
  NodeSink& operator=(const NodeSink&) = delete;

  QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(_port); }

 private:
  QProcess _process;
  int _port = 0;
};

// Runs curl with `arguments`; gives its standard output. Throws when curl fails.
QByteArray runCurl(const QStringList& arguments, int timeoutMs = 120000);
// Runs one curl per list of arguments, all at once; gives their standard outputs in the same
// order. Throws when one fails.
std::vector<QByteArray> runCurls(const std::vector<QStringList>& argumentLists, int timeoutMs = 120000);

}  // namespace bw::bench
