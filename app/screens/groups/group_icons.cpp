/*
 * Builds small line icons as painter paths, one path to stroke and one to fill, and hands them to
 * the shared path painter with a box and a colour. Two glyphs are borrowed whole from other icon
 * sets; the rest are drawn here on one common grid, with a person and a plus as shared parts.
 */
#include "app/screens/groups/group_icons.h"

#include <QPainter>

#include "app/screens/profile/profile_icons.h"

namespace bw {

namespace {

// A head and shoulders at `x`, the plus beside it.
void person(QPainterPath& p, qreal x) {
  // The head reaches 3.6 to each side of `x` and the shoulders 6.5: at 8.5 the figure runs from 2
  // to 15.
  p.addEllipse(QPointF(x, 8), 3.6, 3.6);
  p.moveTo(x - 6.5, 20.5);
  p.cubicTo(x - 6.5, 15, x + 6.5, 15, x + 6.5, 20.5);
  p.closeSubpath();
}

void plus(QPainterPath& p, QPointF centre) {
  polyline(p, {{centre.x() - 2.8, centre.y()}, {centre.x() + 2.8, centre.y()}});
  polyline(p, {{centre.x(), centre.y() - 2.8}, {centre.x(), centre.y() + 2.8}});
}

}  // namespace

IconPaths groupIconPaths(GroupIcon icon) {
  IconPaths s;
  // References into `s`, so what is drawn through them is part of the returned value.
  QPainterPath& p = s.stroke;
  QPainterPath& f = s.fill;
  switch (icon) {
    case GroupIcon::chatBubble:
      return iconPaths(Icon::chat);
    case GroupIcon::copy:
      return profileIconPaths(ProfileIcon::copy);
    case GroupIcon::groupAdd:
      person(p, 8.5);
      // An open curve, starting right of the first head's edge at 12.1, hints at a second person
      // behind.
      p.moveTo(13.5, 4.8);
      p.cubicTo(17.5, 5, 17.5, 11, 13.5, 11.2);
      plus(p, {20, 9});
      break;
    case GroupIcon::personAdd:
      person(p, 9.5);
      plus(p, {19.5, 9});
      break;
    case GroupIcon::link:
      // Two rounded links, overlapping in the middle.
      p.addRoundedRect(2.5, 8.5, 10.5, 7, 3.5, 3.5);
      p.addRoundedRect(11, 8.5, 10.5, 7, 3.5, 3.5);
      break;
    case GroupIcon::share:
      p.addEllipse(QPointF(18, 5.5), 2.6, 2.6);
      p.addEllipse(QPointF(6, 12), 2.6, 2.6);
      p.addEllipse(QPointF(18, 18.5), 2.6, 2.6);
      // The lines end on the circles' rims: (8.3, 10.8) lies about 2.6 from the centre (6, 12).
      polyline(p, {{8.3, 10.8}, {15.7, 6.7}});
      polyline(p, {{8.3, 13.2}, {15.7, 17.3}});
      break;
    case GroupIcon::qrCode:
      // Three finder squares and a few modules.
      p.addRect(3.5, 3.5, 6.5, 6.5);
      p.addRect(14, 3.5, 6.5, 6.5);
      p.addRect(3.5, 14, 6.5, 6.5);
      // Centred in its finder square: 3.5 + (6.5 - 2) / 2 = 5.75.
      f.addRect(5.75, 5.75, 2, 2);
      f.addRect(16.25, 5.75, 2, 2);
      f.addRect(5.75, 16.25, 2, 2);
      f.addRect(14, 14, 2.5, 2.5);
      f.addRect(18, 18, 2.5, 2.5);
      f.addRect(18, 14, 2.5, 2.5);
      f.addRect(14, 18, 2.5, 2.5);
      break;
  }
  return s;
}

void paintGroupIcon(QPainter& painter, GroupIcon icon, const QRectF& box, const QColor& color) {
  paintIconPaths(painter, groupIconPaths(icon), box, color);
}

}  // namespace bw
