#pragma once
// A picture of a call: the next frame of a video track, written as a PNG into the user's Pictures
// folder under "Brindlewik_poziv_" and the local date and time as 14 digits. A second picture in
// the same second gets "_2" (then "_3", ...) instead of replacing the first; the file is written
// under a temporary name and renamed, on a worker. Nothing of the name comes from the peer.

#include <chrono>
#include <functional>
#include <optional>

#include <QDateTime>
#include <QString>
#include <qcoro/qcorotask.h>

#include "app/services/calls/call_engine.h"

namespace bw {

struct CallPictureOptions {
  // The folder; by default "Pictures\Brindlewik" of USERPROFILE on Windows (none when it is not
  // set), the Pictures location followed by "Brindlewik" elsewhere.
  std::optional<QString> folder;
  std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
  // How long to wait for the track's next frame.
  std::chrono::milliseconds frameWait{3000};
};

// The default folder of the call pictures; none when it cannot be known.
std::optional<QString> callPicturesFolder();
// "Brindlewik_poziv_" followed by the 14 digits of `at` (local time).
QString callPictureBaseName(const QDateTime& at);

// The written file, or none when nothing was saved (no frame in time, no folder, a failed
// write); a failure goes to the debug console. Never throws.
QCoro::Task<std::optional<QString>> saveCallFrame(calls::TrackPtr track, CallPictureOptions options = {});

}  // namespace bw
