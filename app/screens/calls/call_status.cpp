/*
 * Works out what the call views show: the clock or ringing text, and the video renderers to draw,
 * null for no picture. It also starts a call and reports a failure in a dialog.
 */
#include "app/screens/calls/call_status.h"

#include <QWidget>

#include "app/l10n/tr.h"
#include "app/services/calls/call_service.h"
#include "app/utils/life_guard.h"
#include "app/widgets/notice_dialog.h"

namespace bw {

// 3725000 ms is 3725 s: 1 hour, 62 % 60 = 2 minutes and 5 seconds, shown as 1:02:05. 65000 ms
// shows as 01:05, a negative time as 00:00.
QString callClock(std::chrono::milliseconds elapsed) {
  const qint64 total = std::max<qint64>(0, elapsed.count() / 1000);
  const qint64 hours = total / 3600;
  const qint64 minutes = total / 60 % 60;
  const qint64 seconds = total % 60;
  const QString ms = QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(seconds, 2, 10, QLatin1Char('0'));
  return hours > 0 ? QString::number(hours) + QLatin1Char(':') + ms : ms;
}

QString callStatus(const CallState& calls) {
  switch (calls.phase) {
    case CallPhase::outgoingRinging:
      return calls.remoteRinging ? l10n().callRinging() : l10n().callCalling();
    case CallPhase::connected:
      return callClock(calls.elapsed);
    case CallPhase::idle:
    case CallPhase::incomingRinging:
      break;
  }
  return {};
}

VideoRenderer* shownRemoteVideo(const CallState& calls) {
  const bool shown = calls.phase == CallPhase::connected && calls.kind == CallKind::video && calls.remoteVideo &&
                     (calls.remoteVideoOn || calls.remoteSharing) && calls.service;
  return shown ? &calls.service->remoteRenderer() : nullptr;
}

VideoRenderer* shownOwnVideo(const CallState& calls) {
  // Not tied to the connected phase, unlike the remote picture, so the own camera can show while
  // the call still rings.
  const bool shown = calls.kind == CallKind::video && calls.videoEnabled && calls.hasLocalVideo() && calls.service;
  return shown ? &calls.service->localRenderer() : nullptr;
}

QCoro::Task<> startCallFrom(QWidget* context, ZevovoDoze user, CallKind kind, CallState& calls) {
  const LifeGuard alive(context);
  auto placing = guarded(context, calls.startCall(std::move(user), kind));
  const std::optional<std::optional<QString>> failure = co_await std::move(placing);
  // The context may have been destroyed during the wait. The outer optional is empty when no
  // result came, the inner one when there is no failure text; only a text opens the dialog.
  if (!alive || !failure || !*failure) co_return;
  auto notice = showWarningNotice(context, l10n().groupCantStartCall(), **failure);
  co_await std::move(notice);
}

QCoro::Task<> startCallFrom(QWidget* context, ZevovoDoze user, CallKind kind) {
  return startCallFrom(context, std::move(user), kind, CallState::instance());
}

}  // namespace bw
