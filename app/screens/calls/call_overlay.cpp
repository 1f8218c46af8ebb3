/*
 * Draws a one-to-one call over the whole app and passes on the mute, hang-up and back clicks. The
 * constructor builds two layouts once, a centred one with the avatar and a top one for use over
 * video. _refresh runs on each change signal of the call state, fills both and shows one. The
 * video views are made and deleted as renderers come and go, each bound to one renderer. _refresh
 * ends in _place, which also runs on resize and sets positions and stacking.
 */
#include "app/screens/calls/call_overlay.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/l10n/tr.h"
#include "app/screens/calls/call_status.h"
#include "app/services/calls/video_renderer.h"
#include "app/state/call_states.h"
#include "app/widgets/avatar_circle.h"
#include "app/widgets/call_views.h"
#include "app/widgets/floating_corner_window.h"

namespace bw {
namespace {

const QColor kBackdrop{0xFF0F1216};
const QColor kPlain{255, 255, 255, 61};

// The plain text format keeps a name that contains markup from being rendered as markup. The
// shadow is for text that lies over video; the label owns the effect.
QLabel* whiteLabel(QWidget* parent, qreal px, int weight, int alpha = 255, bool shadow = false) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignHCenter);
  label->setFont(callFont(px, weight));
  label->setStyleSheet(QStringLiteral("color: rgba(255,255,255,%1); background: transparent;").arg(alpha));
  if (shadow) {
    auto* effect = new QGraphicsDropShadowEffect(label);
    effect->setBlurRadius(8);
    effect->setOffset(0, 1);
    effect->setColor(QColor(0, 0, 0, 200));
    label->setGraphicsEffect(effect);
  }
  return label;
}

// "Back to chat": a down arrow and the text, white on a dark pill.
class BackButton : public QAbstractButton {
 public:
  explicit BackButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("backToChat"));
    setText(l10n().callBackToChat());
    setAccessibleName(text());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    const QFontMetrics metrics(callFont(14, QFont::DemiBold));
    // Left margin 12, icon 18, gap 8, text, right margin 14. paintEvent starts the text at 38, the
    // sum of the first three, so these numbers must change together.
    setFixedSize(12 + 18 + 8 + metrics.horizontalAdvance(text()) + 14, 36);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(hasFocus() ? QPen(QColor(255, 255, 255, 200), 2) : QPen(Qt::NoPen));
    p.setBrush(QColor(0, 0, 0, isDown() ? 130 : 97));
    // Inset by 1 so that the focus outline, 2 wide, is not cut at the edge. A height of 36 - 2 =
    // 34 with radius 17 makes the ends half circles.
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 17, 17);
    paintCallIcon(p, CallIcon::arrowDown, QRectF(12, 9, 18, 18), Qt::white);
    p.setFont(callFont(14, QFont::DemiBold));
    p.setPen(Qt::white);
    p.drawText(QRectF(38, 0, width() - 38, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  }
};

// The rounded dark bar behind the call controls.
class CallBar : public QWidget {
 public:
  explicit CallBar(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("callBar")); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 140));
    p.drawRoundedRect(QRectF(rect()), 28, 28);
  }
};

}  // namespace

CallOverlay::CallOverlay(CallState& calls, std::function<void()> onMinimize, QWidget* parent)
    : QWidget(parent), _calls(calls), _onMinimize(std::move(onMinimize)) {
  setObjectName(QStringLiteral("callOverlay"));
  setFocusPolicy(Qt::StrongFocus);

  _centre = new QWidget(this);
  auto* column = new QVBoxLayout(_centre);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  _avatar = new AvatarCircle(120, std::nullopt, Icon::person);
  _ring = new SpeakingRing(_avatar, _centre);
  column->addWidget(_ring, 0, Qt::AlignHCenter);
  column->addSpacing(18);
  _name = whiteLabel(_centre, 24, QFont::ExtraBold);
  _name->setObjectName(QStringLiteral("callName"));
  column->addWidget(_name);
  column->addSpacing(6);
  _status = whiteLabel(_centre, 15, QFont::Normal, 178);
  _status->setObjectName(QStringLiteral("callStatus"));
  column->addWidget(_status);
  column->addSpacing(12);
  _badge = new QualityBadge(LinkQuality::good, true, _centre);
  column->addWidget(_badge, 0, Qt::AlignHCenter);

  _speaking = new SpeakingFrame(0, this);

  _top = new QWidget(this);
  auto* top = new QVBoxLayout(_top);
  top->setContentsMargins(0, 0, 0, 0);
  top->setSpacing(2);
  _topName = whiteLabel(_top, 18, QFont::ExtraBold, 255, true);
  top->addWidget(_topName);
  _topStatus = whiteLabel(_top, 14, QFont::DemiBold, 255, true);
  top->addWidget(_topStatus);
  _topBadge = new QualityBadge(LinkQuality::good, true, _top);
  top->addWidget(_topBadge, 0, Qt::AlignHCenter);

  _notice = new SnapshotNotice(this);

  _back = new BackButton(this);
  // With CallLayer's callback the overlay is hidden and marked for deletion during this click, so
  // code added after the call must not count on the overlay staying.
  connect(_back, &QAbstractButton::clicked, this, [this] {
    if (_onMinimize) _onMinimize();
  });

  _bar = new CallBar(this);
  auto* row = new QHBoxLayout(_bar);
  row->setContentsMargins(22, 14, 22, 10);
  row->setSpacing(20);
  _mute = new CallRoundButton(CallIcon::mic, 64, 28, _bar);
  _mute->setObjectName(QStringLiteral("callMute"));
  connect(_mute, &QAbstractButton::clicked, this, [this] { _calls.toggleMute(); });
  row->addWidget(_mute);
  _hangUp = new CallRoundButton(CallIcon::callEnd, 64, 28, _bar);
  _hangUp->setObjectName(QStringLiteral("callHangUp"));
  _hangUp->setLook(CallIcon::callEnd, callColors::hangUp, Qt::white);
  _hangUp->setLabel(l10n().callHangUp());
  connect(_hangUp, &QAbstractButton::clicked, this, [this] { _calls.hangUp(); });
  row->addWidget(_hangUp);

  connect(&_calls, &CallState::changed, this, &CallOverlay::_refresh);
  _refresh();
}

QString CallOverlay::statusText() const { return _status->text(); }

// isHidden() reads the view's own flag. isVisible() would be false until the overlay itself is on
// screen, and _refresh already asks from the constructor.
bool CallOverlay::showsRemoteVideo() const { return _remote && !_remote->isHidden(); }

QStringList CallOverlay::barLabels() const {
  QStringList labels;
  for (CallRoundButton* b : {_mute, _hangUp}) {
    if (!b->isHidden()) labels << b->label();
  }
  return labels;
}

void CallOverlay::_refresh() {
  const bool connected = _calls.phase == CallPhase::connected;
  const QString name = _calls.otherName();
  const QString status = callStatus(_calls);
  const LinkQuality quality = connected ? _calls.otherQuality() : LinkQuality::good;
  const bool speaking = connected && _calls.otherSpeaking();

  // Must come before the layouts are switched: whether a remote view exists now decides which of
  // the two shows.
  _showRemote(shownRemoteVideo(_calls));
  const bool video = showsRemoteVideo();
  _centre->setVisible(!video);
  _top->setVisible(video);
  _speaking->setVisible(video);
  _avatar->setUrl(_calls.peer ? _calls.peer->fullAvatarUrl() : std::nullopt);
  _ring->setSpeaking(speaking);
  _name->setText(name);
  _status->setText(status);
  _badge->setQuality(quality);
  _topName->setText(name);
  _topStatus->setText(status);
  _topBadge->setQuality(quality);
  _speaking->setSpeaking(video && speaking);
  _notice->setText(_calls.notice);
  _showOwn(shownOwnVideo(_calls));

  // Until the call is connected the mute button is hidden, so the bar's width changes with the
  // phase; _place below centres it again.
  _mute->setVisible(connected);
  _mute->setLook(_calls.muted ? CallIcon::micOff : CallIcon::mic, _calls.muted ? QColor(Qt::white) : kPlain,
                 _calls.muted ? QColor(Qt::black) : QColor(Qt::white));
  _mute->setLabel(_calls.muted ? l10n().callUnmute() : l10n().callMute());
  _place();
}

// A null or different renderer drops the old view; the same one leaves it alone, so repeated
// refreshes do not remake the picture.
void CallOverlay::_showRemote(VideoRenderer* renderer) {
  if (_remote && _remote->renderer() != renderer) {
    delete _remote;
    _remote = nullptr;
  }
  if (renderer && !_remote) {
    _remote = new VideoView(renderer, this);
    _remote->setObjectName(QStringLiteral("remoteVideo"));
    _remote->setAttribute(Qt::WA_TransparentForMouseEvents);
    _remote->setGeometry(rect());
    // Put beneath its siblings once, at creation; _place never raises it.
    _remote->lower();
    // A child added to a visible parent stays hidden until it is shown, and showsRemoteVideo()
    // reads that flag.
    _remote->show();
  }
}

void CallOverlay::_showOwn(VideoRenderer* renderer) {
  // The cast holds because the frame's content is set only below, with a VideoView.
  auto* shown = _own ? static_cast<VideoView*>(_own->content()) : nullptr;
  if (_own && (!shown || shown->renderer() != renderer)) {
    delete _own;
    _own = nullptr;
  }
  if (renderer && !_own) {
    _own = new FloatingCornerWindow(QSize(240, 150), QPointF(1, -1), QMarginsF(16, 16, 16, 120), nullptr, this);
    _own->setObjectName(QStringLiteral("ownPicture"));
    auto* view = new VideoView(renderer);
    view->setFill(true);
    view->setMirrored(true);
    // Lets the mouse reach the frame around the picture, which is what gets dragged.
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    _own->setContent(view);
    _own->show();
  }
}

void CallOverlay::_place() {
  if (_remote) _remote->setGeometry(rect());
  _centre->adjustSize();
  // Centred, then lifted by 40: a block 300 high in a height of 800 starts at 250 - 40 = 210.
  _centre->move((width() - _centre->width()) / 2, (height() - _centre->height()) / 2 - 40);
  _top->adjustSize();
  // sizeHint() is not bound by the width fixed in an earlier pass, so the block can grow for a
  // longer name and shrink again, but never below 320.
  _top->setFixedWidth(std::max(_top->sizeHint().width(), 320));
  _top->move((width() - _top->width()) / 2, 18);
  _notice->move((width() - _notice->width()) / 2, 104);
  _back->move(12, 12);
  _bar->adjustSize();
  _bar->move((width() - _bar->width()) / 2, height() - 24 - _bar->height());
  // From the bottom: picture, marks, frame, controls.
  _speaking->raise();
  _notice->raise();
  // Above the marks but under the back button and the bar, which stay clickable wherever the frame
  // is dragged.
  if (_own) _own->raise();
  _back->raise();
  _bar->raise();
}

void CallOverlay::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _place();
}

void CallOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // CallLayer paints no background of its own, so without this fill the app beneath would show
  // through.
  p.fillRect(rect(), kBackdrop);
}

void CallOverlay::keyPressEvent(QKeyEvent* event) {
  // Tab moves between the overlay's own controls; every other key stops here.
  if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) return QWidget::keyPressEvent(event);
  // Keys that a focused button does not use bubble up to here; accepting them stops them from
  // going on to the parent widgets.
  event->accept();
}

void CallOverlay::keyReleaseEvent(QKeyEvent* event) { event->accept(); }

}  // namespace bw
