/*
 * Downloads one URL into one file by HTTP ranges, with one job object holding the state its lanes
 * share. The first request asks for part 0 and settles the size: a 206 answer leads to a part plan
 * from which workers take the next index in turn, while a 200 answer carries the whole file and
 * can end the job early. Each part runs through a retry loop around single requests that continue
 * from the bytes already held. Once the last part is handed out, a timer starts second lanes for
 * slow parts, and the first lane to finish a part aborts its rivals.
 */
#include "app/services/media/parted_download.h"

#include "app/services/media/transfer_lanes.h"
#include "app/utils/await_all.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <set>
#include <vector>

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotimer.h>

namespace bw {

PartedDownloadFailed::PartedDownloadFailed(std::optional<int> status)
    : std::runtime_error("Download failed (" + (status ? std::to_string(*status) : std::string("network")) + ")"),
      _status(status) {}

namespace {

// The probe was answered with the whole file: the download is complete.
struct WholeFile {};

constexpr int kMaxLanes = 6;
// Attempts in a row that may add nothing to a part before the download gives up; an attempt that
// gains bytes resets the count.
constexpr int kMaxIdleAttempts = 12;
// No blob comes near this; a larger stated total is a broken or hostile answer, refused before
// anything is allocated for it.
constexpr qint64 kMaxDownloadTotal = qint64(64) * 1024 * 1024 * 1024;

// One connection used for one part at a time. Renewing aborts the request it runs.
struct Lane : TransferClient {
  void renew() { close(); }
  std::optional<int> part;
};

// What "bytes a-b/total" must say for a range asked as first..last of a file of `total` bytes.
bool contentRangeMatches(const QByteArray& header, qint64 first, qint64 last, qint64 total) {
  // The range asked for may end past the file, while the answer names the real last byte. For 20
  // MiB in total, part 2 is asked as 16777216-25165823 and must come back as "bytes
  // 16777216-20971519/20971520".
  const QByteArray expected = "bytes " + QByteArray::number(first) + "-" +
                              QByteArray::number(std::min(last, total - 1)) + "/" + QByteArray::number(total);
  return header.trimmed() == expected;
}

// Reads the number after the last slash. An unknown total, written as "*", fails to parse and
// gives none, as does a missing slash.
std::optional<qint64> totalOf(const QByteArray& contentRange) {
  const qsizetype slash = contentRange.lastIndexOf('/');
  if (slash < 0) return std::nullopt;
  bool ok = false;
  const qint64 total = contentRange.mid(slash + 1).trimmed().toLongLong(&ok);
  if (!ok || total < 0) return std::nullopt;
  return total;
}

class Job {
 public:
  Job(QUrl url, QString path, PartedDownload::Progress onProgress, TransferTiming timing)
      : _url(std::move(url)), _path(std::move(path)), _onProgress(std::move(onProgress)), _timing(timing),
        _hedging(timing) {}

  QCoro::Task<void> run() {
    auto first = openLane();
    try {
      auto probe = sendPart(*first, 0, false, true);
      co_await std::move(probe);
    } catch (const WholeFile&) {
      closeLane(first);
      co_return;
    } catch (...) {
      closeLane(first);
      throw;
    }
    // Rounds up: 20 MiB makes 3 parts. Part 0 came with the probe, so the workers start at 1 and
    // no more than partCount - 1 lanes would have work.
    _partCount = int((_total + kDownloadPartSize - 1) / kDownloadPartSize);
    _next = 1;
    if (_partCount <= 1) _allStarted = true;

    QTimer hedgeTick;
    QObject::connect(&hedgeTick, &QTimer::timeout, [this] { onHedgeTick(); });
    hedgeTick.start(_timing.hedgeTick);

    const int laneCount = std::max(1, std::min(kMaxLanes, _partCount - 1));
    std::vector<QCoro::Task<void>> workers;
    workers.push_back(worker(first));
    for (int i = 1; i < laneCount; ++i) workers.push_back(worker(openLane()));
    auto lanes = awaitAll(workers);
    const std::exception_ptr failure = (co_await std::move(lanes)).firstFailure;
    // Stopped before the hedges are awaited, since a tick during that wait could add to the list
    // being waited on. The failure is rethrown last because workers and hedges use this object's
    // members.
    hedgeTick.stop();
    // Hedges that lost their race end quietly; their failures say nothing about the transfer.
    auto hedges = awaitAll(_hedges);
    co_await std::move(hedges);
    if (failure) std::rethrow_exception(failure);
    _onProgress(1.0);
  }

 private:
  Lane* openLane() {
    _lanes.push_back(std::make_unique<Lane>());
    return _lanes.back().get();
  }
  void closeLane(Lane* lane) {
    lane->renew();
    std::erase_if(_lanes, [lane](const auto& l) { return l.get() == lane; });
  }

  bool isDone(int part) const { return _done.count(part) != 0; }
  qint64 heldOf(int part) const { return part >= 0 && part < int(_held.size()) ? _held[std::size_t(part)] : 0; }
  qint64 partLength(int part) const {
    // The last part is the remainder: with 20 MiB, part 2 has 20 - 16 = 4 MiB. A part past the end
    // has length 0.
    return std::clamp<qint64>(_total - qint64(part) * kDownloadPartSize, 0, kDownloadPartSize);
  }

  // The part plan: one held count per part of `total` bytes, with the first `contiguous` bytes of
  // the file already written. Made as soon as the size is known, before any part is written.
  void planParts(qint64 total, qint64 contiguous) {
    _total = total;
    // At least one part, even for size 0. With 20 MiB in total and 10 MiB contiguous, the held
    // counts become 8, 2 and 0 MiB.
    const qint64 count = std::max<qint64>(1, (total + kDownloadPartSize - 1) / kDownloadPartSize);
    _held.assign(std::size_t(count), 0);
    for (int i = 0; i < int(count); ++i)
      _held[std::size_t(i)] = std::clamp<qint64>(contiguous - qint64(i) * kDownloadPartSize, 0, partLength(i));
  }

  // Called after the finishing lane has cleared its own part, so just the other lanes on this part
  // are aborted.
  void markDone(int part) {
    _done.insert(part);
    for (auto& lane : _lanes)
      if (lane->part == part) lane->renew();  // queued: the lanes list is not changed here
  }

  QCoro::Task<void> worker(Lane* lane) {
    try {
      for (;;) {
        const int index = _next++;
        if (index >= _partCount) break;
        if (index == _partCount - 1) _allStarted = true;
        auto send = sendPart(*lane, index, false, false);
        co_await std::move(send);
      }
    } catch (...) {
      closeLane(lane);
      throw;
    }
    closeLane(lane);
  }

  QCoro::Task<void> hedge(int part) {
    Lane* lane = openLane();
    try {
      auto send = sendPart(*lane, part, true, false);
      co_await std::move(send);
    } catch (...) {
    }
    closeLane(lane);
  }

  void onHedgeTick() {
    if (!_allStarted) return;
    for (int part : _hedging.due([this](int p) { return isDone(p); })) _hedges.push_back(hedge(part));
  }

  // Brings one part to completion, trying again until it is stored by this lane or another. A
  // hedge does not note a start, so the part keeps the start time of its first lane; the probe is
  // kept out of the timings too.
  QCoro::Task<void> sendPart(Lane& lane, int part, bool extra, bool first) {
    const qint64 began = _hedging.now();
    if (!extra && !first) _hedging.noteStart(part, began);
    if (isDone(part)) co_return;
    lane.part = part;
    int idle = 0;
    for (int n = 1; !isDone(part); ++n) {
      const qint64 before = heldOf(part);
      // An attempt probes only while the size is unknown. After a probe that was cut off with the
      // size known, the next attempt asks for the missing range of part 0.
      const bool probe = first && _total == 0;
      bool stored = !probe && _total > 0 && before >= partLength(part);  // written by a cut whole-file answer
      if (!stored) {
        auto attempting = attempt(lane, part, probe);
        stored = co_await std::move(attempting);
      }
      if (stored) {
        // Cleared before markDone, which would otherwise abort this lane as well.
        lane.part.reset();
        if (!isDone(part)) {
          if (!first) _hedging.noteStored(began);
          markDone(part);
        }
        co_return;
      }
      if (isDone(part)) break;
      lane.renew();
      idle = heldOf(part) > before ? 0 : idle + 1;
      if (idle >= kMaxIdleAttempts) throw PartedDownloadFailed(std::nullopt);
      auto wait = QCoro::sleepFor(_timing.backoffUnit * std::min(n, 3));
      co_await std::move(wait);
    }
    if (lane.part == part) lane.part.reset();
  }

  void report() {
    if (_total <= 0) return;
    qint64 sum = 0;
    for (qint64 h : _held) sum += h;
    const double fraction = std::min(1.0, double(sum) / double(_total));
    if (nextWholePercent(fraction, _lastPercent)) _onProgress(fraction);
  }

  enum class Mode { Undecided, Whole, Ranged, Ignored };

  // One request for the missing rest of a part. Returns true when the part is complete and false
  // when the attempt may be repeated; throws PartedDownloadFailed on an answer treated as final,
  // and WholeFile when the probe brought the full content.
  QCoro::Task<bool> attempt(Lane& lane, int part, bool probe) {
    const qint64 offset = qint64(part) * kDownloadPartSize;
    const qint64 startHeld = probe ? 0 : heldOf(part);
    const qint64 first = offset + startHeld;
    const qint64 last = offset + kDownloadPartSize - 1;

    QNetworkRequest request(_url);
    request.setRawHeader("Range", "bytes=" + QByteArray::number(first) + "-" + QByteArray::number(last));
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    QNetworkReply* reply = lane.network->get(request);
    lane.current = reply;

    Mode mode = Mode::Undecided;
    std::optional<int> fatal;
    QFile file(_path);
    qint64 attemptHeld = startHeld;  // bytes of this part held, as this attempt wrote them
    qint64 written = 0;              // whole-file mode
    bool fileFailed = false;
    bool sawBytes = false;
    QElapsedTimer sinceData;
    sinceData.start();

    auto decide = [&] {
      const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      // Client errors end the download at once, while other unexpected answers, such as a 5xx or a
      // 200 to a later range, are ignored and tried again.
      if (status == 404 || status == 410 || (status >= 400 && status <= 499)) {
        fatal = status;
      } else if (probe && status == 200) {
        // Without a Content-Length this is 0: the size stays unknown, a clean end of the reply
        // counts as complete, and a cut answer is probed again from the start.
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (length < 0 || length > kMaxDownloadTotal) {
          fatal = 200;
          return;
        }
        _total = length;
        _held.assign(1, 0);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) mode = Mode::Whole;
        else fileFailed = true;
      } else if (status == 206) {
        const QByteArray contentRange = reply->rawHeader("Content-Range");
        if (probe) {
          const auto total = totalOf(contentRange);
          if (!total || *total > kMaxDownloadTotal) {
            fatal = 206;
            return;
          }
          planParts(*total, 0);
          // The file gets its full size up front, so that lanes can write their parts in any
          // order.
          QFile sized(_path);
          if (!sized.open(QIODevice::WriteOnly) || !sized.resize(_total)) {
            fileFailed = true;
            return;
          }
        }
        // A range other than the one asked for would put bytes in the wrong place.
        if (!contentRangeMatches(contentRange, first, last, _total)) {
          fatal = 206;
          return;
        }
        if (!file.open(QIODevice::ReadWrite) || !file.seek(first)) {
          fileFailed = true;
          return;
        }
        mode = Mode::Ranged;
      } else {
        mode = Mode::Ignored;
      }
    };

    auto onDataUnguarded = [&] {
      if (mode == Mode::Undecided && !fatal && !fileFailed) decide();
      if (fatal || fileFailed || mode == Mode::Ignored) {
        abortSoon(reply);
        return;
      }
      const QByteArray chunk = reply->readAll();
      if (chunk.isEmpty()) return;
      sawBytes = true;
      sinceData.restart();
      if (mode == Mode::Whole) {
        if (file.write(chunk) != chunk.size()) {
          fileFailed = true;
          abortSoon(reply);
          return;
        }
        written += chunk.size();
        _held[0] = written;
        report();
        return;
      }
      if (part >= int(_held.size())) {
        fileFailed = true;
        abortSoon(reply);
        return;
      }
      // Bytes beyond the part are dropped, so an overlong answer does not run into the next part's
      // place.
      const qint64 left = partLength(part) - attemptHeld;
      if (left <= 0) return;
      const qint64 take = std::min<qint64>(left, chunk.size());
      if (file.write(chunk.constData(), take) != take) {
        fileFailed = true;
        abortSoon(reply);
        return;
      }
      attemptHeld += take;
      // Two lanes may write this part at once. Each counts its own unbroken run from the part's
      // start, so the larger count is still a run without gaps.
      _held[std::size_t(part)] = std::max(_held[std::size_t(part)], attemptHeld);
      report();
    };
    // Runs inside the reply's signal: nothing may be thrown out of it.
    auto onData = [&] {
      try {
        onDataUnguarded();
      } catch (const std::exception&) {
        fileFailed = true;
        abortSoon(reply);
      }
    };

    QObject::connect(reply, &QNetworkReply::readyRead, reply, onData);
    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, reply, [&] {
      // The clock restarts with each chunk; the wait for the first one has its own limit.
      const auto limit = sawBytes ? _timing.downloadSilence : _timing.downloadFirstByte;
      if (sinceData.elapsed() > limit.count()) abortSoon(reply);
    });
    watchdog.start(_timing.watchdogTick);

    if (!reply->isFinished()) co_await reply;
    watchdog.stop();
    // Picks up bytes left unread at the end and decides on answers that came without a body, such
    // as an empty 404.
    if (reply->error() == QNetworkReply::NoError || mode == Mode::Undecided) onData();
    // The handlers refer to locals of this coroutine, while the reply lives on until deleteLater
    // takes effect.
    QObject::disconnect(reply, nullptr, nullptr, nullptr);
    const bool networkOk = reply->error() == QNetworkReply::NoError;
    if (lane.current == reply) lane.current = nullptr;
    reply->deleteLater();
    file.close();

    if (fatal) throw PartedDownloadFailed(*fatal);
    if (fileFailed) co_return false;
    if (mode == Mode::Whole) {
      if (!networkOk || (_total > 0 && written != _total)) {
        // Cut short: the rest comes by ranges, so every part needs its place in the plan now.
        if (_total > 0) {
          planParts(_total, std::min(written, _total));
          QFile::resize(_path, _total);
        }
        co_return false;
      }
      _onProgress(1.0);
      throw WholeFile{};
    }
    // Judged by bytes alone: a connection that broke after the last byte still leaves a complete
    // part.
    if (mode == Mode::Ranged) co_return attemptHeld == partLength(part);
    co_return false;
  }

  QUrl _url;
  QString _path;
  PartedDownload::Progress _onProgress;
  TransferTiming _timing;
  qint64 _total = 0;
  // Bytes held per part, unbroken from the part's start; a retry resumes after them.
  std::vector<qint64> _held;
  int _lastPercent = -1;
  std::set<int> _done;
  PartHedging _hedging;
  std::vector<QCoro::Task<void>> _hedges;
  bool _allStarted = false;
  int _partCount = 0;
  int _next = 1;
  // Held by pointer, since workers keep Lane addresses while the list grows.
  std::vector<std::unique_ptr<Lane>> _lanes;
};

}  // namespace

QCoro::Task<void> PartedDownload::download(QUrl url, QString destination, Progress onProgress, TransferTiming timing) {
  Job job(std::move(url), std::move(destination), onProgress ? std::move(onProgress) : [](double) {}, timing);
  auto running = job.run();
  co_await std::move(running);
}

}  // namespace bw
