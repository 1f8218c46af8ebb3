#include "platform/single_instance/single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace bw {

namespace {
const QByteArray kShow = QByteArrayLiteral("show\n");
}

SingleInstance::SingleInstance(QString folder, QObject* parent) : QObject(parent), _folder(std::move(folder)) {
  if (_folder.isEmpty()) {
    _folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (_folder.isEmpty()) _folder = QDir::tempPath();
  }
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::claim() {
#if defined(_WIN32)
  return true;
#else
  QDir().mkpath(_folder);
  _lock = std::make_unique<QLockFile>(_folder + QStringLiteral("/brindlewik.lock"));
  // A lock left by a crashed instance is taken over: QLockFile checks the recorded process.
  _lock->setStaleLockTime(0);
  if (!_lock->tryLock(0)) {
    _lock.reset();
    askRunningInstance();
    return false;
  }
  const QString socket = _folder + QStringLiteral("/brindlewik.sock");
  QLocalServer::removeServer(socket);  // ours to remove: we hold the lock
  _server = new QLocalServer(this);
  _server->setSocketOptions(QLocalServer::UserAccessOption);
  connect(_server, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* peer = _server->nextPendingConnection()) {
      connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
        if (peer->readAll().contains('\n')) emit activationRequested();
        peer->disconnectFromServer();
      });
    }
  });
  _server->listen(socket);
  return true;
#endif
}

bool SingleInstance::askRunningInstance() const {
  // The first instance may hold the lock a moment before it listens: a few short tries.
  for (int attempt = 0; attempt < 10; ++attempt) {
    QLocalSocket socket;
    socket.connectToServer(_folder + QStringLiteral("/brindlewik.sock"));
    if (socket.waitForConnected(300)) {
      socket.write(kShow);
      const bool sent = socket.waitForBytesWritten(1000);
      socket.disconnectFromServer();
      return sent;
    }
    QThread::msleep(100);
  }
  return false;
}

}  // namespace bw
