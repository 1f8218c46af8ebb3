/*
 * Watches one user's presence for as long as the object lives, and skips the release when the
 * central state is gone.
 */
#include "app/state/presence_watch.h"

#include "app/state/dedaro_rarod.h"

namespace bw {

PresenceWatch::PresenceWatch(DedaroRarod* central, QString userId) : _central(central), _userId(std::move(userId)) {
  if (!_central) return;
  _alive = _central->aliveToken();
  _central->watchPresence(_userId);
}

PresenceWatch::~PresenceWatch() {
  if (_central && !_alive.expired()) _central->unwatchPresence(_userId);
}

}  // namespace bw
