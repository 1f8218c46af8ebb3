/*
 * Decides from the two call states which single view is on screen and swaps views when the
 * decision changes. A change signal from either state runs _rebuild, which settles the minimised
 * flag, asks ruleFor and hands the result to _show. That replaces the view, moves the keyboard
 * focus and reports covering. The views' own callbacks flip the flag and come back through
 * _rebuild. Placement comes before the mask, which is read from the placed geometry.
 */
#include "app/screens/calls/call_layer.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include "app/screens/calls/call_overlay.h"
#include "app/screens/calls/incoming_call_card.h"
#include "app/screens/calls/mini_call_window.h"
#include "app/state/call_states.h"
#include "app/widgets/floating_corner_window.h"
#include "app/widgets/floating_note.h"

namespace bw {
namespace {

constexpr int kCardInset = 14;
// The toolkit's standard time for a note.
constexpr std::chrono::milliseconds kNoteTime{4000};

}  // namespace

CallLayer::CallLayer(CallState* calls, GroupCallState* groupCalls, std::function<QWidget*()> navigatorContext,
                     QWidget* parent)
    : QWidget(parent), _calls(calls), _groupCalls(groupCalls), _navigatorContext(std::move(navigatorContext)) {
  setObjectName(QStringLiteral("callLayer"));
  setAttribute(Qt::WA_NoSystemBackground);
  hide();
  if (_calls) connect(_calls, &CallState::changed, this, &CallLayer::_rebuild);
  if (_groupCalls) connect(_groupCalls, &GroupCallState::changed, this, &CallLayer::_rebuild);
  _rebuild();
}

// A joining, active or ringing group call wins over a one-to-one call. The minimised flag counts
// only for an outgoing or connected call, so a ringing incoming call is a card either way.
CallLayer::Shown CallLayer::ruleFor(CallState* calls, GroupCallState* groupCalls, bool minimised) {
  const GroupCallPhase group = groupCalls ? groupCalls->phase() : GroupCallPhase::idle;
  if (group == GroupCallPhase::joining || group == GroupCallPhase::active) return Shown::groupCall;
  if (group == GroupCallPhase::incomingRinging) return Shown::groupRinging;
  const CallPhase phase = calls ? calls->phase : CallPhase::idle;
  if (phase == CallPhase::incomingRinging) return Shown::incomingCard;
  if (phase == CallPhase::outgoingRinging || phase == CallPhase::connected)
    return minimised ? Shown::miniWindow : Shown::overlay;
  return Shown::nothing;
}

void CallLayer::_rebuild() {
  const CallPhase phase = _calls ? _calls->phase : CallPhase::idle;
  // An answered call always opens in full, and the next call starts in full.
  if (phase == CallPhase::idle ||
      (phase == CallPhase::connected && _lastPhase == int(CallPhase::incomingRinging)))
    _minimised = false;
  // Stored after the test above, which needs the earlier phase: going from incomingRinging to
  // connected resets the flag, later changes within connected do not.
  _lastPhase = int(phase);
  if (phase == CallPhase::idle && _calls && _calls->failure && !_failurePending) {
    // Several changes may arrive before the timer fires; this flag keeps it to one pending note.
    // The zero timer lets _show below remove the view first.
    _failurePending = true;
    QTimer::singleShot(0, this, &CallLayer::_tellFailure);
  }
  const GroupCallPhase group = _groupCalls ? _groupCalls->phase() : GroupCallPhase::idle;
  if (group != GroupCallPhase::joining && group != GroupCallPhase::active) _groupMinimised = false;
  _show(ruleFor(_calls, _groupCalls, _minimised));
}

void CallLayer::_show(Shown shown) {
  // Without this return each change signal would rebuild the same view. A view destroyed elsewhere
  // reads as null here and is made anew.
  if (shown == _shown && (_view || shown == Shown::nothing || shown == Shown::groupCall || shown == Shown::groupRinging))
    return;
  const bool wasCovering = _shown == Shown::overlay;
  _shown = shown;
  if (_view) {
    // Later: the old view may be inside its own click handler.
    _view->hide();
    _view->deleteLater();
    _view = nullptr;
  }
  switch (shown) {
    case Shown::incomingCard:
      _view = new IncomingCallCard(*_calls, this);
      break;
    case Shown::miniWindow: {
      auto* mini = new MiniCallWindow(*_calls, [this] {
        _minimised = false;
        _rebuild();
      }, this);
      _view = mini;
      break;
    }
    case Shown::overlay:
      _view = new CallOverlay(*_calls, [this] {
        _minimised = true;
        _rebuild();
      }, this);
      break;
    case Shown::nothing:
    case Shown::groupCall:
    case Shown::groupRinging:
      break;
  }
  const bool covering = shown == Shown::overlay;
  // Remembered before onCover runs and the view takes the focus, as both may move it.
  if (covering && !wasCovering) _focusBefore = QApplication::focusWidget();
  if (covering != wasCovering && onCover) onCover(covering);
  setVisible(bool(_view));
  if (_view) {
    raise();
    _placeView();
    _view->show();
    _view->installEventFilter(this);
    for (auto* frame : _view->findChildren<FloatingCornerWindow*>()) frame->installEventFilter(this);
    _updateMask();
  }
  if (covering) {
    _view->setFocus(Qt::OtherFocusReason);
  } else if (wasCovering && _focusBefore) {
    // onCover(false) has already run, so the owner could bring the app back within reach first. A
    // widget destroyed during the call reads as null and is skipped.
    _focusBefore->setFocus(Qt::OtherFocusReason);
    _focusBefore = nullptr;
  }
}

void CallLayer::_placeView() {
  if (!_view) return;
  if (_shown == Shown::incomingCard) {
    _view->adjustSize();
    // A card 360 wide in a layer 1000 wide lands at x = 1000 - 14 - 360 = 626.
    _view->move(width() - kCardInset - _view->width(), kCardInset);
  } else {
    _view->setGeometry(rect());
  }
}

void CallLayer::_updateMask() {
  if (!_view || _shown == Shown::overlay) {
    clearMask();
    return;
  }
  // The card and the small window take only the clicks on their own frame.
  QRegion region;
  if (_shown == Shown::incomingCard) {
    region = QRegion(_view->geometry());
  } else {
    for (auto* frame : _view->findChildren<FloatingCornerWindow*>())
      region += QRegion(frame->geometry().translated(_view->pos()));
  }
  // Qt takes an empty region as no mask at all, which would let the layer catch clicks everywhere;
  // a single corner pixel keeps a mask in force.
  setMask(region.isEmpty() ? QRegion(0, 0, 1, 1) : region);
}

bool CallLayer::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
      _updateMask();
      break;
    case QEvent::ChildAdded:
      // The small window makes a new frame when its form changes.
      if (watched == _view) {
        // ChildAdded is sent while the child is still being constructed, so a search by type
        // cannot find it yet and waits for the next turn of the event loop. By then the view may
        // be gone. Installing the filter again on a known frame does not make it run twice.
        QTimer::singleShot(0, this, [this] {
          if (!_view) return;
          for (auto* frame : _view->findChildren<FloatingCornerWindow*>()) frame->installEventFilter(this);
          _updateMask();
        });
      }
      break;
    default:
      break;
  }
  return false;
}

void CallLayer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _placeView();
  _updateMask();
}

void CallLayer::_tellFailure() {
  _failurePending = false;
  if (!_calls) return;
  const std::optional<QString> text = _calls->consumeFailure();
  QWidget* context = _navigatorContext ? _navigatorContext() : nullptr;
  if (text && context) showFloatingNote(context->window(), *text, kNoteTime);
}

}  // namespace bw
