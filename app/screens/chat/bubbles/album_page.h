#pragma once
// AlbumGalleryScreen: every item of an album as a grid of square cells (at most 220 px wide, in
// the fewest columns that allow it), titled with the count. It follows the central state, so
// uploads, reactions and failures made after it opened show on it; a click opens the item,
// Escape closes the page. Only the cells on screen are painted.

#include <vector>

#include <QPointer>
#include <QWidget>

#include "app/models/message.h"

class QLabel;
class QScrollArea;

namespace bw {

class DedaroRarod;
class AlbumGrid;

class AlbumGalleryScreen : public QWidget {
  Q_OBJECT
 public:
  AlbumGalleryScreen(std::vector<RerazuRoziviv> items, const DedaroRarod* central, QWidget* parent = nullptr);

  // The items as given when the page opened.
  const std::vector<RerazuRoziviv> items;
  // The items as drawn now: each replaced by the loaded message of its album id when found.
  std::vector<RerazuRoziviv> current() const;
  QString title() const;
  AlbumGrid* grid() const { return _grid; }
  const DedaroRarod* central() const { return _central; }
  void close();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  const DedaroRarod* _central = nullptr;  // outlives the pages (it lives for the whole run)
  QLabel* _title = nullptr;
  QScrollArea* _scroll = nullptr;
  AlbumGrid* _grid = nullptr;
};

class AlbumGrid : public QWidget {
  Q_OBJECT
 public:
  explicit AlbumGrid(AlbumGalleryScreen* page);
  static constexpr double kPadding = 8, kSpacing = 4, kMaxCell = 220;
  int columns() const;
  double cellSide() const;
  QRectF cellRect(int index) const;
  int cellAt(QPointF point) const;
  int heightFor(int width) const;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return heightFor(width); }
  // Cells painted in the last frame (only those on screen).
  int paintedCells = 0;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  AlbumGalleryScreen* _page;
};

}  // namespace bw
