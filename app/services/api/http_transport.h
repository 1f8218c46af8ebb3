#pragma once
// Sending one request through a QNetworkAccessManager and awaiting its whole reply. Shared by the
// REST client and the GIF search; it touches nothing but the reply, so its callers may be gone
// when it resumes.

#include <chrono>
#include <optional>

#include <QByteArray>
#include <qcoro/qcorotask.h>

class QNetworkReply;

namespace bw {

struct HttpReply {
  int status = 0;
  QByteArray body;
};

// Awaits `reply` (taking ownership) and gives its status and whole body. A reply without an HTTP
// status, or one cut off by the network, throws NetworkError; one ended by its transfer time-out,
// or not finished within `limit` when given, throws TimeoutError.
QCoro::Task<HttpReply> awaitReply(QNetworkReply* reply, std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace bw
