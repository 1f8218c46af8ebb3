#pragma once
// Sending a screen or a window instead of the camera in a video call: the capture's track goes
// into the video sender of every connection of the call, and the camera comes back when sharing
// stops. A capture that ends by itself (its window closed) is told through `onEnded`, so that the
// owner runs its stop and the other side is not left with a frozen picture.

#include <functional>
#include <memory>
#include <vector>

#include <QString>
#include <qcoro/qcorotask.h>

#include "app/services/calls/call_engine.h"

namespace bw {

class ScreenShare {
 public:
  ScreenShare();
  ~ScreenShare();

  bool sharing() const { return bool(screenTrack); }

  // True when sharing runs (also when it already ran); false when it could not start (no video
  // sender on any connection, or a capture without a track), and then no capture is left running.
  // Throws when the source is not one the capturer lists.
  QCoro::Task<bool> start(std::shared_ptr<calls::CallEngine> engine, std::vector<calls::PeerPtr> connections,
                          QString sourceId, calls::StreamPtr local);
  // Ends sharing and puts the camera back as it was; nothing when not sharing.
  QCoro::Task<> stop(std::shared_ptr<calls::CallEngine> engine, std::vector<calls::PeerPtr> connections,
                     calls::StreamPtr local);
  // At the end of a call: stops both kept tracks.
  void dispose();

  // Called on the event loop when the shared source ended by itself while sharing.
  std::function<void()> onEnded;

  calls::TrackPtr screenTrack;
  calls::TrackPtr cameraTrack;
  bool cameraWasEnabled = true;

  // The first video sender of `pc` takes `track` (none sends nothing); false when it has none.
  // Engine's thread.
  static bool _replace(const calls::PeerPtr& pc, const calls::TrackPtr& track, bool screen);

 private:
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace bw
