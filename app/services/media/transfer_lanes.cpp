/*
 * Helpers shared by parted uploads and downloads: queued aborts, a network manager per client,
 * progress cut down to whole percents, and the choice of slow parts for a second lane. That choice
 * rests on start times noted by the owner and durations of finished parts, and is made when the
 * owner asks.
 */
#include "app/services/media/transfer_lanes.h"

#include <algorithm>
#include <cmath>

#include <QNetworkReply>
#include <QNetworkRequest>

namespace bw {

void abortSoon(QNetworkReply* reply) {
  // Queued, so the reply's signals do not fire inside the caller; the call is dropped if the reply
  // is destroyed first.
  if (reply) QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

TransferClient::TransferClient() : network(new QNetworkAccessManager) {
  network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

TransferClient::~TransferClient() { network->deleteLater(); }

void TransferClient::close() { abortSoon(current); }

bool nextWholePercent(double fraction, int& lastPercent) {
  // A fraction of 0.379 gives 37, which is refused if 37 was already reported.
  const int percent = int(std::floor(100.0 * fraction));
  if (percent <= lastPercent) return false;
  lastPercent = percent;
  return true;
}

PartHedging::PartHedging(TransferTiming timing) : _timing(timing) { _clock.start(); }

void PartHedging::noteStart(int part, qint64 at) {
  auto it = std::find_if(_startedAt.begin(), _startedAt.end(), [part](const auto& e) { return e.first == part; });
  if (it == _startedAt.end()) _startedAt.emplace_back(part, at);
  else it->second = at;
}

std::vector<int> PartHedging::due(const std::function<bool(int)>& isDone) {
  std::vector<int> out;
  const qint64 threshold = _hedgeAfterMs();
  for (const auto& [part, startedAt] : _startedAt) {
    if (isDone(part) || _hedged.count(part)) continue;
    if (now() - startedAt >= threshold) {
      // Marked at once, so a part is handed out for hedging a single time.
      _hedged.insert(part);
      out.push_back(part);
    }
  }
  return out;
}

qint64 PartHedging::_hedgeAfterMs() const {
  return _timing.hedgeAfterMs(std::vector<long long>(_durations.begin(), _durations.end()));
}

}  // namespace bw
