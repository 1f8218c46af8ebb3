#pragma once
// Sending one request through a QNetworkAccessManager and awaiting its whole reply. Shared by the
// REST client and the GIF search; it touches nothing but the reply, so its callers may be gone
// when it resumes.

#include <chrono>
#include <optional>

#include <QByteArray>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;
class QNetworkReply;

namespace bw {

struct HttpReply {
  int status = 0;
  QByteArray body;
};

// Awaits `reply` (taking ownership) and gives its status and whole body. A reply without an HTTP
// status, or one cut off by the network, throws NetworkError; one ended by its transfer time-out,
// or not finished within `limit` when given, throws TimeoutError.
// A reply destroyed before it finished (its manager deleted under it) throws NetworkError from the
// event loop, so the awaiting chain always ends.
QCoro::Task<HttpReply> awaitReply(QNetworkReply* reply, std::optional<std::chrono::milliseconds> limit = std::nullopt);

// Waits for `reply` to finish. False when it was destroyed first; the reply must not be touched
// then. Resumes from the event loop in that case, never inside the destruction.
QCoro::Task<bool> replyFinished(QNetworkReply* reply);

// Aborts every request still running on `network`, so that each awaiting coroutine resumes with
// its error while the manager is whole. Owners call it before deleting their manager.
void abortReplies(QNetworkAccessManager* network);

}  // namespace bw
