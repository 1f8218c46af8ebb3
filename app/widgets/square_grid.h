#pragma once
// A virtual grid of square cells: the fewest columns that keep each at most `maxCell` wide,
// `gap` between cells and `pad` around them; only the cells on screen are painted. Clicks,
// right-clicks, long presses and a hover tooltip after its own delay are reported by index.
// The emoji grid and the GIF grid paint their cells on it.

#include <functional>

#include <QAbstractScrollArea>
#include <QTimer>

namespace bw {

class SquareGridView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  static constexpr int kTooltipDelayMs = 600;

  SquareGridView(double maxCell, double gap, double pad, QWidget* parent = nullptr);

  // Shows `count` cells from the top.
  void setCount(int count);
  // Changes the count keeping the scroll position (a list that grows while it is looked at).
  void updateCount(int count);
  int count() const { return _count; }

  std::function<QString(int index)> tooltipAt;
  std::function<void(int index)> onClickAt;
  // A right-click or a long press; without it both do nothing.
  std::function<void(int index)> onMoreAt;

  int columns() const;
  double cellSide() const;
  // In viewport coordinates at the current scroll position.
  QRectF cellRect(int index) const;
  int indexAt(QPointF viewportPos) const;
  double contentHeight() const;
  // The indexes on screen now, first to last (empty when none).
  std::pair<int, int> visibleRange() const;

  // Cells painted by the last paint, for tests and benchmarks.
  int lastPaintedCells() const { return _painted; }

 protected:
  virtual void paintCell(QPainter& painter, int index, const QRectF& cell, bool hovered) = 0;

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void syncScrollBar();
  void setHover(int index);

  const double _maxCell, _gap, _pad;
  int _count = 0;
  int _hover = -1;
  int _pressed = -1;
  bool _pressTaken = false;
  QPoint _hoverGlobal;
  QTimer _tooltipTimer;
  QTimer _holdTimer;
  int _painted = 0;
};

}  // namespace bw
