#pragma once
// Pictures made for tests, and a count of the pixels that show one colour.

#include <cstdlib>

#include <QBuffer>
#include <QColor>
#include <QImage>

namespace bw::test {

inline QByteArray pngOf(int w, int h, QColor color) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(color);
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return out;
}

// Pixels of `image` within a small distance of `color`.
inline int pixelsNear(const QImage& image, QColor color) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - color.red()) + std::abs(c.green() - color.green()) + std::abs(c.blue() - color.blue()) < 24) ++n;
    }
  }
  return n;
}

}  // namespace bw::test
