/*
 * Serves canned pages from a table that the test fills, either directly or through html and
 * redirect. The socket handlers collect incoming bytes until a request head is complete, record
 * it, look up its path, then answer and close the connection. Everything runs on the event loop of
 * the thread that made the server, so that loop must keep running while a client waits.
 */
#pragma once
// A tiny HTTP/1.1 server on loopback for tests of code that fetches web pages: each path answers
// with the status, headers and body set for it (404 otherwise), or never answers. Every request's
// head is kept.
#include <map>
#include <vector>

#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace bw::test {

class PageServer {
 public:
  struct Answer {
    int status = 200;
    QList<QByteArray> headers;  // "Name: value"
    QByteArray body;
    bool silent = false;  // accept and never answer
  };

  PageServer() {
    // No port is given, so the system picks a free one, and url() reads it back.
    _server.listen(QHostAddress::LocalHost);
    QObject::connect(&_server, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = _server.nextPendingConnection()) {
        // The buffer lives as long as its socket and is deleted by the destroyed handler.
        auto* buffer = new QByteArray();
        QObject::connect(socket, &QObject::destroyed, [buffer] { delete buffer; });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
          *buffer += socket->readAll();
          const qsizetype end = buffer->indexOf("\r\n\r\n");
          // A head may arrive in pieces; what came so far waits in the buffer.
          if (end < 0) return;
          const QByteArray head = buffer->left(end);
          buffer->remove(0, end + 4);
          requests.push_back(head);
          // "GET /a?x=1 HTTP/1.1" gives /a?x=1, so a query is part of the key.
          const QByteArray path = head.split(' ').value(1);
          const auto it = answers.find(path);
          if (it != answers.end() && it->second.silent) return;
          const Answer answer = it == answers.end() ? Answer{404, {"Content-Type: text/plain"}, "no such page"} : it->second;
          QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\n";
          for (const QByteArray& h : answer.headers) out += h + "\r\n";
          out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
          socket->write(out);
          socket->write(answer.body);
          // Closes only after the pending bytes are written.
          socket->disconnectFromHost();
        });
      }
    });
  }

  QString url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(_server.serverPort()).arg(path);
  }
  void html(const QByteArray& path, const QByteArray& body, QList<QByteArray> extraHeaders = {}) {
    extraHeaders.prepend("Content-Type: text/html; charset=utf-8");
    answers[path] = Answer{200, extraHeaders, body};
  }
  void redirect(const QByteArray& path, const QByteArray& location, int status = 302) {
    answers[path] = Answer{status, {"Location: " + location}, {}};
  }
  int requestsFor(const QByteArray& path) const {
    int n = 0;
    for (const QByteArray& head : requests) n += head.split(' ').value(1) == path;
    return n;
  }

  std::map<QByteArray, Answer> answers;
  std::vector<QByteArray> requests;

 private:
  QTcpServer _server;
};

}  // namespace bw::test
