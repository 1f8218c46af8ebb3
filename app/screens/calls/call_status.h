#pragma once
// What the one-to-one call views derive from the call state alike, and the two ways a call's
// text reaches the user from a view: placing a call from a page, and a short note.

#include <chrono>

#include <QString>
#include <qcoro/qcorotask.h>

#include "app/models/chat_records.h"
#include "app/state/call_states.h"

class QWidget;

namespace bw {

class VideoRenderer;

// "05:03" below an hour, "1:02:03" from an hour on.
QString callClock(std::chrono::milliseconds elapsed);
// "Calling…", "Ringing…" or the clock; empty while idle or ringing in.
QString callStatus(const CallState& calls);
// The other person's picture, when the call shows it now; else null.
VideoRenderer* shownRemoteVideo(const CallState& calls);
// The own camera's picture, when the call shows it now; else null.
VideoRenderer* shownOwnVideo(const CallState& calls);

// Places a call from `context` (a chat page or a profile); a refusal is told in a warning notice
// while that view is still shown.
QCoro::Task<> startCallFrom(QWidget* context, ZevovoDoze user, CallKind kind, CallState& calls);
QCoro::Task<> startCallFrom(QWidget* context, ZevovoDoze user, CallKind kind);

}  // namespace bw
