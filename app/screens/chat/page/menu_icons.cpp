/*
 * Builds each menu icon as vector paths and paints them into a box in one colour. Four shapes are
 * borrowed from the app's shared icon sets and the rest are drawn here; the QIcon form runs the
 * same painting into an image, so both forms look alike.
 */
#include "app/screens/chat/page/menu_icons.h"

#include "app/widgets/chat_icons.h"
#include "app/widgets/icons.h"

namespace bw {
namespace {

IconPaths shape(MenuIcon icon) {
  IconPaths s;
  // Whatever is added to `p` lands in the stroke of the returned `s`.
  QPainterPath& p = s.stroke;
  switch (icon) {
    // The shapes the app already draws come from their own sets.
    case MenuIcon::pin:
      return chatIconPaths(ChatIcon::pushPin);
    case MenuIcon::pencil:
      return iconPaths(Icon::pencil);
    case MenuIcon::checklist:
      return iconPaths(Icon::checklist);
    case MenuIcon::bin:
      return iconPaths(Icon::bin);
    case MenuIcon::download:
      polyline(p, {{12, 4}, {12, 15}});
      polyline(p, {{7.5, 10.5}, {12, 15}, {16.5, 10.5}});
      polyline(p, {{5, 19.5}, {19, 19.5}});
      break;
    case MenuIcon::pinFilled:
      // The head is filled; the needle is a stroke from the middle of its lower edge, (12, 13).
      polygon(s.fill, {{9, 3}, {15, 3}, {14, 9}, {17, 13}, {7, 13}, {10, 9}});
      s.fillPen = 1.2;
      polyline(p, {{12, 13}, {12, 21}});
      break;
    case MenuIcon::copy:
      p.addRoundedRect(8.5, 8.5, 11, 12, 2, 2);
      // The back sheet is left open: it runs from (15.5, 5.5) round to (8.5, 16.5) on the front
      // sheet's left edge, so no line crosses the front sheet.
      polyline(p, {{15.5, 5.5}, {15.5, 4.5}});
      p.quadTo(15.5, 3.5, 14.5, 3.5);
      p.lineTo(5.5, 3.5);
      p.quadTo(4.5, 3.5, 4.5, 4.5);
      p.lineTo(4.5, 15.5);
      p.quadTo(4.5, 16.5, 5.5, 16.5);
      p.lineTo(8.5, 16.5);
      break;
    case MenuIcon::reply:
      polyline(p, {{9.5, 6}, {4, 11.5}, {9.5, 17}});
      polyline(p, {{4, 11.5}, {14, 11.5}});
      // The curve continues from the shaft's end at (14, 11.5), so it must directly follow that
      // polyline.
      p.cubicTo(18, 11.5, 20, 14, 20, 19);
      break;
    case MenuIcon::checkCircle:
      p.addEllipse(QPointF(12, 12), 9, 9);
      polyline(p, {{8, 12.3}, {10.8, 15}, {16.2, 9.2}});
      break;
    case MenuIcon::binCross:
      polyline(p, {{4, 6.5}, {20, 6.5}});
      polyline(p, {{9.5, 6.5}, {9.5, 4}, {14.5, 4}, {14.5, 6.5}});
      polyline(p, {{6, 6.5}, {7, 20}, {17, 20}, {18, 6.5}});
      polyline(p, {{9.6, 10.6}, {14.4, 15.4}});
      polyline(p, {{14.4, 10.6}, {9.6, 15.4}});
      break;
    case MenuIcon::flag:
      // One line draws pole and cloth, which is notched at (15.5, 8.5) and rejoins the pole at y =
      // 13.
      polyline(p, {{5.5, 21}, {5.5, 4}, {18.5, 4}, {15.5, 8.5}, {18.5, 13}, {5.5, 13}});
      break;
    case MenuIcon::plusCircle:
      p.addEllipse(QPointF(12, 12), 9, 9);
      polyline(p, {{12, 7.5}, {12, 16.5}});
      polyline(p, {{7.5, 12}, {16.5, 12}});
      break;
  }
  return s;
}

}  // namespace

void paintMenuIcon(QPainter& painter, MenuIcon icon, const QRectF& box, const QColor& color) {
  paintIconPaths(painter, shape(icon), box, color);
}

QIcon menuIcon(MenuIcon icon, const QColor& color, int side) {
  return iconImage([&](QPainter& p, const QRectF& box) { paintMenuIcon(p, icon, box, color); }, side);
}

}  // namespace bw
