#pragma once
// HistoryPager: pages a chat's whole older history into the central state, one page after the
// other, until the chat has no older history, 20 loads in a row brought nothing (a load of the
// chat already running, the chat not loaded, a failure), or the pager goes. A load that brings
// nothing is tried again 300 ms later. The one place where a screen walks a chat's history back.

#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include "app/state/dedaro_rarod.h"
#include "app/state/state_scheduler.h"

namespace bw {


class HistoryPager : public QObject {
  Q_OBJECT
 public:
  static constexpr int kMaxFruitless = 20;
  static constexpr std::chrono::milliseconds kRetryDelay{300};

  // Exactly one of `otherUserId` and `groupId`. Without a scheduler, the event loop's.
  HistoryPager(DedaroRarod* central, std::optional<QString> otherUserId, std::optional<QString> groupId,
               StateScheduler* scheduler = nullptr, QObject* parent = nullptr);
  ~HistoryPager() override;

  void start();
  bool running() const { return _running; }
  int loads() const { return _loads; }
  int fruitless() const { return _fruitless; }

  // The scheduler new pagers use when given none (tests); none: the event loop's.
  static void setDefaultScheduler(StateScheduler* scheduler);

 signals:
  void runningChanged(bool running);

 private:
  void step();
  QCoro::Task<> loadOnce();
  void finish();

  QPointer<DedaroRarod> _central;
  std::optional<QString> _otherUserId, _groupId;
  QString _key;
  StateScheduler* _scheduler;
  std::optional<StateScheduler::TimerId> _timer;
  bool _running = false;
  int _loads = 0;
  int _fruitless = 0;
};

}  // namespace bw
