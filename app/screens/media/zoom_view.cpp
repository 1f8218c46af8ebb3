#include "app/screens/media/zoom_view.h"

#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "app/screens/chat/bubbles/bubble_media.h"
#include "app/screens/chat/bubbles/media_views.h"
#include "app/services/core/detached.h"
#include "app/utils/life_guard.h"
#include "app/utils/worker.h"
#include "app/widgets/chat_icons.h"

namespace bw {
namespace {

// The picture's size as shown, after its EXIF orientation; empty when the header is unreadable.
QSize orientedSize(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  QSize size = reader.size();
  // A quarter turn swaps the sides: 4000 x 3000 as stored becomes 3000 x 4000 as shown.
  if (size.isValid() && reader.transformation().testFlag(QImageIOHandler::TransformationRotate90)) size.transpose();
  return size.isValid() ? size : QSize();
}

}  // namespace

ZoomView::ZoomView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("zoomView"));
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(false);
  _spin.setInterval(33);
  connect(&_spin, &QTimer::timeout, this, [this] {
    ++_spinStep;
    update();
  });
  _spin.start();
  _decodeSoon.setSingleShot(true);
  _decodeSoon.setInterval(0);
  connect(&_decodeSoon, &QTimer::timeout, this, &ZoomView::startDecode);
  _longPress.setSingleShot(true);
  _longPress.setInterval(500);
  connect(&_longPress, &QTimer::timeout, this, [this] {
    if (_pressAt && !_dragged) {
      const QPoint global = mapToGlobal(_pressAt->toPoint());
      // With the press cleared, the release that follows does not count as a tap and further
      // movement does not drag.
      _pressAt.reset();
      emit contextRequested(global);
    }
  });
}

ZoomView::~ZoomView() = default;

void ZoomView::setScaleRange(double smallest, double largest) {
  _smallest = smallest;
  _largest = largest;
  _scale = std::clamp(_scale, _smallest, _largest);
  clampOffset();
  update();
}

void ZoomView::setPicture(QByteArray bytes, QImage standIn) {
  _bytes = std::move(bytes);
  _standIn = std::move(standIn);
  _image = QImage();
  _natural = orientedSize(_bytes);
  if (!_natural.isValid() && !_standIn.isNull()) _natural = _standIn.size();
  _state = State::picture;
  _spin.stop();
  _scale = 1;
  _offset = {};
  if (!_natural.isValid()) {
    setBroken();
    return;
  }
  decodeIfNeeded();
  update();
}

void ZoomView::setBroken() {
  _state = State::broken;
  _spin.stop();
  _bytes.clear();
  _image = QImage();
  _standIn = QImage();
  update();
}

// The smaller ratio wins, so the whole picture fits: 4000 x 3000 in a 1000 x 600 view gives
// min(0.25, 0.2) = 0.2. A view without area gives 1, which keeps zoomAt() from dividing by zero.
double ZoomView::fitScale() const {
  if (!_natural.isValid() || width() <= 0 || height() <= 0) return 1;
  return std::min(double(width()) / _natural.width(), double(height()) / _natural.height());
}

QRectF ZoomView::pictureRect() const {
  if (_state != State::picture || !_natural.isValid()) return {};
  const QSizeF shown = QSizeF(_natural) * (fitScale() * _scale);
  const QPointF centred((width() - shown.width()) / 2, (height() - shown.height()) / 2);
  return QRectF(centred + _offset, shown);
}

int ZoomView::wantedWidth() const {
  // Turns widget units into device pixels: 4000 x 0.2 at scale 1 and a pixel ratio of 2 asks for
  // 1600. The picture's own width is the upper bound, since decoding wider would add no detail.
  const double shown = _natural.width() * fitScale() * _scale * devicePixelRatioF();
  return std::clamp(int(std::ceil(shown)), 1, std::max(1, _natural.width()));
}

void ZoomView::clampOffset() {
  // At scale 2 a 4000 x 3000 picture in a 1000 x 600 view is shown at 1600 x 1200, so the offset
  // may go 300 either way on both axes.
  const QSizeF shown = QSizeF(_natural) * (fitScale() * _scale);
  // Smaller than the view on an axis: centred there; larger: its edges stay outside the view.
  const double roomX = std::max(0.0, (shown.width() - width()) / 2);
  const double roomY = std::max(0.0, (shown.height() - height()) / 2);
  _offset.setX(std::clamp(_offset.x(), -roomX, roomX));
  _offset.setY(std::clamp(_offset.y(), -roomY, roomY));
}

void ZoomView::zoomAt(QPointF at, double factor) {
  if (_state != State::picture || !_natural.isValid()) return;
  const double next = std::clamp(_scale * factor, _smallest, _largest);
  if (next == _scale) return;
  const QRectF before = pictureRect();
  // The point under the cursor, in picture pixels. The new offset puts the same point back under
  // the cursor, as far as clampOffset() allows.
  const QPointF inPicture = (at - before.topLeft()) / (fitScale() * _scale);
  _scale = next;
  const QSizeF shown = QSizeF(_natural) * (fitScale() * _scale);
  const QPointF centred((width() - shown.width()) / 2, (height() - shown.height()) / 2);
  _offset = at - inPicture * (fitScale() * _scale) - centred;
  clampOffset();
  decodeIfNeeded();
  update();
}

void ZoomView::decodeIfNeeded() {
  // One turn later, so a show and the resizes that follow it make one decode at the final size.
  if (!_decodeSoon.isActive()) _decodeSoon.start();
}

void ZoomView::startDecode() {
  // One decode runs at a time, and a hidden view waits, because showEvent() asks again.
  if (_state != State::picture || _bytes.isEmpty() || _decoding || !isVisible() || width() <= 0) return;
  const int wanted = wantedWidth();
  if (decodedWidth() >= wanted || (decodedWidth() > 0 && decodedWidth() >= _natural.width())) return;
  detached(runDecode(_bytes, wanted));
}

// Works on its own copy of the bytes, since setPicture() may replace _bytes while the worker runs;
// comparing the two afterwards tells whether the result still belongs to the current picture.
QCoro::Task<> ZoomView::runDecode(QByteArray bytes, int widthPx) {
  _decoding = true;
  const LifeGuard alive(this);
  auto decoding = guarded(this, runOnWorker([bytes, widthPx] { return decodePicture(bytes, widthPx); }));
  std::optional<QImage> decoded = co_await std::move(decoding);
  if (!decoded || !alive) co_return;
  QImage image = std::move(*decoded);
  _decoding = false;
  if (bytes != _bytes) {  // another picture came meanwhile
    decodeIfNeeded();
    co_return;
  }
  if (image.isNull()) {
    setBroken();
    emit decodeFinished();
    co_return;
  }
  _image = std::move(image);
  _standIn = QImage();
  update();
  emit decodeFinished();
  decodeIfNeeded();  // zoomed further while it ran
}

void ZoomView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QColor white(255, 255, 255);
  switch (_state) {
    case State::loading: {
      const QRectF box(width() / 2.0 - 18, height() / 2.0 - 18, 36, 36);
      paintRing(p, box, white, 3, std::nullopt, (_spinStep % 30) / 30.0);
      return;
    }
    case State::broken: {
      QColor faded = white;
      faded.setAlphaF(0.54);
      paintChatIcon(p, ChatIcon::brokenImage, QRectF(width() / 2.0 - 24, height() / 2.0 - 24, 48, 48), faded);
      return;
    }
    case State::picture: {
      const QImage& shown = _image.isNull() ? _standIn : _image;
      if (!shown.isNull()) p.drawImage(pictureRect(), shown);
      return;
    }
  }
}

void ZoomView::wheelEvent(QWheelEvent* event) {
  // A usual wheel notch reports 120, so one notch zooms by 1.2 and two by 1.44; a purely sideways
  // scroll gives 0 and changes nothing.
  const double steps = event->angleDelta().y() / 120.0;
  if (steps == 0) return;
  zoomAt(event->position(), std::pow(1.2, steps));
  event->accept();
}

void ZoomView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    emit contextRequested(event->globalPosition().toPoint());
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  _pressAt = event->position();
  _lastDrag = event->position();
  _dragged = false;
  _longPress.start();
}

void ZoomView::mouseMoveEvent(QMouseEvent* event) {
  if (!_pressAt) return;
  const QPointF delta = event->position() - _lastDrag;
  // Under 4 px of movement the press may still be a tap. _lastDrag stays put meanwhile, so the
  // first real step includes those pixels.
  if (!_dragged && (event->position() - *_pressAt).manhattanLength() < 4) return;
  _dragged = true;
  _longPress.stop();
  _lastDrag = event->position();
  _offset += delta;
  clampOffset();
  update();
}

void ZoomView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  _longPress.stop();
  const bool tap = _pressAt && !_dragged;
  _pressAt.reset();
  if (tap) emit tapped();
}

// The factor cancels the current scale: 1.5 is multiplied by 1 / 1.5 to reach 1, and 0.8 by 2.5 to
// reach 2, within the limits of setScaleRange(). No press is recorded, so the second release emits
// no tap.
void ZoomView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // Twice the fitted size, or back to fitted.
  zoomAt(event->position(), _scale > 1.01 ? 1 / _scale : 2 / _scale);
}

void ZoomView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  decodeIfNeeded();
}

void ZoomView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  clampOffset();
  decodeIfNeeded();
}

}  // namespace bw
