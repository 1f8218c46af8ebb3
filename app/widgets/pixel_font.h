#pragma once
// The app's font at a size in logical pixels, as every painted view sizes its texts.

#include <algorithm>
#include <cmath>

#include <QFont>
#include <QGuiApplication>

namespace bw {

inline QFont pixelFont(double px, int weight = 400, bool italic = false) {
  QFont f = QGuiApplication::font();
  f.setPixelSize(std::max(1, int(std::lround(px))));
  f.setWeight(QFont::Weight(weight));
  f.setItalic(italic);
  return f;
}

}  // namespace bw
