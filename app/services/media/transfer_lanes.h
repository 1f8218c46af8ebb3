#pragma once
// What the parted download and the parted upload share: one connection per lane, aborts from
// the event loop, the second lane for parts far slower than the rest, and progress reported at
// most once per whole percent.

#include <functional>
#include <set>
#include <utility>
#include <vector>

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QPointer>

#include "app/services/media/transfer_timing.h"

class QNetworkReply;

namespace bw {

// Aborts from the event loop rather than from inside a signal of the reply or a timer: an abort
// resumes the coroutine awaiting the reply, which may then destroy that timer or lane.
void abortSoon(QNetworkReply* reply);

// One connection for one request at a time. close() aborts the running request at once (from
// the event loop); the aborted connection is closed, so the next request opens a fresh one.
// The manager is deleted later, after any abort already queued for its reply.
class TransferClient {
 public:
  TransferClient();
  ~TransferClient();
  TransferClient(const TransferClient&) = delete;
  TransferClient& operator=(const TransferClient&) = delete;
  void close();
  QNetworkAccessManager* network;
  QPointer<QNetworkReply> current;
};

// Whether `fraction` reaches a whole percent above `lastPercent`; if so that percent is noted.
bool nextWholePercent(double fraction, int& lastPercent);

// When a part gets a second lane: the start of each part's normal send, the time each stored
// part took, and the parts already hedged. Times are milliseconds since the job began.
class PartHedging {
 public:
  explicit PartHedging(TransferTiming timing);
  qint64 now() const { return _clock.elapsed(); }
  // The part's normal send (re)started at `at`.
  void noteStart(int part, qint64 at);
  // A part whose send began at `began` is stored now.
  void noteStored(qint64 began) { _durations.push_back(now() - began); }
  // The parts to hedge now, in the order they started: not done, not hedged yet, and running
  // for the threshold or longer. They count as hedged from here on.
  std::vector<int> due(const std::function<bool(int)>& isDone);

 private:
  qint64 _hedgeAfterMs() const;

  TransferTiming _timing;
  QElapsedTimer _clock;
  std::vector<std::pair<int, qint64>> _startedAt;
  std::vector<qint64> _durations;
  std::set<int> _hedged;
};

}  // namespace bw
