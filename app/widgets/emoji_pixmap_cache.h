#pragma once
// Emoji images rendered from their SVG files once per key and pixel size, so a screen of emoji
// renders each image once. UI thread only.

#include <QCache>
#include <QPixmap>
#include <QString>

namespace bw {

class EmojiPixmapCache {
 public:
  // The process's cache, reading from the data folder set with setDataDir.
  static EmojiPixmapCache& instance();

  explicit EmojiPixmapCache(int maxPixels = 16 * 1024 * 1024);

  // The folder that holds assets/stickers/twemoji/. Clears the cache.
  void setDataDir(const QString& dir);
  const QString& dataDir() const { return _dataDir; }

  // The image of `key`, fitted inside a side x side box of logical pixels and centred, at the
  // device pixel ratio. A null pixmap when the file is missing or unreadable (that too is kept).
  QPixmap pixmap(const QString& key, double side, qreal devicePixelRatio);

  void clear();
  // How many images were rendered from their files since the start or the last resetStats.
  int renders() const { return _renders; }
  void resetStats() { _renders = 0; }

 private:
  QString _dataDir;
  QCache<QString, QPixmap> _cache;
  int _renders = 0;
};

}  // namespace bw
