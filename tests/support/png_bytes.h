#pragma once
// A small PNG of one colour, for tests that serve or decode pictures.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

namespace bw::test {

inline QByteArray pngBytes(QSize size, QColor fill) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(fill);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

}  // namespace bw::test
