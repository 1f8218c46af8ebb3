#pragma once
// A draggable frame that rests at a spot of its parent's free area (the area less its margins and
// its own size) and keeps that spot, as a fraction of the free area, when the parent is resized.
// Moves glide in 220 ms; a drag follows the pointer at once and, on release, sets the new spot.

#include <functional>
#include <optional>

#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QWidget>

class QPropertyAnimation;

namespace bw {

class FloatingCornerWindow : public QWidget {
  Q_OBJECT
 public:
  // `alignment`: the first resting spot, x and y from -1 to 1 (top right is (1, -1)).
  FloatingCornerWindow(QSize size, QPointF alignment, QMarginsF margin, std::function<void()> onTap,
                       QWidget* parent);

  // The content fills the frame.
  void setContent(QWidget* content);
  QWidget* content() const { return _content; }
  QPointF fraction() const { return _fraction; }
  bool dragging() const { return bool(_dragOffset); }

  // The rectangle of the places the frame's top-left corner may rest at.
  static QRectF freeArea(QSizeF area, QSizeF frame, QMarginsF margin);
  static QPointF restingOffset(const QRectF& free, QPointF fraction);
  // The drag's place kept inside the area.
  static QPointF clampToArea(QPointF place, QSizeF area, QSizeF frame);
  // The fraction a drop at `place` leaves.
  static QPointF fractionAt(QPointF place, const QRectF& free);

  static constexpr int kGlideMs = 220;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QRectF _free() const;
  // Places the frame at its resting offset; `glide` animates the move.
  void _settle(bool glide);

  QSize _size;
  QMarginsF _margin;
  std::function<void()> _onTap;
  QPointF _fraction;
  std::optional<QPointF> _dragOffset;
  QPointF _pressGlobal;
  QPointF _pressPlace;
  bool _moved = false;
  QWidget* _content = nullptr;
  QPropertyAnimation* _glide;
};

}  // namespace bw
