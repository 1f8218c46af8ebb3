/*
 * Lays out, scrolls and hit-tests a grid whose cells are plain indexes, not widgets; a subclass
 * paints them through `paintCell`. The geometry is not stored: the methods derive it from the
 * viewport width, the count and the scroll bar value, so painting and `indexAt` agree.
 * `syncScrollBar` must therefore follow each change of count or size. The mouse handlers keep a
 * hovered and a pressed index, -1 for none, and two single-shot timers turn these into a tooltip
 * or a long press.
 */
#include "app/widgets/square_grid.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QToolTip>

#include <cmath>

#include "app/widgets/navigator.h"

namespace bw {

SquareGridView::SquareGridView(double maxCell, double gap, double pad, QWidget* parent)
    : QAbstractScrollArea(parent), _maxCell(maxCell), _gap(gap), _pad(pad) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Without tracking, moves would arrive only while a button is held, and hovering would go
  // unnoticed.
  viewport()->setMouseTracking(true);
  viewport()->setAutoFillBackground(false);
  repaintOnThemeChange(viewport());
  _tooltipTimer.setSingleShot(true);
  _tooltipTimer.setInterval(kTooltipDelayMs);
  connect(&_tooltipTimer, &QTimer::timeout, this, [this] {
    if (_hover >= 0 && tooltipAt) QToolTip::showText(_hoverGlobal, tooltipAt(_hover), viewport());
  });
  _holdTimer.setSingleShot(true);
  connect(&_holdTimer, &QTimer::timeout, this, [this] {
    // The press may have been dropped, or its cell removed by `updateCount`, since the timer
    // started.
    if (_pressed < 0 || _pressed >= _count) return;
    _pressTaken = true;
    if (onMoreAt) onMoreAt(_pressed);
  });
}

void SquareGridView::setCount(int count) {
  _count = count;
  _hover = -1;
  _pressed = -1;
  _tooltipTimer.stop();
  syncScrollBar();
  verticalScrollBar()->setValue(0);
  viewport()->update();
}

// Hover and press survive if their cells still exist. The scroll value changes only if the new
// range no longer contains it.
void SquareGridView::updateCount(int count) {
  if (count == _count) return;
  _count = count;
  if (_hover >= _count) _hover = -1;
  if (_pressed >= _count) _pressed = -1;
  syncScrollBar();
  viewport()->update();
}

// n cells of side s fill n * s + (n - 1) * gap, so s stays within the maximum when n >= (avail +
// gap) / (max + gap). With a maximum of 100 and a gap of 8, 424 px gives 432 / 108 = 4 columns and
// 428 px gives 5. The 1e-9 keeps a rounding error just above 4 from adding a column.
int SquareGridView::columns() const {
  const double avail = std::max(1.0, viewport()->width() - 2 * _pad);
  // The fewest columns that keep each one at most _maxCell wide.
  return std::max(1, int(std::ceil((avail + _gap) / (_maxCell + _gap) - 1e-9)));
}

double SquareGridView::cellSide() const {
  const int n = columns();
  const double avail = std::max(1.0, viewport()->width() - 2 * _pad);
  return std::max(1.0, (avail - (n - 1) * _gap) / n);
}

double SquareGridView::contentHeight() const {
  const int n = columns();
  // Rounds up to count a partly filled last row: 11 cells in 5 columns give 15 / 5 = 3 rows.
  const int rows = (_count + n - 1) / n;
  if (rows == 0) return 0;
  return 2 * _pad + rows * cellSide() + (rows - 1) * _gap;
}

QRectF SquareGridView::cellRect(int index) const {
  const int n = columns();
  const double side = cellSide();
  const int row = index / n, column = index % n;
  return QRectF(_pad + column * (side + _gap), _pad + row * (side + _gap) - verticalScrollBar()->value(), side, side);
}

int SquareGridView::indexAt(QPointF pos) const {
  const int n = columns();
  const double side = cellSide();
  const double x = pos.x() - _pad, y = pos.y() + verticalScrollBar()->value() - _pad;
  // Needed before the casts, which round toward zero: a point just left of or above the first cell
  // would otherwise count as inside it.
  if (x < 0 || y < 0) return -1;
  const int column = int(x / (side + _gap)), row = int(y / (side + _gap));
  // A point in a gap belongs to no cell. With side 80 and gap 8, x = 85 falls in column 0 but lies
  // 85 px into it, past the 80.
  if (column >= n || x - column * (side + _gap) > side || y - row * (side + _gap) > side) return -1;
  const int index = row * n + column;
  return index < _count ? index : -1;
}

// Both ends are inclusive. With 5 columns, a pitch of 88, no padding, scroll 200 and height 300,
// rows 2 to 5 are touched, giving 10 to 29, or 10 to 22 if there are 23 cells. An empty grid gives
// 0 to -1, so a loop over it does not run.
std::pair<int, int> SquareGridView::visibleRange() const {
  const int n = columns();
  const double side = cellSide();
  const double top = verticalScrollBar()->value();
  const int firstRow = std::max(0, int((top - _pad) / (side + _gap)));
  const int lastRow = int((top + viewport()->height() - _pad) / (side + _gap));
  return {std::min(_count, firstRow * n), std::min(_count, (lastRow + 1) * n) - 1};
}

void SquareGridView::syncScrollBar() {
  verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(contentHeight() - viewport()->height()))));
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setSingleStep(int(cellSide() + _gap));
}

void SquareGridView::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  const auto [first, last] = visibleRange();
  _painted = 0;
  for (int i = first; i <= last; ++i) {
    paintCell(p, i, cellRect(i), i == _hover);
    ++_painted;
  }
}

void SquareGridView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  syncScrollBar();
}

void SquareGridView::setHover(int index) {
  // Moves within one cell stop here, so they neither restart the tooltip delay nor hide a tooltip
  // already shown.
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

void SquareGridView::mousePressEvent(QMouseEvent* event) {
  const int index = indexAt(event->position());
  _tooltipTimer.stop();
  if (index < 0) return QAbstractScrollArea::mousePressEvent(event);
  event->accept();
  if (event->button() == Qt::RightButton) {
    // Cancels a left press in progress; its hold timer may still fire but finds no pressed cell.
    _pressed = -1;
    if (onMoreAt) onMoreAt(index);
    return;
  }
  if (event->button() == Qt::LeftButton) {
    _pressed = index;
    _pressTaken = false;
    // Without `onMoreAt` the timer stays off, so a long press still ends as a click.
    if (onMoreAt) _holdTimer.start(QGuiApplication::styleHints()->mousePressAndHoldInterval());
  }
}

void SquareGridView::mouseReleaseEvent(QMouseEvent* event) {
  _holdTimer.stop();
  // Cleared before any callback runs, and also when another button is released, which cancels the
  // click.
  const int pressed = std::exchange(_pressed, -1);
  if (event->button() != Qt::LeftButton || pressed < 0) return QAbstractScrollArea::mouseReleaseEvent(event);
  event->accept();
  // A long press has already opened the more-options; the release that ends it is no click.
  if (_pressTaken || indexAt(event->position()) != pressed) return;
  if (onClickAt) onClickAt(pressed);
}

void SquareGridView::mouseMoveEvent(QMouseEvent* event) {
  const int index = indexAt(event->position());
  _hoverGlobal = event->globalPosition().toPoint();
  // Leaving the pressed cell ends the long press for good, but returning to it before the release
  // still makes a click.
  if (_pressed >= 0 && index != _pressed) _holdTimer.stop();
  setHover(index);
  viewport()->setCursor(index >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
  QAbstractScrollArea::mouseMoveEvent(event);
}

void SquareGridView::leaveEvent(QEvent* event) {
  setHover(-1);
  QAbstractScrollArea::leaveEvent(event);
}

bool SquareGridView::viewportEvent(QEvent* event) {
  // The tooltip follows its own delay, not the platform's.
  if (event->type() == QEvent::ToolTip) return true;
  if (event->type() == QEvent::Leave) setHover(-1);
  return QAbstractScrollArea::viewportEvent(event);
}

}  // namespace bw
