#pragma once
// The tab views of MediaScreen: the grid of pictures and videos, and the virtual lists of links,
// documents and voice notes painted with the bubbles' content painters (no widget per row).

#include <QAbstractScrollArea>

#include "app/screens/media/media_index.h"
#include "app/widgets/square_grid.h"

namespace bw {

class MediaScreen;

class MediaGrid : public SquareGridView {
  Q_OBJECT
 public:
  explicit MediaGrid(MediaScreen* screen);
  // A video opens the video viewer; a picture whose bytes are there the picture viewer over the
  // chat's pictures, oldest first.
  void open(int index);

 protected:
  void paintCell(QPainter& painter, int index, const QRectF& cell, bool hovered) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  MediaScreen* _screen;
};

class MediaList : public QAbstractScrollArea {
  Q_OBJECT
 public:
  static constexpr double kPad = 4;
  MediaList(MediaScreen* screen, MediaIndex::Tab tab);
  int count() const;
  double rowHeight() const;
  // In viewport coordinates at the current scroll position.
  QRectF rowRect(int index) const;
  int rowAt(QPointF viewportPos) const;
  // Where a row's content view (the file row or the voice row) stands.
  QRectF contentRect(const QRectF& row) const;
  void refresh();
  // Rows painted by the last paint.
  int painted = 0;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  MediaScreen* _screen;
  MediaIndex::Tab _tab;
};

}  // namespace bw
