#include "app/widgets/emoji_grid.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QToolTip>

#include <cmath>

#include "app/theme/theme_controller.h"
#include "app/widgets/emoji_pixmap_cache.h"
#include "app/widgets/navigator.h"

namespace bw {

EmojiGridView::EmojiGridView(QWidget* parent) : QAbstractScrollArea(parent) {
  setObjectName(QStringLiteral("emojiGrid"));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setMouseTracking(true);
  viewport()->setAutoFillBackground(false);
  repaintOnThemeChange(viewport());
  _tooltipTimer.setSingleShot(true);
  _tooltipTimer.setInterval(kTooltipDelayMs);
  connect(&_tooltipTimer, &QTimer::timeout, this, [this] {
    if (_hover < 0 || !tooltipFor) return;
    QToolTip::showText(_hoverGlobal, tooltipFor(*_entries[_hover]), viewport());
  });
  _holdTimer.setSingleShot(true);
  connect(&_holdTimer, &QTimer::timeout, this, [this] {
    if (_pressed < 0 || _pressed >= _entries.size()) return;
    _pressTaken = true;
    if (onMore) onMore(*_entries[_pressed]);
  });
}

void EmojiGridView::setEntries(QList<const StickerInfo*> entries) {
  _entries = std::move(entries);
  _hover = -1;
  _pressed = -1;
  _tooltipTimer.stop();
  syncScrollBar();
  verticalScrollBar()->setValue(0);
  viewport()->update();
}

int EmojiGridView::columns() const {
  const double avail = std::max(1.0, viewport()->width() - 2 * kPad);
  // The fewest columns that keep each one at most kMaxCell wide.
  return std::max(1, int(std::ceil((avail + kGap) / (kMaxCell + kGap) - 1e-9)));
}

double EmojiGridView::cellSide() const {
  const int n = columns();
  const double avail = std::max(1.0, viewport()->width() - 2 * kPad);
  return std::max(1.0, (avail - (n - 1) * kGap) / n);
}

double EmojiGridView::contentHeight() const {
  const int n = columns();
  const int rows = int((_entries.size() + n - 1) / n);
  if (rows == 0) return 0;
  return 2 * kPad + rows * cellSide() + (rows - 1) * kGap;
}

QRectF EmojiGridView::cellRect(int index) const {
  const int n = columns();
  const double side = cellSide();
  const int row = index / n, column = index % n;
  return QRectF(kPad + column * (side + kGap), kPad + row * (side + kGap) - verticalScrollBar()->value(), side, side);
}

int EmojiGridView::indexAt(QPointF pos) const {
  const int n = columns();
  const double side = cellSide();
  const double x = pos.x() - kPad, y = pos.y() + verticalScrollBar()->value() - kPad;
  if (x < 0 || y < 0) return -1;
  const int column = int(x / (side + kGap)), row = int(y / (side + kGap));
  if (column >= n || x - column * (side + kGap) > side || y - row * (side + kGap) > side) return -1;
  const int index = row * n + column;
  return index < _entries.size() ? index : -1;
}

const StickerInfo& EmojiGridView::shown(int index) const {
  const StickerInfo& listed = *_entries[index];
  return shownFor ? shownFor(listed) : listed;
}

void EmojiGridView::syncScrollBar() {
  const double side = cellSide();
  verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(contentHeight() - viewport()->height()))));
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setSingleStep(int(side + kGap));
}

void EmojiGridView::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  const AppColors& c = appColors();
  const int n = columns();
  const double side = cellSide();
  const double top = verticalScrollBar()->value();
  const int firstRow = std::max(0, int((top - kPad) / (side + kGap)));
  const int lastRow = int((top + viewport()->height() - kPad) / (side + kGap));
  const qreal dpr = viewport()->devicePixelRatioF();
  EmojiPixmapCache& cache = EmojiPixmapCache::instance();
  _painted = 0;
  for (int i = firstRow * n; i < std::min<int>(_entries.size(), (lastRow + 1) * n); ++i) {
    const QRectF cell = cellRect(i);
    if (i == _hover) {
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(compositeOver(c.accent, 0.12, c.surface));
      p.drawRoundedRect(cell, 8, 8);
    }
    const QRectF image = cell.adjusted(kInset, kInset, -kInset, -kInset);
    const QPixmap pixmap = cache.pixmap(shown(i).key, image.width(), dpr);
    if (!pixmap.isNull()) p.drawPixmap(image.topLeft(), pixmap);
    ++_painted;
  }
}

void EmojiGridView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  syncScrollBar();
}

void EmojiGridView::setHover(int index) {
  if (index == _hover) return;
  _hover = index;
  QToolTip::hideText();
  if (index >= 0) {
    _tooltipTimer.start();
  } else {
    _tooltipTimer.stop();
  }
  viewport()->update();
}

void EmojiGridView::mousePressEvent(QMouseEvent* event) {
  const int index = indexAt(event->position());
  _tooltipTimer.stop();
  if (index < 0) return QAbstractScrollArea::mousePressEvent(event);
  event->accept();
  if (event->button() == Qt::RightButton) {
    _pressed = -1;
    if (onMore) onMore(*_entries[index]);
    return;
  }
  if (event->button() == Qt::LeftButton) {
    _pressed = index;
    _pressTaken = false;
    _holdTimer.start(QGuiApplication::styleHints()->mousePressAndHoldInterval());
  }
}

void EmojiGridView::mouseReleaseEvent(QMouseEvent* event) {
  _holdTimer.stop();
  const int pressed = std::exchange(_pressed, -1);
  if (event->button() != Qt::LeftButton || pressed < 0) return QAbstractScrollArea::mouseReleaseEvent(event);
  event->accept();
  // A long press has already opened the more-options; the release that ends it is no click.
  if (_pressTaken || indexAt(event->position()) != pressed) return;
  if (onClick) onClick(shown(pressed));
}

void EmojiGridView::mouseMoveEvent(QMouseEvent* event) {
  const int index = indexAt(event->position());
  _hoverGlobal = event->globalPosition().toPoint();
  if (_pressed >= 0 && index != _pressed) _holdTimer.stop();
  setHover(index);
  viewport()->setCursor(index >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
  QAbstractScrollArea::mouseMoveEvent(event);
}

void EmojiGridView::leaveEvent(QEvent* event) {
  setHover(-1);
  QAbstractScrollArea::leaveEvent(event);
}

bool EmojiGridView::viewportEvent(QEvent* event) {
  // The tooltip follows its own delay, not the platform's.
  if (event->type() == QEvent::ToolTip) return true;
  if (event->type() == QEvent::Leave) setHover(-1);
  return QAbstractScrollArea::viewportEvent(event);
}

}  // namespace bw
