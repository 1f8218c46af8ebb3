/*
 * Draws the profile icons as paths and puts them on an outlined button. profileIconPaths() gives
 * the shapes, and paintProfileIcon() paints them and adds the badge's cut-out tick. The button
 * turns its paint function into an icon image of a fixed colour, so refresh() has to run again
 * whenever the function, the mirroring or the theme changes.
 */
#include "app/screens/profile/profile_icons.h"

#include <cmath>

#include <QPainter>

#include "app/theme/theme_controller.h"

namespace bw {

IconPaths profileIconPaths(ProfileIcon icon) {
  IconPaths s;
  QPainterPath& p = s.stroke;
  QPainterPath& f = s.fill;
  switch (icon) {
    case ProfileIcon::back:
      polyline(p, {{11, 5}, {4, 12}, {11, 19}});
      polyline(p, {{4, 12}, {20, 12}});
      break;
    case ProfileIcon::verifiedUser:
      // This assignment replaces the whole path, so the tick has to be added after it.
      p = iconPaths(Icon::shield).stroke;
      polyline(p, {{8.5, 12}, {11, 14.5}, {15.5, 9.5}});
      break;
    case ProfileIcon::personRemove:
      p.addEllipse(QPointF(9.5, 8), 3.8, 3.8);
      p.moveTo(2.5, 20.5);
      p.cubicTo(2.5, 15, 16.5, 15, 16.5, 20.5);
      p.closeSubpath();
      polyline(p, {{17, 11}, {22, 11}});
      break;
    case ProfileIcon::copy:
      p.addRoundedRect(8.5, 8.5, 11.5, 12.5, 2, 2);
      polyline(p, {{5.5, 16}, {4, 16}, {4, 3.5}, {15.5, 3.5}, {15.5, 5.5}});
      break;
    case ProfileIcon::verifiedBadge:
      // A rosette: a circle with a scalloped rim, and the tick.
      for (int i = 0; i < 8; ++i) {
        // Eight circles 45 degrees apart: i = 2 puts the centre at (12, 19.2), and the rim reaches
        // 7.2 + 2.6 = 9.8 from the middle.
        const double a = i * 3.14159265358979 / 4;
        f.addEllipse(QPointF(12 + 7.2 * std::cos(a), 12 + 7.2 * std::sin(a)), 2.6, 2.6);
      }
      f.addEllipse(QPointF(12, 12), 7.6, 7.6);
      // The small circles overlap the large one, and the default odd-even rule would leave holes
      // there.
      f.setFillRule(Qt::WindingFill);
      s.fillPen = 0;
      break;
    case ProfileIcon::chatBubble:
      return iconPaths(Icon::chat);
  }
  return s;
}

void paintProfileIcon(QPainter& painter, ProfileIcon icon, const QRectF& box, const QColor& color) {
  paintIconPaths(painter, profileIconPaths(icon), box, color);
  if (icon == ProfileIcon::verifiedBadge) {
    // The tick is cut out of the rosette in the page's background.
    IconBox units(painter, box);
    QPainterPath tick;
    polyline(tick, {{8.3, 12.2}, {11, 14.8}, {15.8, 9.6}});
    // Clear makes the stroked pixels transparent whatever the pen's colour, so the black never
    // shows.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.strokePath(tick, iconPen(Qt::black, 2.0));
  }
}

ProfileActionButton::ProfileActionButton(QString text, Paint paint, std::optional<QColor> ink, QWidget* parent)
    : QPushButton(std::move(text), parent), _paint(std::move(paint)), _ink(ink) {
  setProperty("role", QStringLiteral("outlined"));
  setAutoDefault(false);
  setCursor(Qt::PointingHandCursor);
  setIconSize(QSize(20, 20));
  refresh();
  // Without a controller the button keeps the colours of the first refresh.
  if (ThemeController* theme = ThemeController::instance()) {
    connect(theme, &ThemeController::changed, this, &ProfileActionButton::refresh);
  }
}

void ProfileActionButton::setPaint(Paint paint, bool mirrored) {
  _paint = std::move(paint);
  _mirrored = mirrored;
  refresh();
}

void ProfileActionButton::refresh() {
  const QColor color = _ink.value_or(appColors().text);
  // A disabled button reads as such in both themes: muted text and a fainter border.
  QString sheet = QStringLiteral("QPushButton:disabled { color: %1; }").arg(appColors().mutedText.name());
  // The disabled rule is more specific, so its muted text still wins over this colour.
  if (_ink) sheet += QStringLiteral("QPushButton { color: %1; border: 1px solid %1; }").arg(_ink->name());
  setStyleSheet(sheet);
  // Copies, so that the painting function holds its own values and not the button.
  const Paint paint = _paint;
  const bool mirror = _mirrored;
  setIcon(iconImage(
      [paint, color, mirror](QPainter& painter, const QRectF& box) {
        if (mirror) {
          // Maps x to twice the centre minus x: with the centre at 10, a point at 4 lands at 16.
          painter.translate(box.center().x() * 2, 0);
          painter.scale(-1, 1);
        }
        paint(painter, box, color);
      },
      iconSize().width()));
}

}  // namespace bw
