#pragma once
// Checks for a set of painted icons: each one leaves ink inside its box at two sizes, and no two
// icons of the set look alike (a shape lost or swapped in its switch shows as one of the two).

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <functional>
#include <string>
#include <vector>

namespace bw::test {

using IconPainter = std::function<void(QPainter&, const QRectF&, const QColor&)>;

struct IconCase {
  std::string name;
  IconPainter paint;
};

// The icon painted in black into a `side` box placed `margin` pixels inside a clear image.
inline QImage paintedIcon(const IconPainter& paint, int side, int margin = 0) {
  QImage image(side + 2 * margin, side + 2 * margin, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  paint(p, QRectF(margin, margin, side, side), Qt::black);
  p.end();
  return image;
}

// The smallest rectangle that holds every pixel with some ink; empty when the image is clear.
inline QRect inkBounds(const QImage& image) {
  QRect bounds;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) > 0) bounds |= QRect(x, y, 1, 1);
  return bounds;
}

inline void expectIconSet(const std::vector<IconCase>& icons) {
  std::vector<QImage> seen;
  for (const IconCase& icon : icons) {
    const QImage small = paintedIcon(icon.paint, 24);
    EXPECT_FALSE(inkBounds(small).isEmpty()) << icon.name << " paints nothing";
    // At 48 pixels, 8 in from the edge: the shape follows the box (no pen reaches 2 pixels past
    // it) and fills a good part of it.
    const QRect ink = inkBounds(paintedIcon(icon.paint, 48, 8));
    EXPECT_TRUE(QRect(6, 6, 52, 52).contains(ink)) << icon.name << " leaves its box";
    EXPECT_GT(std::max(ink.width(), ink.height()), 24) << icon.name << " does not scale with its box";
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_NE(small, seen[i]) << icon.name << " looks like " << icons[i].name;
    seen.push_back(small);
  }
}

}  // namespace bw::test
