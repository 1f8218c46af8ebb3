/*
 * Draws the emoji of a short text as a row of large squares, from cached pixmaps or, where there
 * is none, as text. setText() picks the items; sizeHint() and paintEvent() both derive the side
 * from their count, so the two agree.
 */
#include "app/widgets/big_emoji_view.h"

#include <QPainter>

#include "app/data/stickers.h"
#include "app/utils/twemoji_text.h"
#include "app/widgets/emoji_pixmap_cache.h"

namespace bw {

BigEmojiView::BigEmojiView(QWidget* parent) : QWidget(parent), _cache(&EmojiPixmapCache::instance()) {}

void BigEmojiView::setText(const QString& text) {
  _items.clear();
  for (const EmojiRun& run : splitEmoji(text)) {
    // Runs without a sticker are dropped, whatever they contain.
    if (run.sticker) _items.append({run.sticker->key, run.text});
  }
  updateGeometry();
  update();
}

void BigEmojiView::setPixmapCache(EmojiPixmapCache* cache) {
  // Null goes back to the shared cache. The view does not own the cache, which must outlive it.
  _cache = cache ? cache : &EmojiPixmapCache::instance();
  update();
}

int BigEmojiView::sideFor(int count) { return count <= 1 ? 72 : count == 2 ? 60 : 50; }

QSize BigEmojiView::sizeHint() const {
  const int side = sideFor(int(_items.size()));
  // Three emoji give 3 x (50 + 4) = 162 by 50 + 22 = 72.
  return QSize(int(_items.size()) * (side + 2 * kGap), side + kTimeRoom);
}

void BigEmojiView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int side = sideFor(int(_items.size()));
  int x = 0;
  for (const Item& item : _items) {
    const QRect box(x + kGap, 0, side, side);
    const QPixmap pixmap = _cache->pixmap(item.key, side, devicePixelRatioF());
    if (!pixmap.isNull()) {
      painter.drawPixmap(box.topLeft(), pixmap);
    } else {
      QFont font = painter.font();
      // Smaller than the square so the glyph fits: 72 gives 57 px.
      font.setPixelSize(int(side * 0.8));
      painter.setFont(font);
      painter.drawText(box, Qt::AlignCenter, item.text);
    }
    x += side + 2 * kGap;
  }
}

}  // namespace bw
