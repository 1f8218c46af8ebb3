/*
 * Floats a rounded frame over its parent that can be tapped or dragged and rests where it was
 * dropped, inside the margins. The resting place is kept as a fraction of the free area rather
 * than in pixels, so a resize of the parent puts the frame at the same relative place. Press, move
 * and release share _dragOffset, which is set only while the left button is held; release either
 * calls the tap callback or stores a new fraction and glides there.
 */
#include "app/widgets/floating_corner_window.h"

#include <QApplication>
#include <QEasingCurve>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>

namespace bw {
namespace {

constexpr qreal kRadius = 18;

}  // namespace

// Alignment runs from -1 to 1 on each axis and becomes a fraction from 0 to 1: (1, -1) turns into
// (1, 0), the top right. The event filter on the parent is what reports its resizes.
FloatingCornerWindow::FloatingCornerWindow(QSize size, QPointF alignment, QMarginsF margin, std::function<void()> onTap,
                                           QWidget* parent)
    : QWidget(parent),
      _size(size),
      _margin(margin),
      _onTap(std::move(onTap)),
      _fraction((alignment.x() + 1) / 2, (alignment.y() + 1) / 2),
      _glide(new QPropertyAnimation(this, "pos", this)) {
  setObjectName(QStringLiteral("floatingCornerWindow"));
  setFixedSize(size);
  _glide->setDuration(kGlideMs);
  _glide->setEasingCurve(QEasingCurve::OutCubic);
  if (_onTap) setCursor(Qt::PointingHandCursor);
  if (parent) parent->installEventFilter(this);
  _settle(false);
}

// Takes over the widget: the previous content is deleted, and the new one becomes a child filling
// the frame. Null just empties it.
void FloatingCornerWindow::setContent(QWidget* content) {
  delete _content;
  _content = content;
  if (!content) return;
  content->setParent(this);
  content->setGeometry(rect());
  content->show();
}

// Gives the range of the frame's top-left corner, not the area it covers. A 100 x 80 frame in 400
// x 300 with margins of 10 may rest from (10, 10) to (290, 210). When the parent is too small,
// right and bottom collapse onto left and top, so the size is never negative.
QRectF FloatingCornerWindow::freeArea(QSizeF area, QSizeF frame, QMarginsF margin) {
  const qreal left = std::clamp(margin.left(), 0.0, area.width());
  const qreal top = std::clamp(margin.top(), 0.0, area.height());
  const qreal right = std::max(left, area.width() - frame.width() - margin.right());
  const qreal bottom = std::max(top, area.height() - frame.height() - margin.bottom());
  return QRectF(QPointF(left, top), QPointF(right, bottom));
}

QPointF FloatingCornerWindow::restingOffset(const QRectF& free, QPointF fraction) {
  return {free.left() + free.width() * fraction.x(), free.top() + free.height() * fraction.y()};
}

// Ignores the margins, so a drag may reach the parent's very edge; a frame larger than the parent
// is held at 0.
QPointF FloatingCornerWindow::clampToArea(QPointF place, QSizeF area, QSizeF frame) {
  return {std::clamp(place.x(), 0.0, std::max(0.0, area.width() - frame.width())),
          std::clamp(place.y(), 0.0, std::max(0.0, area.height() - frame.height()))};
}

// The inverse of restingOffset: in a free range from 10 to 290, x = 150 gives 0.5. Places inside
// the margins clamp to 0 or 1, and a range without extent gives 0 instead of dividing by zero.
QPointF FloatingCornerWindow::fractionAt(QPointF place, const QRectF& free) {
  const qreal x = free.width() > 0 ? std::clamp((place.x() - free.left()) / free.width(), 0.0, 1.0) : 0.0;
  const qreal y = free.height() > 0 ? std::clamp((place.y() - free.top()) / free.height(), 0.0, 1.0) : 0.0;
  return {x, y};
}

QRectF FloatingCornerWindow::_free() const {
  const QSizeF area = parentWidget() ? QSizeF(parentWidget()->size()) : QSizeF(_size);
  return freeArea(area, _size, _margin);
}

void FloatingCornerWindow::_settle(bool glide) {
  const QPoint target = restingOffset(_free(), _fraction).toPoint();
  // A glide still running would overwrite the position set below.
  _glide->stop();
  if (!glide || target == pos()) {
    move(target);
    return;
  }
  _glide->setStartValue(pos());
  _glide->setEndValue(target);
  _glide->start();
}

bool FloatingCornerWindow::eventFilter(QObject* watched, QEvent* event) {
  // The parent's resize moves the frame without a glide, but not while it is held. Returning false
  // lets the parent handle the event as usual.
  if (watched == parent() && event->type() == QEvent::Resize && !_dragOffset) _settle(false);
  return false;
}

void FloatingCornerWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  // Pressing during a glide catches the frame where it is at that moment.
  _glide->stop();
  _pressGlobal = event->globalPosition();
  _pressPlace = pos();
  _dragOffset = _pressPlace;
  _moved = false;
  event->accept();
}

void FloatingCornerWindow::mouseMoveEvent(QMouseEvent* event) {
  if (!_dragOffset) return QWidget::mouseMoveEvent(event);
  const QPointF delta = event->globalPosition() - _pressGlobal;
  // Shorter movements still count as a tap. Once the distance is passed, _moved stays set, so
  // dragging back to the start does not turn into a tap.
  if (!_moved && delta.manhattanLength() < QApplication::startDragDistance()) return;
  _moved = true;
  const QSizeF area = parentWidget() ? QSizeF(parentWidget()->size()) : QSizeF(_size);
  _dragOffset = clampToArea(_pressPlace + delta, area, _size);
  move(_dragOffset->toPoint());
}

void FloatingCornerWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (!_dragOffset || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  const QPointF place = *_dragOffset;
  // The drag state is cleared before the callback, because no member may be touched after it.
  _dragOffset.reset();
  if (!_moved) {
    if (_onTap) _onTap();  // may delete this frame
    return;
  }
  // Dropped at x = 295 where the free range ends at 290, the fraction clamps to 1 and the frame
  // glides back to 290.
  _fraction = fractionAt(place, _free());
  _settle(true);
}

void FloatingCornerWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  QPainterPath rounded;
  rounded.addRoundedRect(QRectF(rect()), kRadius, kRadius);
  // The mask also clips the content, which would otherwise cover the rounded corners.
  setMask(QRegion(rounded.toFillPolygon().toPolygon()));
  if (_content) _content->setGeometry(rect());
}

void FloatingCornerWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // The black ground shows wherever the content does not paint, or when there is none.
  p.setBrush(Qt::black);
  p.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
}

}  // namespace bw
