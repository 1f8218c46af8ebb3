/*
 * Runs a local turnserver process for tests and offers a UDP forwarder whose traffic can be
 * delayed or cut. The relay writes its own configuration, starts the server and returns from its
 * constructor once the server answers; a failure on the way throws. The forwarder passes datagrams
 * between clients and one local target port, and both directions go through the same send step, so
 * delay and cut apply to both.
 */
#include "tests/services/calls/turn_relay.h"

#include <signal.h>

#include <stdexcept>

#include <QFile>
#include <QTcpServer>
#include <QTimer>

#include "tests/support/qt_test.h"

namespace bw::test {
namespace {

// A port free for UDP and for TCP: coturn listens on both and keeps retrying a taken one.
int freePort() {
  // The system picks a UDP port and TCP is then tried on the same number; a clash leads to another
  // pick. Both sockets close on return, which leaves the port for the server to bind.
  for (int attempt = 0; attempt < 20; ++attempt) {
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    QTcpServer tcp;
    if (tcp.listen(QHostAddress::LocalHost, probe.localPort())) return probe.localPort();
  }
  throw std::runtime_error("no free port for turnserver");
}

}  // namespace

TurnRelay::TurnRelay() {
  // The port also selects the block of 100 relay ports below: 51234 % 200 is 34, which gives 43400
  // to 43499. The highest block ends at 59999.
  _port = freePort();
  // A relay range of its own per relay, so parallel test programs do not collide.
  const int base = 40000 + (_port % 200) * 100;
  const QString config = _dir.path() + QStringLiteral("/turnserver.conf");
  QFile file(config);
  if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("turn config");
  file.write(QStringLiteral(
                 "listening-ip=127.0.0.1\nrelay-ip=127.0.0.1\nlistening-port=%1\nmin-port=%2\nmax-port=%3\n"
                 "lt-cred-mech\nuser=%4:%5\nrealm=brindlewik.test\nallow-loopback-peers\nno-cli\nno-tls\nno-dtls\n"
                 "no-tcp-relay\nfingerprint\nno-software-attribute\nsimple-log\nlog-file=stdout\npidfile=%6/turn.pid\n"
                 "userdb=%6/turn.db\n")
                 .arg(_port)
                 .arg(base)
                 .arg(base + 99)
                 .arg(QLatin1String(kUser), QLatin1String(kSecret), _dir.path())
                 .toUtf8());
  // Closing flushes the text to disk before the server reads it.
  file.close();
  _process.setProcessChannelMode(QProcess::MergedChannels);
  _process.start(QStringLiteral("turnserver"), {QStringLiteral("-c"), config});
  if (!_process.waitForStarted(5000)) throw std::runtime_error("turnserver did not start");
  // Ready once it answers a STUN binding request on its port.
  QUdpSocket probe;
  probe.bind(QHostAddress::LocalHost, 0);
  const QByteArray binding = QByteArray::fromHex("000100002112a442") + QByteArray(12, '\x07');
  QByteArray log;
  const bool ready = waitUntil([&] {
    log += _process.readAll();
    // A server that has exited ends the wait early; the check after the loop tells this apart from
    // an answer.
    if (_process.state() != QProcess::Running) return true;
    if (probe.hasPendingDatagrams()) return true;
    // Sent again on each round, because a datagram that arrives before the server listens is lost.
    probe.writeDatagram(binding, QHostAddress::LocalHost, static_cast<quint16>(_port));
    return false;
  }, 10s);
  if (!ready || _process.state() != QProcess::Running) throw std::runtime_error("turnserver: " + log.toStdString());
}

TurnRelay::~TurnRelay() {
  if (_process.state() == QProcess::Running) {
    ::kill(static_cast<pid_t>(_process.processId()), SIGTERM);
    // The server gets two seconds to end by itself before it is killed.
    if (!_process.waitForFinished(2000)) _process.kill();
    _process.waitForFinished(2000);
  }
}

nlohmann::ordered_json TurnRelay::credentials(qint64 expiresAt) const {
  return {{"urls", {"turn:127.0.0.1:" + std::to_string(_port) + "?transport=udp"}},
          {"username", kUser},
          {"credential", kSecret},
          {"expiresAt", expiresAt}};
}

UdpPath::UdpPath(int targetPort) : _target(targetPort) {
  _listen.bind(QHostAddress::LocalHost, 0);
  connect(&_listen, &QUdpSocket::readyRead, this, &UdpPath::fromClient);
}

void UdpPath::send(QUdpSocket* socket, QByteArray data, QHostAddress to, quint16 port) {
  if (_cut) return;
  if (_delayMs <= 0) {
    socket->writeDatagram(data, to, port);
    return;
  }
  // The socket is the timer's context, so a datagram still waiting is dropped if its socket is
  // destroyed. The cut is checked again when the delay ends, so datagrams already under way are
  // lost too. A delay of 50 ms adds 100 ms to a round trip.
  QTimer::singleShot(_delayMs, socket, [this, socket, data, to, port] {
    if (!_cut) socket->writeDatagram(data, to, port);
  });
}

void UdpPath::fromClient() {
  // Drains the socket, as several datagrams may be waiting behind one signal.
  while (_listen.hasPendingDatagrams()) {
    QHostAddress from;
    quint16 fromPort = 0;
    QByteArray data(static_cast<int>(_listen.pendingDatagramSize()), Qt::Uninitialized);
    _listen.readDatagram(data.data(), data.size(), &from, &fromPort);
    // Each client address and port gets its own upstream socket, so the target sees separate
    // clients and a reply finds its way back by the socket it arrives on.
    auto& up = _upstream[{from.toString(), fromPort}];
    if (!up) {
      up = std::make_unique<QUdpSocket>();
      up->bind(QHostAddress::LocalHost, 0);
      QUdpSocket* socket = up.get();
      connect(socket, &QUdpSocket::readyRead, this, [this, socket, from, fromPort] {
        while (socket->hasPendingDatagrams()) {
          QByteArray reply(static_cast<int>(socket->pendingDatagramSize()), Qt::Uninitialized);
          socket->readDatagram(reply.data(), reply.size());
          // Sent from the listening socket, so the client sees the reply come from the address it
          // wrote to.
          send(&_listen, reply, from, fromPort);
        }
      });
    }
    send(up.get(), data, QHostAddress::LocalHost, static_cast<quint16>(_target));
  }
}

}  // namespace bw::test
