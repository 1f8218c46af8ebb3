/*
 * Holds the two fixed colour sets and the arithmetic that mixes them. Blending two whole sets and
 * laying a translucent colour over an opaque one both come down to the same linear step on each
 * channel, alpha included.
 */
#include "app/theme/app_colors.h"

#include <cmath>

namespace bw {

namespace {

QColor lerpColor(const QColor& a, const QColor& b, double t) {
  // Rounds to the nearest whole value: red from 26 to 242 at t = 0.5 gives 26 + 216 * 0.5 = 134.
  auto channel = [t](int from, int to) { return static_cast<int>(std::lround(from + (to - from) * t)); };
  return QColor(channel(a.red(), b.red()), channel(a.green(), b.green()), channel(a.blue(), b.blue()),
                channel(a.alpha(), b.alpha()));
}

}  // namespace

const AppColors& AppColors::darkSet() {
  // The values follow the field order of AppColors, so reordering the fields there would swap
  // roles here without a compile error.
  static const AppColors set{QColor::fromRgba(0xFF1A1F28), QColor::fromRgba(0xFF232A35), QColor::fromRgba(0xFFF1F3F5),
                             QColor::fromRgba(0xFF8B95A6), QColor::fromRgba(0xFFE28A3D), QColor::fromRgba(0xFFE28A3D),
                             QColor::fromRgba(0xFF201304), QColor::fromRgba(0xFF303947)};
  return set;
}

const AppColors& AppColors::lightSet() {
  static const AppColors set{QColor::fromRgba(0xFFF2F3F5), QColor::fromRgba(0xFFFFFFFF), QColor::fromRgba(0xFF181D25),
                             QColor::fromRgba(0xFF6B7280), QColor::fromRgba(0xFFE2903D), QColor::fromRgba(0xFFB35A16),
                             QColor::fromRgba(0xFF201304), QColor::fromRgba(0xFFE3E5EA)};
  return set;
}

AppColors AppColors::lerp(const AppColors& other, double t) const {
  return AppColors{lerpColor(background, other.background, t), lerpColor(surface, other.surface, t),
                   lerpColor(text, other.text, t),             lerpColor(mutedText, other.mutedText, t),
                   lerpColor(accent, other.accent, t),         lerpColor(accentText, other.accentText, t),
                   lerpColor(onAccent, other.onAccent, t),     lerpColor(divider, other.divider, t)};
}

QColor compositeOver(const QColor& top, double opacity, const QColor& base) {
  // The colour is rebuilt without its alpha, so only `opacity` weighs it and an opaque base stays
  // opaque. Red 226 at 0.35 over 26 gives 26 + 200 * 0.35 = 96.
  return lerpColor(base, QColor(top.red(), top.green(), top.blue()), opacity);
}

}  // namespace bw
