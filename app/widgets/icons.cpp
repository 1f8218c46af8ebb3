/*
 * Describes each icon as a path in a 24-unit box and draws it at whatever size and colour the
 * caller asks for. paintIcon takes the path that shape builds, wrapped by iconPaths, and hands it
 * to paintIconPaths, where an IconBox maps units to the target rectangle for as long as the
 * drawing lasts. Pen widths are in the same units, so lines grow with the icon. iconImage instead
 * runs a caller's paint function on a transparent pixmap.
 */
#include "app/widgets/icons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>

namespace bw {

namespace {

// polyline leaves the path at its last point, so the curve goes on from (6, 11). Its control
// points at y 4 pull the dome up to y 5.75, not to 4. The clapper is a separate subpath.
void bell(QPainterPath& p) {
  polyline(p, {{6, 17}, {6, 11}});
  p.cubicTo(6, 4, 18, 4, 18, 11);
  p.lineTo(18, 17);
  p.lineTo(20, 18.5);
  p.lineTo(4, 18.5);
  p.closeSubpath();
  polyline(p, {{10, 21}, {14, 21}});
}

// The path is stroked by default, so even closed shapes appear as outlines. A value without a case
// gives an empty path, which paintIconPaths skips.
QPainterPath shape(Icon icon) {
  QPainterPath p;
  switch (icon) {
    case Icon::menu:
      for (int y : {6, 12, 18}) p.addRect(3, y - 1, 18, 2);
      break;
    case Icon::menuOpen:
      p.addRect(3, 5, 13, 2);
      p.addRect(3, 11, 10, 2);
      p.addRect(3, 17, 13, 2);
      polyline(p, {{21, 8}, {17, 12}, {21, 16}});
      break;
    case Icon::chat:
      p.addRoundedRect(3, 4, 18, 13, 4, 4);
      polyline(p, {{7, 17}, {6, 21}, {11, 17}});
      break;
    case Icon::phone:
      polyline(p, {{6.5, 3}, {9.5, 3}, {11, 7.5}, {8.7, 9.2}});
      // Each curve starts where the previous segment ended; the last one returns to (6.5, 3), so
      // the outline meets itself without closeSubpath.
      p.cubicTo(9.8, 11.6, 12.4, 14.2, 14.8, 15.3);
      p.lineTo(16.5, 13);
      p.lineTo(21, 14.5);
      p.lineTo(21, 17.5);
      p.cubicTo(21, 19.5, 19.5, 21, 17.5, 21);
      p.cubicTo(9.5, 20.5, 3.5, 14.5, 3, 6.5);
      p.cubicTo(3, 4.5, 4.5, 3, 6.5, 3);
      break;
    case Icon::person:
      p.addEllipse(QPointF(12, 8), 4, 4);
      p.moveTo(4, 21);
      p.cubicTo(4, 15, 20, 15, 20, 21);
      p.closeSubpath();
      break;
    case Icon::palette:
      p.addEllipse(QPointF(12, 12), 9, 9);
      for (const QPointF c : {QPointF(8, 10), QPointF(12, 7.5), QPointF(16, 10)}) p.addEllipse(c, 1.3, 1.3);
      break;
    case Icon::shield:
      polyline(p, {{12, 2.5}, {20, 5.5}, {20, 11}});
      p.cubicTo(20, 16, 16.5, 19.8, 12, 21.5);
      p.cubicTo(7.5, 19.8, 4, 16, 4, 11);
      p.lineTo(4, 5.5);
      p.closeSubpath();
      break;
    case Icon::cloud:
      p.moveTo(7, 19);
      p.cubicTo(3.5, 19, 2.5, 14, 6, 13);
      p.cubicTo(6, 8, 13, 6.5, 15, 10.5);
      p.cubicTo(19.5, 10, 22, 13.5, 20.5, 16.5);
      p.cubicTo(19.8, 18.2, 18.5, 19, 17, 19);
      p.closeSubpath();
      break;
    case Icon::laptop:
      p.addRoundedRect(5, 5, 14, 10, 1.5, 1.5);
      p.addRect(2, 17, 20, 2);
      break;
    case Icon::info:
      p.addEllipse(QPointF(12, 12), 9, 9);
      p.addRect(11, 10.5, 2, 6);
      p.addEllipse(QPointF(12, 7.8), 1.2, 1.2);
      break;
    case Icon::lock:
      p.addRoundedRect(5, 10, 14, 11, 2, 2);
      polyline(p, {{8, 10}, {8, 7}});
      p.cubicTo(8, 2, 16, 2, 16, 7);
      p.lineTo(16, 10);
      break;
    case Icon::fingerprint:
      for (double r : {3.0, 6.0, 9.0}) p.addEllipse(QPointF(12, 12), r, r);
      break;
    case Icon::group:
      p.addEllipse(QPointF(9, 8), 3.5, 3.5);
      p.moveTo(2.5, 20);
      p.cubicTo(2.5, 14, 15.5, 14, 15.5, 20);
      p.closeSubpath();
      p.addEllipse(QPointF(16.5, 7.5), 2.8, 2.8);
      // The second person's shoulder is left open on the side where the first person stands.
      p.moveTo(17, 13.2);
      p.cubicTo(19.5, 13.5, 21.5, 15.5, 21.5, 19);
      break;
    case Icon::checklist:
      polyline(p, {{3, 7}, {5, 9}, {8.5, 5}});
      polyline(p, {{3, 16}, {5, 18}, {8.5, 14}});
      polyline(p, {{11.5, 7}, {21, 7}});
      polyline(p, {{11.5, 16}, {21, 16}});
      break;
    case Icon::refresh:
      // Moves to the arc's start first; otherwise arcTo would draw a line to it from the current
      // position. Angles run counterclockwise from three o'clock, so 60 plus a sweep of 300 ends
      // at 360 and leaves a 60 degree gap at the upper right for the arrowhead.
      p.arcMoveTo(4.5, 4.5, 15, 15, 60);
      p.arcTo(4.5, 4.5, 15, 15, 60, 300);
      polyline(p, {{15.5, 2.5}, {16, 6.5}, {12, 7}});
      break;
    case Icon::pencil:
      polygon(p, {{4, 20}, {5, 15.5}, {15.5, 5}, {19, 8.5}, {8.5, 19}});
      polyline(p, {{13.5, 7}, {17, 10.5}});
      break;
    case Icon::close:
      polyline(p, {{6, 6}, {18, 18}});
      polyline(p, {{18, 6}, {6, 18}});
      break;
    case Icon::selectAll:
      p.addRoundedRect(3.5, 3.5, 17, 17, 3, 3);
      polyline(p, {{7.5, 12}, {10.5, 15}, {16.5, 9}});
      break;
    case Icon::deselect:
      p.addRoundedRect(3.5, 3.5, 17, 17, 3, 3);
      polyline(p, {{8, 12}, {16, 12}});
      break;
    case Icon::bin:
      polyline(p, {{4, 6.5}, {20, 6.5}});
      polyline(p, {{9, 6.5}, {9.5, 3.5}, {14.5, 3.5}, {15, 6.5}});
      polyline(p, {{6, 6.5}, {7, 20.5}, {17, 20.5}, {18, 6.5}});
      polyline(p, {{10, 10}, {10, 17}});
      polyline(p, {{14, 10}, {14, 17}});
      break;
    case Icon::bellOff:
      bell(p);
      polyline(p, {{3, 3}, {21, 21}});
      break;
    case Icon::phoneLinkOff:
      p.addRoundedRect(7, 2.5, 10, 19, 2, 2);
      polyline(p, {{11, 18.5}, {13, 18.5}});
      polyline(p, {{3, 3}, {21, 21}});
      break;
    case Icon::cloudOff:
      // The assignment replaces the whole path, so the slash must be added after it.
      p = shape(Icon::cloud);
      polyline(p, {{3, 3}, {21, 21}});
      break;
    case Icon::check:
      polyline(p, {{5, 12.5}, {9.5, 17}, {19, 7}});
      break;
    case Icon::doubleCheck:
      polyline(p, {{2, 12.5}, {6.5, 17}, {16, 7}});
      polyline(p, {{11, 16}, {12, 17}, {21.5, 7}});
      break;
    case Icon::markUnread:
      // A speech bubble with the unread dot at its corner.
      polyline(p, {{14, 4}, {6, 4}});
      // The next polyline begins a new subpath at the point where this curve ends. The pieces
      // share end points and the pen's round caps hide the seams. The outline stops at (21, 11),
      // leaving the corner free for the dot.
      p.cubicTo(4.3, 4, 3, 5.3, 3, 7);
      polyline(p, {{3, 7}, {3, 14}});
      p.cubicTo(3, 15.7, 4.3, 17, 6, 17);
      polyline(p, {{6, 17}, {7, 17}, {6, 21}, {11, 17}, {18, 17}});
      p.cubicTo(19.7, 17, 21, 15.7, 21, 14);
      p.lineTo(21, 11);
      p.addEllipse(QPointF(19, 5), 2.5, 2.5);
      break;
    case Icon::markRead:
      p = shape(Icon::chat);
      polyline(p, {{8, 10.5}, {11, 13.5}, {16.5, 8}});
      break;
    case Icon::bellRing:
      // The bell, and a line of sound at each side.
      bell(p);
      polyline(p, {{2.5, 9}, {3.5, 5.5}, {5.5, 3}});
      polyline(p, {{21.5, 9}, {20.5, 5.5}, {18.5, 3}});
      break;
    case Icon::exit:
      // A door left through an arrow.
      polyline(p, {{13, 3.5}, {5, 3.5}, {5, 20.5}, {13, 20.5}});
      polyline(p, {{10, 12}, {21, 12}});
      polyline(p, {{17, 8}, {21, 12}, {17, 16}});
      break;
    case Icon::chevronRight:
      polyline(p, {{9, 5}, {16, 12}, {9, 19}});
      break;
    case Icon::arrowForward:
      polyline(p, {{4, 12}, {20, 12}});
      polyline(p, {{13, 5}, {20, 12}, {13, 19}});
      break;
    case Icon::arrowBack:
      polyline(p, {{20, 12}, {4, 12}});
      polyline(p, {{11, 5}, {4, 12}, {11, 19}});
      break;

  }
  return p;
}

}  // namespace

// The first point is read unchecked, so the list must not be empty; a single point only moves the
// path. Starting with moveTo makes each call a new subpath, and the path stays at the last point
// for a following curve.
void polyline(QPainterPath& path, std::initializer_list<QPointF> points) {
  auto it = points.begin();
  path.moveTo(*it);
  for (++it; it != points.end(); ++it) path.lineTo(*it);
}

void polygon(QPainterPath& path, std::initializer_list<QPointF> points) {
  polyline(path, points);
  path.closeSubpath();
}

// The width goes through the painter's scale: 1.8 units in a 22 px box give a 1.65 px line.
QPen iconPen(const QColor& color, qreal width) { return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// Translating before scaling keeps the offset in the caller's units: with a 22 px box at x 7, unit
// 12 lands at 7 + 12 * 22 / 24 = 18. The painter is held by reference and must outlive this
// object.
IconBox::IconBox(QPainter& painter, const QRectF& box) : _painter(painter) {
  _painter.save();
  _painter.setRenderHint(QPainter::Antialiasing);
  _painter.translate(box.topLeft());
  _painter.scale(box.width() / 24.0, box.height() / 24.0);
}

IconBox::~IconBox() { _painter.restore(); }

void paintIconPaths(QPainter& painter, const IconPaths& paths, const QRectF& box, const QColor& color) {
  // Must stay a named local: a temporary would restore the painter before anything is drawn.
  const IconBox units(painter, box);
  if (!paths.stroke.isEmpty()) {
    painter.setPen(iconPen(color, paths.width));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(paths.stroke);
  }
  if (!paths.fill.isEmpty()) {
    if (paths.fillPen > 0) {
      painter.setPen(iconPen(color, paths.fillPen));
    } else {
      painter.setPen(Qt::NoPen);
    }
    painter.setBrush(color);
    painter.drawPath(paths.fill);
  }
}

IconPaths iconPaths(Icon icon) {
  IconPaths paths;
  paths.stroke = shape(icon);
  return paths;
}

void paintIcon(QPainter& painter, Icon icon, const QRectF& box, const QColor& color, bool filled) {
  // The solid variant fills the outline and keeps its pen, so it is as large as the outlined one.
  IconPaths paths = iconPaths(icon);
  // The swap leaves stroke empty, so the shape is drawn once, as a fill. Without the 1.8-unit pen
  // it would lose 0.9 units on each side, and a shape of bare lines such as close would vanish.
  if (filled) {
    std::swap(paths.stroke, paths.fill);
    paths.fillPen = paths.width;
  }
  paintIconPaths(painter, paths, box, color);
}

QIcon iconImage(const IconPaint& paint, int side, qreal ratio) {
  if (ratio <= 0) ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
  // The pixmap is sized in device pixels while the painter works in logical ones: side 24 at ratio
  // 1.5 gives 36 x 36 pixels. Fractions are cut, so 18 at 1.25 gives 22.
  QPixmap pixmap(int(side * ratio), int(side * ratio));
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  paint(p, QRectF(0, 0, side, side));
  // Painting has to finish before the pixmap is copied into the icon.
  p.end();
  return QIcon(pixmap);
}

}  // namespace bw
