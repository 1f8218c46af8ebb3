#pragma once
// The eight colour roles every view paints with, and the few fixed colours beside them.

#include <QColor>
#include <QRgb>

namespace bw {

struct AppColors {
  QColor background;
  QColor surface;
  QColor text;
  QColor mutedText;
  QColor accent;
  QColor accentText;
  QColor onAccent;
  QColor divider;

  static const AppColors& darkSet();
  static const AppColors& lightSet();

  // Channel by channel from this set (t = 0) to `other` (t = 1).
  AppColors lerp(const AppColors& other, double t) const;

  bool operator==(const AppColors& other) const = default;

  // The same in both variants.
  static constexpr QRgb kDestructive = 0xFFD64545;
  static constexpr QRgb kPositive = 0xFF3AA65C;
  static constexpr QRgb kReadTick = 0xFF4FC3F7;
  static constexpr QRgb kAlert = 0xFFE5484D;
  static constexpr QRgb kOnDestructive = 0xFFFFFFFF;
};

// `top` at `opacity` composited over the opaque `base`: an opaque colour.
QColor compositeOver(const QColor& top, double opacity, const QColor& base);

}  // namespace bw
