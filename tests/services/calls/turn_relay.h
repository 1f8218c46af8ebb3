#pragma once
// A TURN relay for call tests: Debian's coturn on 127.0.0.1 with a configuration of our own
// (one static user, loopback peers allowed, a small relay port range), ended by its pid. In
// front of it an optional UDP proxy lets a test slow or cut one client's path to the relay.

#include <map>
#include <memory>

#include <QHostAddress>
#include <QProcess>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <nlohmann/json.hpp>

namespace bw::test {

class TurnRelay {
 public:
  // Throws std::runtime_error when coturn does not start.
  TurnRelay();
  ~TurnRelay();

  int port() const { return _port; }
  // The reply of GET /calls/turn for this relay.
  nlohmann::ordered_json credentials(qint64 expiresAt) const;
  static constexpr const char* kUser = "call-test";
  static constexpr const char* kSecret = "call-test-secret";

 private:
  QTemporaryDir _dir;
  QProcess _process;
  int _port = 0;
};

// Forwards UDP between clients and the relay, each client through a socket of its own, with a
// delay or not at all.
class UdpPath : public QObject {
  Q_OBJECT
 public:
  explicit UdpPath(int targetPort);
  int port() const { return _listen.localPort(); }
  void setDelay(int ms) { _delayMs = ms; }
  void setCut(bool cut) { _cut = cut; }

 private:
  void fromClient();
  void send(QUdpSocket* socket, QByteArray data, QHostAddress to, quint16 port);

  int _target;
  QUdpSocket _listen;
  std::map<std::pair<QString, quint16>, std::unique_ptr<QUdpSocket>> _upstream;  // client -> socket to the relay
  int _delayMs = 0;
  bool _cut = false;
};

}  // namespace bw::test
