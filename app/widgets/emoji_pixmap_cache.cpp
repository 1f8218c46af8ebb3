/*
 * Renders SVG files into pixmaps and keeps them in a QCache whose budget is counted in device
 * pixels, not in entries. A request is answered from the cache or else rendered, stored and
 * returned, and a failed load is stored as a null pixmap so the disk is not asked again.
 */
#include "app/widgets/emoji_pixmap_cache.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

#include "app/data/stickers.h"

namespace bw {

EmojiPixmapCache& EmojiPixmapCache::instance() {
  static EmojiPixmapCache cache;
  return cache;
}

EmojiPixmapCache::EmojiPixmapCache(int maxPixels) : _cache(maxPixels) {}

void EmojiPixmapCache::setDataDir(const QString& dir) {
  _dataDir = dir;
  clear();
}

void EmojiPixmapCache::clear() { _cache.clear(); }

QPixmap EmojiPixmapCache::pixmap(const QString& key, double side, qreal devicePixelRatio) {
  // 52 logical px at a ratio of 1.5 give 78 device px; the minimum of 1 keeps the image from being
  // empty.
  const int px = std::max(1, int(std::lround(side * devicePixelRatio)));
  const QString cacheKey = key + u'@' + QString::number(px);
  if (const QPixmap* hit = _cache.object(cacheKey)) return *hit;

  ++_renders;
  QPixmap out;
  // Entries newer than the image set have no file: checked first so the renderer logs nothing.
  const QString path = QDir(_dataDir).filePath(twemojiAssetPath(key));
  QSvgRenderer renderer;
  if (QFile::exists(path) && renderer.load(path)) {
    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSizeF box = renderer.viewBoxF().size();
    if (box.isEmpty()) box = QSizeF(renderer.defaultSize());
    if (!box.isEmpty()) {
      // A 36 x 18 box in 78 px becomes 78 x 39 and is drawn 19.5 px down, centred.
      box.scale(px, px, Qt::KeepAspectRatio);
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing);
      renderer.render(&painter, QRectF((px - box.width()) / 2, (px - box.height()) / 2, box.width(), box.height()));
    }
    out = QPixmap::fromImage(std::move(image));
    out.setDevicePixelRatio(devicePixelRatio);
  }
  // The cache owns the copy and may drop it at once when its cost exceeds the budget, so `out` is
  // what gets returned.
  _cache.insert(cacheKey, new QPixmap(out), std::max(1, px * px));
  return out;
}

}  // namespace bw
