#include "app/services/api/http_transport.h"

#include <memory>

#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <qcoro/qcoronetworkreply.h>

#include "app/services/api/network_errors.h"

namespace bw {
namespace {

struct DeleteLater {
  void operator()(QObject* object) const {
    if (object) object->deleteLater();
  }
};

// Errors that Qt derives from an HTTP status: the reply itself is complete and is decoded.
bool isStatusError(QNetworkReply::NetworkError error) {
  const int code = static_cast<int>(error);
  return error == QNetworkReply::NoError || (code >= 201 && code <= 299) || code == 302 || (code >= 401 && code <= 499);
}

}  // namespace

QCoro::Task<HttpReply> awaitReply(QNetworkReply* raw, std::optional<std::chrono::milliseconds> limit) {
  std::unique_ptr<QNetworkReply, DeleteLater> reply(raw);
  auto timedOut = std::make_shared<bool>(false);
  std::unique_ptr<QTimer> timer;
  if (limit) {
    timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, raw, [raw, timedOut] {
      *timedOut = true;
      raw->abort();
    });
    timer->start(*limit);
  }
  if (!reply->isFinished()) co_await reply.get();
  timer.reset();

  const auto error = reply->error();
  if (*timedOut || error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
    throw TimeoutError();
  }
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid() || !isStatusError(error)) throw NetworkError(networkErrorText(*reply));
  co_return HttpReply{status.toInt(), reply->readAll()};
}

}  // namespace bw
