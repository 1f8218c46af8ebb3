/*
 * Uploads a blob in parts through a session on the media host. The entry point opens the session,
 * then a job sends the parts over several lanes and finally asks the host to complete it; a 404 on
 * the way travels up as an exception and leads to one fresh session, in which the parts are sent
 * anew. Workers take the next index in turn, and each part is retried by a loop around single PUT
 * requests. After the last index is taken, a timer starts extra lanes for slow parts. Open lanes
 * are listed in the shared cancel object, so that a cancel can abort their requests.
 */
#include "app/services/media/parted_upload.h"

#include "app/utils/await_all.h"

#include <algorithm>
#include <exception>
#include <vector>

#include <QElapsedTimer>
#include <nlohmann/json.hpp>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotimer.h>

#include "app/services/api/http_url.h"
#include "app/services/api/network_errors.h"
#include "app/services/media/upload_body.h"

namespace bw {

namespace {

// The session is gone on the host (404): the upload starts a new one once.
struct SessionLost {
  // Becomes the reason of the final failure when the second session is lost too.
  QString reason;
};

constexpr int kMaxLanes = 6;
constexpr int kMaxAttempts = 15;

QNetworkRequest requestTo(const QUrl& url, const QByteArray& auth) {
  QNetworkRequest request(url);
  request.setRawHeader("Authorization", auth);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  return request;
}

struct Reply {
  int status = 0;  // 0: no HTTP status (network failure)
  QByteArray body;
};

// Waits for the reply and takes its status and body. The client must outlive the wait; it holds
// the reply in `current` meanwhile so that close() can abort it.
QCoro::Task<Reply> send(TransferClient& client, QNetworkReply* reply) {
  client.current = reply;
  if (!reply->isFinished()) co_await reply;
  Reply out;
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // An aborted request gives status 0 even when its headers had already come, so callers treat it
  // like a network failure.
  if (status.isValid() && reply->error() != QNetworkReply::OperationCanceledError) out.status = status.toInt();
  if (reply->isOpen()) out.body = reply->readAll();
  if (client.current == reply) client.current = nullptr;
  reply->deleteLater();
  co_return out;
}

class Job {
 public:
  Job(QUrl host, QByteArray auth, QString uploadId, QByteArray blob, PartedUpload::Progress onProgress,
      std::shared_ptr<PartedUploadCancel> cancel, TransferTiming timing)
      : _host(std::move(host)), _auth(std::move(auth)), _uploadId(std::move(uploadId)), _blob(std::move(blob)),
        _onProgress(std::move(onProgress)), _cancel(std::move(cancel)), _timing(timing), _hedging(timing) {
    _partCount = int((_blob.size() + kUploadPartSize - 1) / kUploadPartSize);
    _sent.assign(std::size_t(_partCount), 0);
  }

  QCoro::Task<void> run() {
    QTimer hedgeTick;
    QObject::connect(&hedgeTick, &QTimer::timeout, [this] { onHedgeTick(); });
    hedgeTick.start(_timing.hedgeTick);
    std::vector<QCoro::Task<void>> workers;
    for (int i = 0; i < std::min(kMaxLanes, _partCount); ++i) workers.push_back(worker());
    auto lanes = awaitAll(workers);
    const std::exception_ptr failure = (co_await std::move(lanes)).firstFailure;
    // No new hedge can join the list once the timer is stopped. One failed lane does not stop the
    // others, and its error is rethrown after both waits, as workers and hedges use this object.
    hedgeTick.stop();
    // Hedges that lost their race end quietly; their failures say nothing about the transfer.
    auto hedges = awaitAll(_hedges);
    co_await std::move(hedges);
    if (failure) std::rethrow_exception(failure);
  }

  // Asks the host to finish the session and returns the media URL. A 409 that names a valid part
  // has this part sent again before the next request; there are at most three requests, so at most
  // two such repeats. Meant to follow a run() that ended without an error.
  QCoro::Task<QString> complete() {
    for (int request = 0; request < 3; ++request) {
      if (_cancel->cancelled) throw PartedUploadCancelled();
      TransferClient client;
      // Listed only while the request runs: the client is a local and must leave the set before it
      // is destroyed.
      _cancel->clients.insert(&client);
      auto sending = send(client, client.network->post(requestTo(completeUrl(), _auth), QByteArray()));
      Reply reply = co_await std::move(sending);
      _cancel->clients.erase(&client);
      if (reply.status == 200) {
        // With exceptions turned off, broken JSON gives a discarded value that fails is_object().
        const auto json = nlohmann::json::parse(reply.body.toStdString(), nullptr, false);
        if (json.is_object() && json.contains("url") && json["url"].is_string())
          co_return QString::fromStdString(json["url"].get<std::string>());
        throw PartedUploadFailed(QStringLiteral("complete 200"));
      }
      if (reply.status == 404) throw SessionLost{QStringLiteral("complete 404")};
      if (reply.status == 409 && request < 2) {
        const auto json = nlohmann::json::parse(reply.body.toStdString(), nullptr, false);
        if (json.is_object() && json.contains("part") && json["part"].is_number_integer()) {
          const auto part = json["part"].get<long long>();
          if (part >= 0 && part < _partCount) {
            // Otherwise sendPart would see the part as done and return at once.
            _done.erase(int(part));
            TransferClient* lane = openLane();
            try {
              auto again = sendPart(*lane, int(part), false);
              co_await std::move(again);
            } catch (...) {
              closeLane(lane);
              throw;
            }
            closeLane(lane);
            continue;
          }
        }
      }
      if (_cancel->cancelled) throw PartedUploadCancelled();
      throw PartedUploadFailed(QStringLiteral("complete ") + QString::number(reply.status));
    }
    throw PartedUploadFailed(QStringLiteral("complete 409"));
  }

 private:
  QUrl partUrl(int part) const {
    return joinUrl(_host, QStringLiteral("/media/upload/") + pathSegment(_uploadId) + QStringLiteral("/") + QString::number(part));
  }
  QUrl completeUrl() const {
    return joinUrl(_host, QStringLiteral("/media/upload/") + pathSegment(_uploadId) + QStringLiteral("/complete"));
  }

  TransferClient* openLane() {
    _lanes.push_back(std::make_unique<TransferClient>());
    _cancel->clients.insert(_lanes.back().get());
    return _lanes.back().get();
  }
  void closeLane(TransferClient* lane) {
    // Taken out of the cancel set before the lane is destroyed, so that cancel() meets no dangling
    // pointer.
    _cancel->clients.erase(lane);
    lane->close();
    _lanePart.erase(lane);
    std::erase_if(_lanes, [lane](const auto& l) { return l.get() == lane; });
  }
  bool isDone(int part) const { return _done.count(part) != 0; }

  // The finishing lane has already left `_lanePart`, so only rivals on the same part are aborted.
  void markDone(int part) {
    _done.insert(part);
    for (auto& [lane, served] : _lanePart)
      if (served == part) lane->close();  // queued abort: nothing here changes the lanes
  }

  QCoro::Task<void> worker() {
    TransferClient* lane = openLane();
    try {
      for (;;) {
        if (_cancel->cancelled) throw PartedUploadCancelled();
        const int index = _next++;
        if (index >= _partCount) break;
        _started = std::max(_started, index + 1);
        auto sending = sendPart(*lane, index, false);
        co_await std::move(sending);
      }
    } catch (...) {
      closeLane(lane);
      throw;
    }
    closeLane(lane);
  }

  QCoro::Task<void> hedge(int part) {
    TransferClient* lane = openLane();
    try {
      auto sending = sendPart(*lane, part, true);
      co_await std::move(sending);
    } catch (...) {
    }
    closeLane(lane);
  }

  void onHedgeTick() {
    // Waits until the last part has been handed out; before that, free lanes have fresh parts to
    // take.
    if (_started < _partCount || _cancel->cancelled) return;
    for (int part : _hedging.due([this](int p) { return isDone(p); })) _hedges.push_back(hedge(part));
  }

  void report() {
    qint64 sum = 0;
    for (qint64 s : _sent) sum += s;
    // Stays at 0.99 at most while the completion request is still to come.
    const double fraction = std::min(0.99, double(sum) / double(_blob.size()));
    if (nextWholePercent(fraction, _lastPercent)) _onProgress(fraction);
  }

  // Sends one part until it is stored, another lane has stored it, or the attempts run out. A
  // hedge notes no start, so the part keeps the time of its first lane; whichever lane wins adds
  // its own duration, retries and waits included.
  QCoro::Task<void> sendPart(TransferClient& lane, int part, bool extra) {
    const qint64 began = _hedging.now();
    if (!extra) _hedging.noteStart(part, began);
    if (isDone(part)) co_return;
    _lanePart[&lane] = part;
    for (int n = 1;; ++n) {
      if (_cancel->cancelled) throw PartedUploadCancelled();
      if (isDone(part)) break;
      auto attempting = attempt(lane, part);
      const bool stored = co_await std::move(attempting);
      if (stored) {
        _lanePart.erase(&lane);
        if (!isDone(part)) {
          _hedging.noteStored(began);
          markDone(part);
        }
        co_return;
      }
      // A rival lane stored the part while this attempt ran.
      if (isDone(part)) co_return;
      lane.close();
      report();
      if (n >= kMaxAttempts) throw PartedUploadFailed(QStringLiteral("part ") + QString::number(part));
      auto wait = QCoro::sleepFor(_timing.backoffUnit * std::min(n, 3));
      co_await std::move(wait);
    }
    if (auto it = _lanePart.find(&lane); it != _lanePart.end() && it->second == part) _lanePart.erase(it);
  }

  // What an attempt's progress and watchdog share. The reply may report once more after the
  // attempt has ended, so progress reaches the job only while `live` is set.
  struct AttemptState {
    bool live = true;
    qint64 sent = 0;
    QElapsedTimer sinceProgress;
  };

  // One PUT of the whole part, with no resuming. True means stored and false means try again; a
  // lost session and a cancel are thrown.
  QCoro::Task<bool> attempt(TransferClient& lane, int part) {
    const qint64 offset = qint64(part) * kUploadPartSize;
    const qint64 length = std::min<qint64>(_blob.size() - offset, kUploadPartSize);
    auto state = std::make_shared<AttemptState>();
    state->sinceProgress.start();
    QNetworkRequest request = requestTo(partUrl(part), _auth);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    request.setHeader(QNetworkRequest::ContentLengthHeader, length);
    auto* body = new BlobSlice(_blob, offset, length);
    QNetworkReply* reply = lane.network->put(request, body);
    // The body must last as long as the reply reads from it, so the reply becomes its owner.
    body->setParent(reply);
    // Bytes written to the connection; Qt sends this at most every 100 ms, and always the last.
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [this, state, part](qint64 sent, qint64) {
      // Reports without new bytes do not restart the clock, so a stalled connection is noticed.
      if (!state->live || sent <= state->sent) return;
      state->sent = sent;
      state->sinceProgress.restart();
      // A retry starts from 0 again; the maximum keeps the total from falling. After a cut at 5
      // MiB, the next attempt moves it only beyond 5 MiB.
      _sent[std::size_t(part)] = std::max(_sent[std::size_t(part)], sent);
      report();
    });
    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, reply, [this, state, reply, length] {
      const auto limit = state->sent >= length ? _timing.uploadReply : _timing.uploadSilence;
      if (state->sinceProgress.elapsed() > limit.count()) abortSoon(reply);
    });
    watchdog.start(_timing.watchdogTick);
    auto sending = send(lane, reply);
    Reply out = co_await std::move(sending);
    watchdog.stop();
    state->live = false;
    if (out.status == 404) throw SessionLost{QStringLiteral("part ") + QString::number(part)};
    if (out.status == 200) {
      _sent[std::size_t(part)] = length;
      report();
      co_return true;
    }
    // Status 0 also comes from the watchdog's abort, so the flag tells a cancel apart from a
    // stall; without the flag the attempt is repeated.
    if (out.status == 0 && _cancel->cancelled) throw PartedUploadCancelled();
    co_return false;
  }

  QUrl _host;
  QByteArray _auth;
  QString _uploadId;
  QByteArray _blob;
  PartedUpload::Progress _onProgress;
  std::shared_ptr<PartedUploadCancel> _cancel;
  TransferTiming _timing;
  int _partCount = 0;
  // Highest byte count reached per part by its attempts; feeds progress only, while `_done`
  // decides what is stored.
  std::vector<qint64> _sent;
  std::set<int> _done;
  int _lastPercent = -1;
  PartHedging _hedging;
  std::vector<QCoro::Task<void>> _hedges;
  int _started = 0;
  int _next = 0;
  std::vector<std::unique_ptr<TransferClient>> _lanes;
  std::map<TransferClient*, int> _lanePart;
};

}  // namespace

// The flag goes first, so that lanes whose requests fail see it. A lane in its back-off wait has
// no request to abort and stops at its next check of the flag. The loop runs over a copy, so later
// changes to the set do not touch it.
void PartedUploadCancel::cancel() {
  cancelled = true;
  const std::set<TransferClient*> snapshot = clients;
  for (TransferClient* client : snapshot) client->close();
}

QCoro::Task<std::optional<QString>> PartedUpload::upload(QByteArray blob, std::shared_ptr<PartedUploadCancel> cancel,
                                                         Progress onProgress, QString token, QUrl mediaHost,
                                                         TransferTiming timing) {
  const QByteArray auth = "Bearer " + token.toUtf8();
  if (!onProgress) onProgress = [](double) {};
  for (int sessions = 0;; ++sessions) {
    TransferClient starter;
    QNetworkRequest request = requestTo(joinUrl(mediaHost, QStringLiteral("/media/upload/start")), auth);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const nlohmann::ordered_json body{{"size", blob.size()}, {"partSize", kUploadPartSize}};
    QNetworkReply* raw = starter.network->post(request, QByteArray::fromStdString(body.dump()));
    auto starting = send(starter, raw);
    Reply started = co_await std::move(starting);
    if (started.status == 0) {
      if (cancel->cancelled) throw PartedUploadCancelled();
      throw NetworkError(QStringLiteral("Upload failed (network)"));
    }
    if (started.status != 200) co_return std::nullopt;
    const auto json = nlohmann::json::parse(started.body.toStdString(), nullptr, false);
    if (!json.is_object() || !json.contains("uploadId") || !json["uploadId"].is_string()) co_return std::nullopt;
    const QString uploadId = QString::fromStdString(json["uploadId"].get<std::string>());

    // A new job per session: no part counts as sent, and progress starts again from the bottom.
    Job job(mediaHost, auth, uploadId, blob, onProgress, cancel, timing);
    std::optional<SessionLost> lost;
    try {
      auto running = job.run();
      co_await std::move(running);
      auto completing = job.complete();
      QString url = co_await std::move(completing);
      co_return url;
    } catch (const SessionLost& e) {
      lost = e;
    }
    // A second lost session ends the upload with the step that saw it.
    if (sessions >= 1) throw PartedUploadFailed(lost->reason);
  }
}

}  // namespace bw
