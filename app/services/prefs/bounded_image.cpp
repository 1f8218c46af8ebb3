/*
 * Decodes a picture so that neither side exceeds a limit, shrinking during decoding where the
 * format allows it and afterwards otherwise.
 */
#include "app/services/prefs/bounded_image.h"

#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QImageReader>

namespace bw {

QImage decodeBounded(const QByteArray& bytes, int maxSide) {
  QBuffer input;
  input.setData(bytes);
  input.open(QIODevice::ReadOnly);
  QImageReader reader(&input);
  reader.setAutoTransform(true);  // EXIF orientation: the pixels stand upright
  // Keeps the proportions and never enlarges: with a limit of 1920, 4000x3000 becomes 1920x1440.
  // Both sides obey the same limit, so it holds whether the size is taken before or after the EXIF
  // rotation.
  auto bounded = [maxSide](QSize size) {
    const int w = size.width();
    const int h = size.height();
    if (std::max(w, h) <= maxSide) return size;
    return h > w ? QSize(int(std::lround(double(w) * maxSide / h)), maxSide)
                 : QSize(maxSide, int(std::lround(double(h) * maxSide / w)));
  };
  const QSize stated = reader.size();
  if (stated.isValid() && bounded(stated) != stated && reader.supportsOption(QImageIOHandler::ScaledSize))
    reader.setScaledSize(bounded(stated));
  QImage image = reader.read();
  if (image.isNull()) return image;
  if (const QSize target = bounded(image.size()); target != image.size())
    image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  return image;
}

}  // namespace bw
