/*
 * Loads older history page by page through a loop made of short coroutines: step() checks the stop
 * conditions and starts loadOnce(), which calls step() again at once after a useful load or by
 * timer after a fruitless one. Both ways out go through finish(), so runningChanged(false) is
 * emitted once per run.
 */
#include "app/screens/media/history_pager.h"

#include "app/services/core/detached.h"
#include "app/state/dedaro_rarod.h"
#include "app/utils/life_guard.h"

namespace bw {
namespace {

StateScheduler*& defaultScheduler() {
  static StateScheduler* given = nullptr;
  return given;
}

StateScheduler& loopScheduler() {
  static const std::unique_ptr<StateScheduler> loop = makeEventLoopScheduler();
  return *loop;
}

}  // namespace

void HistoryPager::setDefaultScheduler(StateScheduler* scheduler) { defaultScheduler() = scheduler; }

HistoryPager::HistoryPager(DedaroRarod* central, std::optional<QString> otherUserId, std::optional<QString> groupId,
                           StateScheduler* scheduler, QObject* parent)
    : QObject(parent),
      _central(central),
      _otherUserId(std::move(otherUserId)),
      _groupId(std::move(groupId)),
      _key(_groupId ? *_groupId : _otherUserId.value_or(QString())),
      _scheduler(scheduler ? scheduler : defaultScheduler() ? defaultScheduler() : &loopScheduler()) {}

// The guard ends first, so a suspended load finds the pager gone; then the pending retry is
// cancelled, as its callback holds this.
HistoryPager::~HistoryPager() {
  LifeGuard::end(this);
  cancelTimer(*_scheduler, _timer);
}

void HistoryPager::start() {
  if (_running) return;
  _running = true;
  _fruitless = 0;
  emit runningChanged(true);
  step();
}

void HistoryPager::step() {
  _timer.reset();
  if (!_central || !_central->hasOlder(_key) || _fruitless >= kMaxFruitless) {
    finish();
    return;
  }
  detached(loadOnce());
}

QCoro::Task<> HistoryPager::loadOnce() {
  const LifeGuard alive(this);
  std::optional<bool> got;
  ++_loads;
  try {
    auto loading = guarded(this, _central->loadOlder(_otherUserId, _groupId));
    got = co_await std::move(loading);
  } catch (...) {
    got = false;  // a failure counts as a load that brought nothing
  }
  // Checked before any member is touched, since the pager may have died during the wait.
  if (!got || !alive) co_return;
  if (*got) {
    _fruitless = 0;
    step();
    co_return;
  }
  // Twenty failures in a row mean 19 waits of 300 ms, 5.7 s plus the loads.
  ++_fruitless;
  if (_fruitless >= kMaxFruitless) {
    finish();
    co_return;
  }
  _timer = _scheduler->after(kRetryDelay, [this] { step(); });
}

void HistoryPager::finish() {
  if (!_running) return;
  _running = false;
  emit runningChanged(false);
}

}  // namespace bw
