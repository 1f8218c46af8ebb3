#pragma once
// A grid of emoji images over a list of catalogue entries: a virtual view of its own that lays
// out square cells in the fewest columns that keep each at most `maxCell` wide and paints only
// the cells on screen, each from the emoji pixmap cache. Clicks, right-clicks, long presses and
// the hover tooltip are reported through the callbacks.

#include <functional>

#include <QAbstractScrollArea>
#include <QList>
#include <QTimer>

#include "app/data/stickers.h"

namespace bw {

class EmojiGridView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  static constexpr double kMaxCell = 64;
  static constexpr double kGap = 4;
  static constexpr double kPad = 8;
  static constexpr double kInset = 6;
  static constexpr int kTooltipDelayMs = 600;

  explicit EmojiGridView(QWidget* parent = nullptr);

  // Shows `entries` from the top.
  void setEntries(QList<const StickerInfo*> entries);
  const QList<const StickerInfo*>& entries() const { return _entries; }

  // The entry a cell shows for a listed one (a chosen skin tone); the listed one by default.
  std::function<const StickerInfo&(const StickerInfo&)> shownFor;
  std::function<QString(const StickerInfo& listed)> tooltipFor;
  // A click hands over the shown entry; the more-options the listed one.
  std::function<void(const StickerInfo& shown)> onClick;
  // A right-click or a long press.
  std::function<void(const StickerInfo& listed)> onMore;

  int columns() const;
  double cellSide() const;
  // In viewport coordinates at the current scroll position.
  QRectF cellRect(int index) const;
  int indexAt(QPointF viewportPos) const;
  double contentHeight() const;

  // Cells painted by the last paint, for tests and benchmarks.
  int lastPaintedCells() const { return _painted; }

 protected:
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
  const StickerInfo& shown(int index) const;

  QList<const StickerInfo*> _entries;
  int _hover = -1;
  int _pressed = -1;
  bool _pressTaken = false;
  QPoint _hoverGlobal;
  QTimer _tooltipTimer;
  QTimer _holdTimer;
  int _painted = 0;
};

}  // namespace bw
