/*
 * Turns a SettingsIcon value into strokes and fills and paints them into a box in a given colour.
 * shape() builds the geometry in coordinates centred on (12, 12), either from scratch or by adding
 * to a shape from the shared icon set, and paintSettingsIcon() hands it to paintIconPaths().
 * rowIcon() wraps the same call in a function that a row can keep and run at paint time. Nothing
 * is cached here, so the paths are built again for each paint.
 */
#include "app/screens/settings/settings_icons.h"

#include <QPainter>

namespace bw {

namespace {

// Outlines go to the stroke path and solid parts to the fill path; an icon may use both. The
// switch has no default, so a new enumerator without a case would come out as empty paths.
IconPaths shape(SettingsIcon icon) {
  IconPaths out;
  QPainterPath& p = out.stroke;
  QPainterPath& f = out.fill;
  switch (icon) {
    case SettingsIcon::at:
      p.addEllipse(QPointF(12, 12), 3.5, 3.5);
      // From here on it is one open line: down the stem, out to (21, 12), then round the ring by
      // top, left and bottom, ending at (16, 20.2) so that the ring stays open.
      p.moveTo(15.5, 9);
      p.lineTo(15.5, 13.5);
      p.cubicTo(15.5, 17, 21, 17, 21, 12);
      p.cubicTo(21, 6.5, 17, 3, 12, 3);
      p.cubicTo(7, 3, 3, 7, 3, 12);
      p.cubicTo(3, 17, 7, 21, 12, 21);
      p.lineTo(16, 20.2);
      break;
    case SettingsIcon::qrCode:
      // Each c is the top left corner of a 6-unit square with a 2-unit block in its middle: (14,
      // 4) gives an outline from 14 to 20 across and a block from 16 to 18.
      for (const QPointF c : {QPointF(4, 4), QPointF(14, 4), QPointF(4, 14)}) {
        p.addRect(QRectF(c, QSizeF(6, 6)));
        f.addRect(QRectF(c + QPointF(2, 2), QSizeF(2, 2)));
      }
      f.addRect(14, 14, 2.5, 2.5);
      f.addRect(17.5, 17.5, 2.5, 2.5);
      f.addRect(14, 18, 2.5, 2.5);
      f.addRect(18, 14, 2.5, 2.5);
      break;
    case SettingsIcon::deleteForever:
      p.addRoundedRect(6, 7, 12, 14, 1.5, 1.5);
      polyline(p, {{4, 7}, {20, 7}});
      polyline(p, {{9, 7}, {9.5, 4}, {14.5, 4}, {15, 7}});
      polyline(p, {{9.5, 11}, {14.5, 16}});
      polyline(p, {{14.5, 11}, {9.5, 16}});
      break;
    case SettingsIcon::camera:
      p.addRoundedRect(3, 7, 18, 13, 2, 2);
      polyline(p, {{8, 7}, {9.5, 4}, {14.5, 4}, {16, 7}});
      p.addEllipse(QPointF(12, 13.5), 3.5, 3.5);
      break;
    case SettingsIcon::visibility:
      p.moveTo(2, 12);
      p.cubicTo(6, 5, 18, 5, 22, 12);
      p.cubicTo(18, 19, 6, 19, 2, 12);
      p.closeSubpath();
      p.addEllipse(QPointF(12, 12), 3, 3);
      break;
    case SettingsIcon::clock:
      p.addEllipse(QPointF(12, 12), 9, 9);
      polyline(p, {{12, 7}, {12, 12}, {15.5, 14}});
      break;
    case SettingsIcon::accountCircle:
      p.addEllipse(QPointF(12, 12), 9, 9);
      p.addEllipse(QPointF(12, 10), 3, 3);
      p.moveTo(6.5, 18.5);
      p.cubicTo(8, 14.5, 16, 14.5, 17.5, 18.5);
      break;
    case SettingsIcon::phoneDisabled:
      // Assigning replaces both paths, so the slash has to be added afterwards or it would be
      // lost.
      out = iconPaths(Icon::phone);
      polyline(out.stroke, {{3, 3}, {21, 21}});
      break;
    case SettingsIcon::brightnessAuto:
      p.addEllipse(QPointF(12, 12), 9, 9);
      polyline(p, {{8.5, 16.5}, {12, 7}, {15.5, 16.5}});
      polyline(p, {{9.8, 13.2}, {14.2, 13.2}});
      break;
    case SettingsIcon::darkMode:
      p.moveTo(14, 3.5);
      p.cubicTo(8, 4, 5, 9, 5.5, 13.5);
      p.cubicTo(6.5, 19.5, 14, 22, 19.5, 17);
      p.cubicTo(13.5, 17.5, 9.5, 10, 14, 3.5);
      p.closeSubpath();
      break;
    case SettingsIcon::lightMode:
      p.addEllipse(QPointF(12, 12), 4, 4);
      for (int i = 0; i < 8; ++i) {
        QTransform t;
        // The rotation applies to the point first and the shift second, so rays turn about the
        // centre. For i = 2, 90 degrees, (0, -7) becomes (7, 0) and then (19, 12), and the ray
        // ends at (21.5, 12).
        t.translate(12, 12);
        t.rotate(45 * i);
        polyline(p, {t.map(QPointF(0, -7)), t.map(QPointF(0, -9.5))});
      }
      break;
    case SettingsIcon::language:
    case SettingsIcon::globe:
      p.addEllipse(QPointF(12, 12), 9, 9);
      p.addEllipse(QPointF(12, 12), 4, 9);
      polyline(p, {{3, 12}, {21, 12}});
      break;
    case SettingsIcon::closeFullscreen:
      polyline(p, {{4, 10}, {10, 10}, {10, 4}});
      polyline(p, {{20, 14}, {14, 14}, {14, 20}});
      polyline(p, {{10, 10}, {4, 4}});
      polyline(p, {{14, 14}, {20, 20}});
      break;
    case SettingsIcon::cloudDone:
      out = iconPaths(Icon::cloud);
      polyline(out.stroke, {{9, 14.5}, {11, 16.5}, {15, 12.5}});
      break;
    case SettingsIcon::systemUpdate:
      p.addRoundedRect(6, 2.5, 12, 19, 2, 2);
      polyline(p, {{12, 7}, {12, 15}});
      polyline(p, {{9, 12.5}, {12, 15.5}, {15, 12.5}});
      break;
    case SettingsIcon::policy:
      out = iconPaths(Icon::shield);
      out.stroke.addEllipse(QPointF(11.5, 11), 2.5, 2.5);
      polyline(out.stroke, {{13.5, 13}, {15.5, 15}});
      break;
    case SettingsIcon::heart:
    case SettingsIcon::heartFilled: {
      // Both hearts share one contour; the reference only picks whether it is outlined or filled.
      QPainterPath& h = icon == SettingsIcon::heart ? p : f;
      h.moveTo(12, 20);
      h.cubicTo(4, 14.5, 2.5, 11, 3, 8);
      h.cubicTo(3.5, 4.5, 9, 3, 12, 7);
      h.cubicTo(15, 3, 20.5, 4.5, 21, 8);
      h.cubicTo(21.5, 11, 20, 14.5, 12, 20);
      h.closeSubpath();
      break;
    }
    case SettingsIcon::bitcoin:
      polyline(p, {{8, 5}, {14, 5}});
      // The curve starts at the path's current point, so it relies on the line before it ending at
      // (14, 5).
      p.cubicTo(18, 5, 18, 11.5, 14, 11.5);
      p.lineTo(8, 11.5);
      p.moveTo(14, 11.5);
      p.cubicTo(19, 11.5, 19, 19, 14, 19);
      p.lineTo(8, 19);
      polyline(p, {{9.5, 5}, {9.5, 19}});
      polyline(p, {{10.5, 3}, {10.5, 5}});
      polyline(p, {{13.5, 3}, {13.5, 5}});
      polyline(p, {{10.5, 19}, {10.5, 21}});
      polyline(p, {{13.5, 19}, {13.5, 21}});
      break;
    case SettingsIcon::emoji:
      p.addEllipse(QPointF(12, 12), 9, 9);
      f.addEllipse(QPointF(9, 10), 1.2, 1.2);
      f.addEllipse(QPointF(15, 10), 1.2, 1.2);
      p.moveTo(8, 14.5);
      p.cubicTo(9.5, 17.5, 14.5, 17.5, 16, 14.5);
      break;
    case SettingsIcon::unlink:
      p.moveTo(10, 7);
      p.lineTo(8, 7);
      p.cubicTo(3, 7, 3, 17, 8, 17);
      p.lineTo(10, 17);
      p.moveTo(14, 7);
      p.lineTo(16, 7);
      p.cubicTo(21, 7, 21, 17, 16, 17);
      p.lineTo(14, 17);
      polyline(p, {{4, 3}, {20, 21}});
      break;
  }
  return out;
}

}  // namespace

void paintSettingsIcon(QPainter& painter, SettingsIcon icon, const QRectF& box, const QColor& color) {
  paintIconPaths(painter, shape(icon), box, color);
}

RowIcon rowIcon(SettingsIcon icon) {
  // The icon is captured by value, so the function stays valid after rowIcon() returns.
  return [icon](QPainter& p, const QRectF& box, const QColor& color) { paintSettingsIcon(p, icon, box, color); };
}

}  // namespace bw
