/*
 * Swaps a screen capture into the video sender of the given connections in place of the camera,
 * and back again. `start` has the capture made on the engine's thread, records it in
 * `screenTrack`, then switches the connections one by one and the local stream last; `stop` goes
 * back through the same steps. `screenTrack` is the state the methods share: while it is set,
 * sharing counts as running. `_alive` is only watched through weak pointers, which tell a queued
 * callback or a resumed `start` that the object is gone.
 */
#include "app/services/calls/screen_share.h"

#include <QCoreApplication>
#include <QPointer>

#include "app/services/calls/engine_await.h"

namespace bw {
namespace {

calls::TrackPtr firstVideo(const calls::StreamPtr& stream) {
  if (!stream) return nullptr;
  for (const calls::TrackPtr& t : stream->tracks())
    if (t->kind() == "video") return t;
  return nullptr;
}

}  // namespace

ScreenShare::ScreenShare() = default;
ScreenShare::~ScreenShare() { *_alive = false; }

bool ScreenShare::_replace(const calls::PeerPtr& pc, const calls::TrackPtr& track, bool screen) {
  // The receiver's kind finds a video sender even when it has no track at the moment, as in a call
  // without a camera. Only the first match is tried: when it refuses the track, later transceivers
  // stay untouched.
  for (const calls::TransceiverPtr& t : pc->transceivers()) {
    const calls::SenderPtr sender = t->sender();
    const calls::TrackPtr sent = sender ? sender->track() : nullptr;
    if (t->receiverKind() != "video" && !(sent && sent->kind() == "video")) continue;
    if (!sender || !sender->setTrack(track)) return false;
    sender->setKeepResolution(screen);  // a failure keeps the earlier preference
    return true;
  }
  return false;
}

QCoro::Task<bool> ScreenShare::start(std::shared_ptr<calls::CallEngine> engine, std::vector<calls::PeerPtr> connections,
                                     QString sourceId, calls::StreamPtr local) {
  if (screenTrack) co_return true;
  const calls::TrackPtr camera = firstVideo(local);
  const std::string source = sourceId.toStdString();
  // The coroutine holds `engine` for its whole run, so the plain pointer stays valid on the
  // engine's thread.
  auto making = onEngine(*engine, [e = engine.get(), source] { return e->createScreenTrack("screen", source); });
  calls::TrackPtr screen = co_await std::move(making);
  if (!screen) co_return false;
  // Set before the connections switch, so a second start meanwhile answers at once.
  screenTrack = screen;
  cameraTrack = camera;
  // Kept because the camera is disabled while sharing; `stop` gives it this value back, so a
  // camera the user had switched off stays off.
  cameraWasEnabled = camera && camera->enabled();
  const std::weak_ptr<bool> alive = _alive;
  // Weak: the source keeps this callback, and the track keeps the source.
  const std::weak_ptr<calls::MediaTrack> shared = screen;
  screen->setOnEnded([this, alive, shared] {
    QMetaObject::invokeMethod(QCoreApplication::instance(), [this, alive, shared] {
      // `alive` is tested before any member is touched. The track comparison drops a late notice
      // from an earlier capture after a new one has started.
      if (alive.expired() || !screenTrack || screenTrack != shared.lock()) return;
      if (onEnded) onEnded();
    }, Qt::QueuedConnection);
  });
  bool replaced = false;
  for (const calls::PeerPtr& pc : connections) {
    auto replacing = onEngine(*engine, [pc, screen] { return _replace(pc, screen, true); });
    // The await stands left of `||` so that it runs even after a success; the other way round, the
    // first switched connection would keep the rest on the camera.
    replaced = (co_await std::move(replacing)) || replaced;
  }
  if (alive.expired()) co_return false;
  // One switched connection is enough, and a call with no connections yet counts as sharing too.
  if (replaced || connections.empty()) {
    if (camera && local) {
      local->removeTrack(camera);
      camera->setEnabled(false);
    }
    if (local) local->addTrack(screen);
    co_return true;
  }
  screenTrack.reset();
  cameraTrack.reset();
  screen->stop();
  co_return false;
}

QCoro::Task<> ScreenShare::stop(std::shared_ptr<calls::CallEngine> engine, std::vector<calls::PeerPtr> connections,
                                calls::StreamPtr local) {
  if (!screenTrack) co_return;
  // Cleared first: sharing counts as ended even when a later step fails.
  const calls::TrackPtr screen = std::exchange(screenTrack, nullptr);
  const calls::TrackPtr camera = std::exchange(cameraTrack, nullptr);
  if (camera) camera->setEnabled(cameraWasEnabled);
  for (const calls::PeerPtr& pc : connections) {
    try {
      // Without a camera the track is null, and the sender then sends nothing.
      auto replacing = onEngine(*engine, [pc, camera] { return _replace(pc, camera, false); });
      co_await std::move(replacing);
    } catch (...) {
      // The next connection is still switched back.
    }
  }
  if (local) {
    local->removeTrack(screen);
    if (camera) local->addTrack(camera);
  }
  screen->stop();
}

void ScreenShare::dispose() {
  const calls::TrackPtr screen = std::exchange(screenTrack, nullptr);
  const calls::TrackPtr camera = std::exchange(cameraTrack, nullptr);
  if (screen) screen->stop();
  if (camera) camera->stop();
}

}  // namespace bw
