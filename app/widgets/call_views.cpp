/*
 * Paints the small widgets the call views are assembled from and runs their fades. Setters store a
 * value, refit the widget where its text decides the size, and ask for a repaint; the paint
 * handlers then work from the stored members. The speaking frame and the snapshot notice each own
 * an animation made by fadeOf and restarted by fadeTo, whose ticks write the member that
 * paintEvent turns into opacity. Sizes are fixed from sizeHint, so a setter that changes a text
 * has to fix the size again.
 */
#include "app/widgets/call_views.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVariantAnimation>

#include "app/l10n/tr.h"
#include "app/widgets/floating_note.h"

namespace bw {
namespace {

constexpr int kLabelGap = 6;

// The animation is a child of `owner` and goes with it. On each tick `apply` stores the value
// before the repaint is asked for, so the paint sees the new one. Nothing runs until fadeTo starts
// it.
QVariantAnimation* fadeOf(QWidget* owner, int ms, std::function<void(qreal)> apply) {
  auto* fade = new QVariantAnimation(owner);
  fade->setDuration(ms);
  fade->setStartValue(0.0);
  fade->setEndValue(1.0);
  QObject::connect(fade, &QVariantAnimation::valueChanged, owner, [owner, apply = std::move(apply)](const QVariant& v) {
    apply(v.toReal());
    owner->update();
  });
  return fade;
}

// Runs `fade` from where the value is now to `target`.
void fadeTo(QVariantAnimation* fade, qreal now, qreal target) {
  // Stopping cuts a running fade short without `finished` being emitted. The duration stays the
  // same whatever the distance: going from 0.4 back to 0 takes as long as going from 1.
  fade->stop();
  fade->setStartValue(now);
  fade->setEndValue(target);
  fade->start();
}

}  // namespace

void showCallError(QWidget* context, const QString& text) {
  // An empty text shows nothing either, so a caller can pass on a message that may be empty.
  if (!context || text.isEmpty()) return;
  showFloatingNote(context->window(), text, std::chrono::milliseconds(3000));
}

QFont callFont(qreal px, int weight) {
  QFont f;
  // QFont takes whole pixel sizes above 0, so a fraction is rounded: 12.5 becomes 13.
  f.setPixelSize(qRound(px));
  f.setWeight(QFont::Weight(weight));
  return f;
}

// ---- CallRoundButton ----

CallRoundButton::CallRoundButton(CallIcon icon, int diameter, int iconSize, QWidget* parent)
    : QAbstractButton(parent), _icon(icon), _diameter(diameter), _iconSize(iconSize) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  // The label is still empty here, so the first size is the bare circle.
  setFixedSize(sizeHint());
}

void CallRoundButton::setLook(CallIcon icon, QColor background, QColor foreground) {
  _icon = icon;
  _background = background;
  _foreground = foreground;
  update();
}

void CallRoundButton::setLabel(const QString& label) {
  _label = label;
  setAccessibleName(label);
  // The size is fixed, so a new label needs it taken again; an empty one shrinks the button back
  // to the circle.
  setFixedSize(sizeHint());
  update();
}

QSize CallRoundButton::sizeHint() const {
  if (_label.isEmpty()) return {_diameter, _diameter};
  const QFontMetrics metrics(callFont(12));
  // With a diameter of 56, a label 70 wide makes the button 74 wide, while one of up to 52 leaves
  // it at 56.
  return {std::max(_diameter, metrics.horizontalAdvance(_label) + 4), _diameter + kLabelGap + metrics.height()};
}

void CallRoundButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Centred across a button that its label made wider, and at the top to leave room below: width
  // 74 and diameter 56 put the left edge at 9.
  const QRectF circle((width() - _diameter) / 2.0, 0, _diameter, _diameter);
  p.setPen(Qt::NoPen);
  p.setBrush(isDown() ? _background.darker(115) : _background);
  p.drawEllipse(circle);
  if (hasFocus()) {
    p.setPen(QPen(QColor(255, 255, 255, 200), 2));
    p.setBrush(Qt::NoBrush);
    // Drawn 1 further in, half the pen's width, so that the ring stays within the circle and the
    // widget does not clip it.
    p.drawEllipse(circle.adjusted(1, 1, -1, -1));
  }
  // The same margin on all four sides centres the icon: diameter 56 and icon 24 give 16.
  const qreal inset = (_diameter - _iconSize) / 2.0;
  paintCallIcon(p, _icon, circle.adjusted(inset, inset, -inset, -inset), _foreground);
  if (!_label.isEmpty()) {
    p.setFont(callFont(12));
    p.setPen(QColor(255, 255, 255, 178));
    p.drawText(QRectF(0, _diameter + kLabelGap, width(), height() - _diameter - kLabelGap), Qt::AlignHCenter | Qt::AlignTop,
               _label);
  }
}

// ---- QualityBadge ----

QualityBadge::QualityBadge(LinkQuality quality, bool showLabel, QWidget* parent)
    : QWidget(parent), _quality(quality), _showLabel(showLabel) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Goes through the setter so that the name, the size and the hidden state for a good link hold
  // from the start.
  setQuality(quality);
}

void QualityBadge::setQuality(LinkQuality quality) {
  // Stored first, because text() and sizeHint() below read it.
  _quality = quality;
  setAccessibleName(text());
  setVisible(quality != LinkQuality::good);
  setFixedSize(sizeHint());
  updateGeometry();
  update();
}

QString QualityBadge::text() const {
  switch (_quality) {
    case LinkQuality::good:
      return {};
    case LinkQuality::weak:
      return l10n().callWeakConnection();
    case LinkQuality::lost:
      return l10n().callConnectionInterrupted();
  }
  return {};
}

QSize QualityBadge::sizeHint() const {
  if (_quality == LinkQuality::good) return {0, 0};
  const int textWidth = _showLabel ? QFontMetrics(callFont(12.5, QFont::Bold)).horizontalAdvance(text()) + 6 : 0;
  // The icon and its side margins take 32; a text 100 wide adds 106 with the gap of 6 before it,
  // 138 in all.
  return {8 + 16 + textWidth + 8, 26};
}

void QualityBadge::paintEvent(QPaintEvent*) {
  if (_quality == LinkQuality::good) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 140));
  // Half the height as the radius makes a pill: 13 at a height of 26.
  p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
  const QColor colour = _quality == LinkQuality::weak ? callColors::weak : callColors::lost;
  paintCallIcon(p, _quality == LinkQuality::weak ? CallIcon::signalWeak : CallIcon::signalNone, QRectF(8, 5, 16, 16),
                colour);
  if (_showLabel) {
    p.setFont(callFont(12.5, QFont::Bold));
    p.setPen(colour);
    // The text starts after 8 + 16 + 6 = 30. At a width of 138 its box is 102 wide, enough for the
    // 100 measured in sizeHint.
    p.drawText(QRectF(30, 0, width() - 36, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  }
}

// ---- SpeakingFrame ----

SpeakingFrame::SpeakingFrame(int radius, QWidget* parent)
    : QWidget(parent), _radius(radius), _fade(fadeOf(this, 150, [this](qreal v) { _opacity = v; })) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  if (parent) {
    // Takes the parent's size at once; later resizes arrive through the event filter.
    setGeometry(parent->rect());
    parent->installEventFilter(this);
  }
}

void SpeakingFrame::setSpeaking(bool speaking) {
  // The same state again must not restart the fade.
  if (speaking == _speaking) return;
  _speaking = speaking;
  // Starts from the opacity reached so far, so speech that ends halfway through the fade-in goes
  // from 0.5 down to 0 without a jump.
  fadeTo(_fade, _opacity, speaking ? 1.0 : 0.0);
}

bool SpeakingFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  // The frame just watches; false lets the parent handle its own event.
  return false;
}

void SpeakingFrame::paintEvent(QPaintEvent*) {
  if (_opacity <= 0) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(_opacity);
  p.setPen(QPen(callColors::speaking, 3));
  p.setBrush(Qt::NoBrush);
  // The pen is centred on its path, so half of its width of 3 is taken off each side; otherwise
  // the outer half would be clipped.
  p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), _radius, _radius);
}

// ---- SpeakingRing ----

SpeakingRing::SpeakingRing(QWidget* avatar, QWidget* parent) : QWidget(parent) {
  // The ring takes the avatar as its child and measures it once, so the avatar needs its final
  // size before it is passed in. One of 80 gives a ring of 88. The frame is created afterwards and
  // so lies above the avatar.
  avatar->setParent(this);
  avatar->move(4, 4);
  setFixedSize(avatar->width() + 8, avatar->height() + 8);
  // A frame as round as the ring: the same border and fade as a tile's.
  _frame = new SpeakingFrame(width() / 2, this);
}

void SpeakingRing::setSpeaking(bool speaking) { _frame->setSpeaking(speaking); }

bool SpeakingRing::speaking() const { return _frame->speaking(); }

// ---- SnapshotNotice ----

SnapshotNotice::SnapshotNotice(QWidget* parent)
    : QWidget(parent), _fade(fadeOf(this, 200, [this](qreal v) { _progress = v; })) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  connect(_fade, &QVariantAnimation::finished, this, [this] {
    // After the cross-fade the old text is dropped and the widget shrinks to the current one, or
    // to nothing if there is none.
    _leaving.reset();
    setFixedSize(sizeHint());
  });
  setFixedSize(sizeHint());
}

void SnapshotNotice::setText(std::optional<QString> text) {
  if (text == _text) return;
  // The outgoing text is saved before it is replaced, and the size is taken while both are set. No
  // more than two are kept: a third text arriving mid-fade pushes out the one that was leaving.
  _leaving = _text;
  _text = std::move(text);
  // A paint before the first tick then shows the old text in full and the new one not yet.
  _progress = 0;
  setFixedSize(sizeHint());
  fadeTo(_fade, 0.0, 1.0);
}

// The wider text decides, so neither pill is cut off while they cross. A text 100 wide needs 14 +
// 16 + 8 + 100 + 14 = 152.
QSize SnapshotNotice::sizeHint() const {
  const QFontMetrics metrics(callFont(13, QFont::DemiBold));
  int width = 0;
  for (const auto& t : {_text, _leaving}) {
    if (t) width = std::max(width, 14 + 16 + 8 + metrics.horizontalAdvance(*t) + 14);
  }
  return {width, width ? 34 : 0};
}

void SnapshotNotice::_paintPill(QPainter& p, const QString& text, qreal opacity) {
  const QFontMetrics metrics(callFont(13, QFont::DemiBold));
  const qreal w = 14 + 16 + 8 + metrics.horizontalAdvance(text) + 14;
  // Each pill is as wide as its own text needs and centred: one of 120 in a widget of 152 starts
  // at 16.
  const QRectF pill((width() - w) / 2, 0, w, height());
  // Replaces the opacity the pill before it left on the painter; the two do not multiply.
  p.setOpacity(opacity);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 178));
  p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
  paintCallIcon(p, CallIcon::camera, QRectF(pill.left() + 14, (height() - 16) / 2.0, 16, 16), Qt::white);
  p.setFont(callFont(13, QFont::DemiBold));
  p.setPen(Qt::white);
  p.drawText(pill.adjusted(14 + 16 + 8, 0, -14, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
}

void SnapshotNotice::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The leaving pill is drawn first, so the new one lies on top. At a progress of 0.25 they have
  // opacities of 0.75 and 0.25.
  if (_leaving && _progress < 1) _paintPill(p, *_leaving, 1 - _progress);
  if (_text) _paintPill(p, *_text, _progress);
}

// ---- SavePictureButton ----

SavePictureButton::SavePictureButton(int size, QWidget* parent) : QAbstractButton(parent), _size(size) {
  setFixedSize(size, size);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(l10n().callSavePicture());
  setToolTip(l10n().callSavePicture());
}

void SavePictureButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 140));
  p.drawEllipse(QRectF(rect()));
  // A size of 40 gives an icon of 20.8 with 9.6 free on each side.
  const qreal icon = _size * 0.52;
  const qreal inset = (_size - icon) / 2;
  paintCallIcon(p, CallIcon::camera, QRectF(inset, inset, icon, icon), Qt::white);
}

// ---- SharingBanner ----

SharingBanner::SharingBanner(std::function<void()> onStop, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  // The left margin keeps free the place where paintEvent draws the icon: 16 before it, 18 for it
  // and 10 after. The two must change together.
  row->setContentsMargins(16 + 18 + 10, 8, 8, 8);
  row->setSpacing(12);
  auto* text = new QLabel(l10n().callSharingYourScreen(), this);
  text->setTextFormat(Qt::PlainText);
  text->setFont(callFont(14, QFont::Bold));
  text->setStyleSheet(QStringLiteral("color: white;"));
  row->addWidget(text);
  auto* stop = new QPushButton(l10n().callStopSharing(), this);
  stop->setObjectName(QStringLiteral("stopSharing"));
  stop->setCursor(Qt::PointingHandCursor);
  stop->setFont(callFont(13, QFont::Bold));
  stop->setStyleSheet(
      QStringLiteral("QPushButton { color: white; background: rgba(0,0,0,66); border: none; border-radius: 14px;"
                     " padding: 6px 14px; }"));
  // The connection owns the callback; an empty one is allowed and leaves the button without
  // effect.
  connect(stop, &QPushButton::clicked, this, [onStop = std::move(onStop)] {
    if (onStop) onStop();
  });
  row->addWidget(stop);
  adjustSize();
}

void SharingBanner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(callColors::hangUp);
  p.drawRoundedRect(QRectF(rect()), 20, 20);
  paintCallIcon(p, CallIcon::screenShare, QRectF(16, (height() - 18) / 2.0, 18, 18), Qt::white);
}

}  // namespace bw
