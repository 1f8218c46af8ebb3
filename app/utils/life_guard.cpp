/*
 * Ties waits to an owner: one shared life per owner sits in a dynamic property, and its end, set
 * off by the destroyed signal, wakes the registered waits unanswered.
 */
#include "app/utils/life_guard.h"

#include <algorithm>

#include <QVariant>

namespace bw {
namespace detail {
namespace {

// Kept on the owner itself, so that it goes with the owner and is still found while the owner's
// children are deleted.
constexpr const char* kLifeProperty = "bwOwnerLife";

}  // namespace

void OwnerLife::add(const std::shared_ptr<GuardedWait>& wait) {
  if (_ended) {
    // The list has already been woken, so a late wait must be woken here or it would sleep on.
    wait->wake(false);
    return;
  }
  _waits.push_back(wait);
}

void OwnerLife::remove(const GuardedWait* wait) {
  std::erase_if(_waits, [wait](const std::weak_ptr<GuardedWait>& held) {
    const auto shared = held.lock();
    return !shared || shared.get() == wait;
  });
}

void OwnerLife::end() {
  if (_ended) return;
  // Set before any wake, so that a resumed coroutine sees the life as ended.
  _ended = true;
  // Moved out first, because a resumed coroutine calls remove(), which would change the list
  // during the loop.
  const std::vector<std::weak_ptr<GuardedWait>> waits = std::move(_waits);
  _waits.clear();
  for (const auto& held : waits) {
    if (const auto wait = held.lock()) wait->wake(false);
  }
}

std::shared_ptr<OwnerLife> lifeOf(const QObject* owner) {
  if (!owner) {
    auto ended = std::make_shared<OwnerLife>();
    ended->end();
    return ended;
  }
  const QVariant held = owner->property(kLifeProperty);
  if (held.isValid()) return held.value<std::shared_ptr<OwnerLife>>();
  auto life = std::make_shared<OwnerLife>();
  auto* mutableOwner = const_cast<QObject*>(owner);
  mutableOwner->setProperty(kLifeProperty, QVariant::fromValue(life));
  // The lambda's own share keeps the life valid through the signal.
  QObject::connect(owner, &QObject::destroyed, [life] { life->end(); });
  return life;
}

void GuardedWait::wake(bool answered) {
  // The first wake wins; later ones change nothing.
  if (_done) return;
  _done = true;
  _answered = answered;
  timer.stop();
  if (const auto waiter = std::exchange(_waiter, {})) waiter.resume();
}

}  // namespace detail

GuardedAwait<void> guardedSleep(const QObject* owner, std::chrono::milliseconds delay) {
  auto life = detail::lifeOf(owner);
  auto wait = std::make_shared<detail::GuardedValue<void>>();
  if (!life->ended()) {
    std::weak_ptr<detail::GuardedValue<void>> to = wait;
    wait->timer.setSingleShot(true);
    // The capture is weak because the timer belongs to the wait, and a strong one would keep the
    // wait alive through itself.
    QObject::connect(&wait->timer, &QTimer::timeout, &wait->relay, [to] {
      if (auto held = to.lock()) held->wake(true);
    });
    wait->timer.start(delay);
  }
  return {std::move(life), std::move(wait)};
}

}  // namespace bw
