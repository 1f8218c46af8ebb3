/*
 * Runs the central state's timers as single-shot QTimers on the Qt event loop. A started timer is
 * filed in a map under a fresh id and taken out when it fires or is cancelled, so cancelling an
 * old id finds nothing. Frame ends are zero-delay timers on the same owner.
 */
#include "app/state/state_scheduler.h"

#include <map>

#include <QObject>
#include <QTimer>

namespace bw {

namespace {

class EventLoopScheduler final : public StateScheduler {
 public:
  TimerId after(std::chrono::milliseconds delay, std::function<void()> fire) override {
    const TimerId id = ++_next;
    auto* timer = new QTimer(&_owner);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, &_owner, [this, id, fire = std::move(fire)] {
      // Taken out first: the callback may start a timer of its own.
      if (const auto found = _timers.find(id); found != _timers.end()) {
        // Deletion waits for the event loop, because this code runs inside that timer's own
        // timeout signal.
        found->second->deleteLater();
        _timers.erase(found);
      }
      fire();
    });
    _timers.emplace(id, timer);
    timer->start(delay);
    return id;
  }

  void cancel(TimerId id) override {
    const auto found = _timers.find(id);
    if (found == _timers.end()) return;
    found->second->stop();
    found->second->deleteLater();
    _timers.erase(found);
  }

  std::optional<bool> inFrame() const override { return true; }

  void atFrameEnd(std::function<void()> callback) override {
    QTimer::singleShot(0, &_owner, std::move(callback));
  }

 private:
  QObject _owner;  // its end takes every timer and pending frame end with it
  std::map<TimerId, QTimer*> _timers;
  TimerId _next = 0;
};

}  // namespace

std::unique_ptr<StateScheduler> makeEventLoopScheduler() { return std::make_unique<EventLoopScheduler>(); }

}  // namespace bw
