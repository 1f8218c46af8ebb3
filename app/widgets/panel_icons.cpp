/*
 * Draws the panel icons from coordinates in a 24-unit box. `shape` turns an icon into stroke and
 * fill paths, and `paintPanelIcon` scales and colours them through the shared icon helpers, except
 * for the checked box, which it draws itself. `panelIconImage` runs the same painting into an
 * image, so a widget's icon and a painted one look alike. `categoryIcon` only maps a catalogue
 * index to an icon.
 */
#include "app/widgets/panel_icons.h"

#include <QPainter>

#include <algorithm>

#include "app/widgets/icons.h"

namespace bw {
namespace {

IconPaths shape(PanelIcon icon) {
  IconPaths s;
  QPainterPath& p = s.stroke;
  switch (icon) {
    case PanelIcon::smiley:
      p.addEllipse(QPointF(12, 12), 9, 9);
      p.addEllipse(QPointF(9, 10), 0.6, 0.6);
      p.addEllipse(QPointF(15, 10), 0.6, 0.6);
      // Adding an ellipse leaves the path's position on that ellipse, so each open curve after one
      // needs its own `moveTo`; without it the mouth would be joined to the right eye.
      p.moveTo(8, 14);
      p.cubicTo(9.5, 17, 14.5, 17, 16, 14);
      break;
    case PanelIcon::people:
      p.addEllipse(QPointF(9, 8), 3, 3);
      p.moveTo(3, 20);
      p.cubicTo(3, 14, 15, 14, 15, 20);
      p.addEllipse(QPointF(16.5, 8.5), 2.5, 2.5);
      p.moveTo(16, 14.2);
      p.cubicTo(19, 14, 21, 16, 21, 19);
      break;
    case PanelIcon::nature:  // a paw
      p.addEllipse(QPointF(12, 16), 4.5, 3.5);
      // Four toes mirrored about x = 12: 6 with 18 and 10 with 14.
      for (const QPointF c : {QPointF(6, 10.5), QPointF(10, 6.5), QPointF(14, 6.5), QPointF(18, 10.5)})
        p.addEllipse(c, 1.8, 2.2);
      break;
    case PanelIcon::food:  // fork and knife
      polyline(p, {{7, 3}, {7, 21}});
      polyline(p, {{4.5, 3}, {4.5, 8}});
      // Continues from the end of the line before, (4.5, 8). The curve's lowest point is (7, 9.5),
      // on the handle at x = 7, so the outer tines join it there.
      p.cubicTo(4.5, 10, 9.5, 10, 9.5, 8);
      p.lineTo(9.5, 3);
      polyline(p, {{17, 21}, {17, 3}});
      // Goes on from the top of the knife at (17, 3) and bulges left to form the blade, meeting
      // the handle again at (17, 13).
      p.cubicTo(14, 5, 14, 11, 17, 13);
      break;
    case PanelIcon::travel:  // a car
      polygon(p, {{4, 16}, {4, 12}, {6.5, 6.5}, {17.5, 6.5}, {20, 12}, {20, 16}});
      polyline(p, {{4, 12}, {20, 12}});
      p.addEllipse(QPointF(7.5, 18.5), 1.8, 1.8);
      p.addEllipse(QPointF(16.5, 18.5), 1.8, 1.8);
      break;
    case PanelIcon::activities:  // a ball
      p.addEllipse(QPointF(12, 12), 9, 9);
      polyline(p, {{3, 12}, {21, 12}});
      p.moveTo(12, 3);
      p.cubicTo(7, 8, 7, 16, 12, 21);
      // Back to the top, because the first seam ended at the bottom; the second is its mirror
      // image about x = 12.
      p.moveTo(12, 3);
      p.cubicTo(17, 8, 17, 16, 12, 21);
      break;
    case PanelIcon::objects:  // a light bulb
      p.moveTo(9, 17);
      p.cubicTo(9, 14, 5.5, 13, 5.5, 9);
      p.cubicTo(5.5, 5.4, 8.4, 2.5, 12, 2.5);
      p.cubicTo(15.6, 2.5, 18.5, 5.4, 18.5, 9);
      p.cubicTo(18.5, 13, 15, 14, 15, 17);
      // Closing draws the straight base from (15, 17) back to (9, 17); the line below it stands
      // apart.
      p.closeSubpath();
      polyline(p, {{9.5, 20.5}, {14.5, 20.5}});
      break;
    case PanelIcon::symbols:  // a heart beside a hash
      p.moveTo(8, 11);
      p.cubicTo(2, 7, 5, 2, 8, 5);
      p.cubicTo(11, 2, 14, 7, 8, 11);
      polyline(p, {{14, 14}, {21, 14}});
      polyline(p, {{14, 18}, {21, 18}});
      polyline(p, {{16.5, 12}, {15.5, 20.5}});
      polyline(p, {{19.5, 12}, {18.5, 20.5}});
      polyline(p, {{4, 14}, {10, 20}});
      polyline(p, {{10, 14}, {4, 20}});
      break;
    case PanelIcon::flags:
      // One stroke: up the pole, along the top, in to the notch at (15.5, 8), out again and back
      // to the pole at y = 12.5.
      polyline(p, {{5, 21}, {5, 3.5}, {18, 3.5}, {15.5, 8}, {18, 12.5}, {5, 12.5}});
      break;
    case PanelIcon::clock:
      p.addEllipse(QPointF(12, 12), 9, 9);
      polyline(p, {{12, 7}, {12, 12}, {15.5, 14}});
      break;
    case PanelIcon::search:
      p.addEllipse(QPointF(10.5, 10.5), 6, 6);
      polyline(p, {{15, 15}, {20.5, 20.5}});
      break;
    case PanelIcon::gif:
      p.addRoundedRect(3, 5, 18, 14, 3, 3);
      polyline(p, {{10, 9.5}, {7, 9.5}, {7, 14.5}, {10, 14.5}, {10, 12}, {8.8, 12}});  // G
      polyline(p, {{12.5, 9.5}, {12.5, 14.5}});                                      // I
      polyline(p, {{18, 9.5}, {15, 9.5}, {15, 14.5}});                               // F
      polyline(p, {{15, 12}, {17.5, 12}});
      break;
    case PanelIcon::send:
      polygon(p, {{3, 20}, {21, 12}, {3, 4}, {5.5, 12}});
      polyline(p, {{5.5, 12}, {12, 12}});
      break;
    case PanelIcon::close:
      // Returns the shared close icon's paths in place of the still empty `s`.
      return iconPaths(Icon::close);
    case PanelIcon::checkBox:
      p.addRoundedRect(4, 4, 16, 16, 2.5, 2.5);
      break;
    case PanelIcon::checkBoxChecked:
      // Leaves the shape empty; `paintPanelIcon` handles this icon before it would call `shape`.
      break;  // drawn by paintPanelIcon
    case PanelIcon::radio:
    case PanelIcon::radioChecked:
      p.addEllipse(QPointF(12, 12), 8.5, 8.5);
      // The dot goes into the fill path, so it is solid, while the ring shared by both radio
      // states stays a stroke.
      if (icon == PanelIcon::radioChecked) s.fill.addEllipse(QPointF(12, 12), 4.5, 4.5);
      break;
  }
  return s;
}

}  // namespace

PanelIcon categoryIcon(int index) {
  static constexpr PanelIcon kIcons[] = {PanelIcon::smiley,     PanelIcon::people,  PanelIcon::nature,
                                         PanelIcon::food,       PanelIcon::travel,  PanelIcon::activities,
                                         PanelIcon::objects,    PanelIcon::symbols, PanelIcon::flags};
  // An index out of range takes the nearest end: -1 gives the smiley, 12 the flags. The upper
  // bound 8 is the last position of the table and must change with it.
  return kIcons[std::clamp(index, 0, 8)];
}

void paintPanelIcon(QPainter& painter, PanelIcon icon, const QRectF& box, const QColor& color) {
  if (icon != PanelIcon::checkBoxChecked) {
    paintIconPaths(painter, shape(icon), box, color);
    return;
  }
  // A thicker box with the tick inside, so it reads on any fill without a cut-out. Box and tick
  // are drawn one after the other, as their edges share pixels at small sizes.
  const IconBox units(painter, box);
  painter.setPen(iconPen(color, 2.2));
  // Without this, a brush left set by the caller would fill the box and the tick's path.
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(QRectF(4, 4, 16, 16), 2.5, 2.5);
  QPainterPath tick;
  polyline(tick, {{7.5, 12.5}, {10.5, 15.5}, {16.5, 8.5}});
  painter.drawPath(tick);
}

QIcon panelIconImage(PanelIcon icon, const QColor& color, int side) {
  return iconImage([&](QPainter& p, const QRectF& box) { paintPanelIcon(p, icon, box, color); }, side, 2);
}

}  // namespace bw
