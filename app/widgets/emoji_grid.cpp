/*
 * Turns a list of catalogue pointers into cells: the base grid reports an index, and the hooks set
 * in the constructor map it to an entry. Painting and clicking both resolve it through shown(), so
 * the image on screen is the entry handed over, while the tooltip and more-options hooks get the
 * listed one.
 */
#include "app/widgets/emoji_grid.h"

#include <QPainter>

#include "app/theme/theme_controller.h"
#include "app/widgets/emoji_pixmap_cache.h"

namespace bw {

EmojiGridView::EmojiGridView(QWidget* parent) : SquareGridView(kMaxCell, kGap, kPad, parent) {
  setObjectName(QStringLiteral("emojiGrid"));
  tooltipAt = [this](int i) { return tooltipFor ? tooltipFor(*_entries[i]) : QString(); };
  onClickAt = [this](int i) {
    if (onClick) onClick(shown(i));
  };
  onMoreAt = [this](int i) {
    if (onMore) onMore(*_entries[i]);
  };
}

void EmojiGridView::setEntries(QList<const StickerInfo*> entries) {
  _entries = std::move(entries);
  // The list is replaced before the count, because the hooks index _entries without a range check.
  setCount(int(_entries.size()));
}

const StickerInfo& EmojiGridView::shown(int index) const {
  const StickerInfo& listed = *_entries[index];
  return shownFor ? shownFor(listed) : listed;
}

void EmojiGridView::paintCell(QPainter& p, int index, const QRectF& cell, bool hovered) {
  if (hovered) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const AppColors& c = appColors();
    p.setBrush(compositeOver(c.accent, 0.12, c.surface));
    p.drawRoundedRect(cell, 8, 8);
  }
  // A 64 px cell leaves 64 - 2 * 6 = 52 logical px for the image.
  const QRectF image = cell.adjusted(kInset, kInset, -kInset, -kInset);
  const QPixmap pixmap = EmojiPixmapCache::instance().pixmap(shown(index).key, image.width(), p.device()->devicePixelRatioF());
  if (!pixmap.isNull()) p.drawPixmap(image.topLeft(), pixmap);
}

}  // namespace bw
