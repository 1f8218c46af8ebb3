#pragma once
// The grid of emoji images over a list of catalogue entries, each cell its image from the emoji
// pixmap cache, inset by 6 px; cells at most 64 px, 4 px apart, 8 px around the grid.

#include <functional>

#include <QList>

#include "app/data/stickers.h"
#include "app/widgets/square_grid.h"

namespace bw {

class EmojiGridView : public SquareGridView {
  Q_OBJECT
 public:
  static constexpr double kMaxCell = 64;
  static constexpr double kGap = 4;
  static constexpr double kPad = 8;
  static constexpr double kInset = 6;

  explicit EmojiGridView(QWidget* parent = nullptr);

  // Shows `entries` from the top.
  void setEntries(QList<const StickerInfo*> entries);
  const QList<const StickerInfo*>& entries() const { return _entries; }

  // The entry a cell shows for a listed one (a chosen skin tone); the listed one by default.
  std::function<const StickerInfo&(const StickerInfo&)> shownFor;
  std::function<QString(const StickerInfo& listed)> tooltipFor;
  // A click hands over the shown entry; the more-options (right-click, long press) the listed one.
  std::function<void(const StickerInfo& shown)> onClick;
  std::function<void(const StickerInfo& listed)> onMore;

 protected:
  void paintCell(QPainter& painter, int index, const QRectF& cell, bool hovered) override;

 private:
  const StickerInfo& shown(int index) const;
  QList<const StickerInfo*> _entries;
};

}  // namespace bw
