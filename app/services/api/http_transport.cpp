/*
 * Turns a network reply into an awaited status and body. awaitReply owns the reply, arms the
 * optional timer, waits through replyFinished and then sorts the outcome into a timeout, a network
 * error or an HTTP reply. The wait is a race between the reply's `finished` and `destroyed`
 * signals, and the first one resumes the coroutine.
 */
#include "app/services/api/http_transport.h"

#include <coroutine>
#include <memory>
#include <utility>

#include <QCoreApplication>
#include <QNetworkAccessManager>

#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <qcoro/qcoronetworkreply.h>

#include "app/services/api/network_errors.h"

namespace bw {
namespace {

// Deletion waits for the event loop because the coroutine may be running inside the reply's own
// `finished` signal.
struct DeleteLater {
  void operator()(QObject* object) const {
    if (object) object->deleteLater();
  }
};

// Errors that Qt derives from an HTTP status: the reply itself is complete and is decoded.
bool isStatusError(QNetworkReply::NetworkError error) {
  // These are Qt's error numbers, not HTTP statuses: 203 stands for HTTP 404, 302 for HTTP 400 and
  // 401 for HTTP 500.
  const int code = static_cast<int>(error);
  return error == QNetworkReply::NoError || (code >= 201 && code <= 299) || code == 302 || (code >= 401 && code <= 499);
}

// Resumes on `finished`, or from the event loop when the reply is destroyed first.
struct FinishedAwaiter {
  QNetworkReply* reply;
  std::shared_ptr<bool> gone = std::make_shared<bool>(false);

  // A finished reply does not emit `finished` again, so suspending on it would wait for nothing.
  bool await_ready() const noexcept { return reply->isFinished(); }
  void await_suspend(std::coroutine_handle<> handle) {
    // Shared by both handlers so that whichever runs first can disconnect the other; `once` keeps
    // the handle from being resumed twice.
    auto connections = std::make_shared<std::pair<QMetaObject::Connection, QMetaObject::Connection>>();
    auto once = std::make_shared<bool>(false);
    connections->first = QObject::connect(reply, &QNetworkReply::finished, [handle, connections, once] {
      if (std::exchange(*once, true)) return;
      QObject::disconnect(connections->second);
      QObject::disconnect(connections->first);
      handle.resume();
    });
    connections->second = QObject::connect(reply, &QObject::destroyed, [handle, connections, once, gone = gone] {
      if (std::exchange(*once, true)) return;
      *gone = true;
      QObject::disconnect(connections->first);
      QObject::disconnect(connections->second);
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    });
  }
  bool await_resume() const noexcept { return !*gone; }
};

}  // namespace

QCoro::Task<bool> replyFinished(QNetworkReply* reply) {
  FinishedAwaiter awaiter{reply};
  const bool finished = co_await awaiter;
  co_return finished;
}

void abortReplies(QNetworkAccessManager* network) {
  if (!network) return;
  // abort() emits `finished` at once, so waiting coroutines resume inside this loop; awaitReply's
  // deferred deletion keeps its replies in the list valid meanwhile.
  for (QNetworkReply* reply : network->findChildren<QNetworkReply*>())
    if (!reply->isFinished()) reply->abort();
}

QCoro::Task<HttpReply> awaitReply(QNetworkReply* raw, std::optional<std::chrono::milliseconds> limit) {
  std::unique_ptr<QNetworkReply, DeleteLater> reply(raw);
  auto timedOut = std::make_shared<bool>(false);
  std::unique_ptr<QTimer> timer;
  if (limit) {
    timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    // With the reply as context, the handler goes away with it. The flag is set before abort(),
    // which can resume the coroutine before returning.
    QObject::connect(timer.get(), &QTimer::timeout, raw, [raw, timedOut] {
      *timedOut = true;
      raw->abort();
    });
    timer->start(*limit);
  }
  if (!reply->isFinished()) {
    auto finishing = replyFinished(raw);
    if (!co_await std::move(finishing)) {
      (void)reply.release();  // already gone
      throw NetworkError(QStringLiteral("the request was abandoned"));
    }
  }
  timer.reset();

  const auto error = reply->error();
  // Checked before the status, since a reply aborted midway may already have one. An abort through
  // abortReplies also ends here, as TimeoutError.
  if (*timedOut || error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
    throw TimeoutError();
  }
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // A connection lost during the body can leave a valid status, so the error is checked too.
  if (!status.isValid() || !isStatusError(error)) throw NetworkError(networkErrorText(*reply));
  co_return HttpReply{status.toInt(), reply->readAll()};
}

}  // namespace bw
