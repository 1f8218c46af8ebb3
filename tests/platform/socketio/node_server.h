#pragma once
// The Node Socket.IO peer (tests/socketio_server/server.js) as a child process: started once,
// driven by JSON commands over its stdin, ended on stop() or destruction.

#include <chrono>
#include <map>
#include <stdexcept>

#include <QByteArray>
#include <QProcess>
#include <QUrl>
#include <nlohmann/json.hpp>

namespace bw::socketio::test {

using Json = nlohmann::ordered_json;

class NodeServer {
 public:
  NodeServer() = default;
  ~NodeServer() { stop(); }
  NodeServer(const NodeServer&) = delete;
  NodeServer& operator=(const NodeServer&) = delete;

  // Starts the server; throws std::runtime_error when it does not come up.
  void start();
  void stop();

  int port() const { return port_; }
  qint64 processId() const { return process_.processId(); }
  QUrl url() const;
  QUrl urlOnPort(int port) const;

  // Runs one command (e.g. {"cmd": "set", "refuse": "..."}) and gives its result; the event loop
  // runs meanwhile. Throws std::runtime_error on a failed command or no answer in `timeout`.
  Json call(Json command, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // The folder of server.js and its node_modules.
  static QString directory();

 private:
  void readLines();

  QProcess process_;
  int port_ = 0;
  int nextId_ = 1;
  QByteArray pending_;
  std::map<int, Json> replies_;
};

// Runs the event loop until `condition` holds or `timeout` passes; returns the condition.
bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace bw::socketio::test
