#include "app/widgets/icons.h"

#include <QPainter>
#include <QPainterPath>

namespace bw {

namespace {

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
      p.moveTo(21, 8);
      p.lineTo(17, 12);
      p.lineTo(21, 16);
      break;
    case Icon::chat:
      p.addRoundedRect(3, 4, 18, 13, 4, 4);
      p.moveTo(7, 17);
      p.lineTo(6, 21);
      p.lineTo(11, 17);
      break;
    case Icon::phone:
      p.moveTo(6.5, 3);
      p.lineTo(9.5, 3);
      p.lineTo(11, 7.5);
      p.lineTo(8.7, 9.2);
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
      p.moveTo(12, 2.5);
      p.lineTo(20, 5.5);
      p.lineTo(20, 11);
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
      p.moveTo(8, 10);
      p.lineTo(8, 7);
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
      p.moveTo(17, 13.2);
      p.cubicTo(19.5, 13.5, 21.5, 15.5, 21.5, 19);
      break;
    case Icon::checklist:
      p.moveTo(3, 7);
      p.lineTo(5, 9);
      p.lineTo(8.5, 5);
      p.moveTo(3, 16);
      p.lineTo(5, 18);
      p.lineTo(8.5, 14);
      p.moveTo(11.5, 7);
      p.lineTo(21, 7);
      p.moveTo(11.5, 16);
      p.lineTo(21, 16);
      break;
    case Icon::refresh:
      p.arcMoveTo(4.5, 4.5, 15, 15, 60);
      p.arcTo(4.5, 4.5, 15, 15, 60, 300);
      p.moveTo(15.5, 2.5);
      p.lineTo(16, 6.5);
      p.lineTo(12, 7);
      break;
    case Icon::pencil:
      p.moveTo(4, 20);
      p.lineTo(5, 15.5);
      p.lineTo(15.5, 5);
      p.lineTo(19, 8.5);
      p.lineTo(8.5, 19);
      p.closeSubpath();
      p.moveTo(13.5, 7);
      p.lineTo(17, 10.5);
      break;
    case Icon::close:
      p.moveTo(6, 6);
      p.lineTo(18, 18);
      p.moveTo(18, 6);
      p.lineTo(6, 18);
      break;
    case Icon::selectAll:
      p.addRoundedRect(3.5, 3.5, 17, 17, 3, 3);
      p.moveTo(7.5, 12);
      p.lineTo(10.5, 15);
      p.lineTo(16.5, 9);
      break;
    case Icon::deselect:
      p.addRoundedRect(3.5, 3.5, 17, 17, 3, 3);
      p.moveTo(8, 12);
      p.lineTo(16, 12);
      break;
    case Icon::bin:
      p.moveTo(4, 6.5);
      p.lineTo(20, 6.5);
      p.moveTo(9, 6.5);
      p.lineTo(9.5, 3.5);
      p.lineTo(14.5, 3.5);
      p.lineTo(15, 6.5);
      p.moveTo(6, 6.5);
      p.lineTo(7, 20.5);
      p.lineTo(17, 20.5);
      p.lineTo(18, 6.5);
      p.moveTo(10, 10);
      p.lineTo(10, 17);
      p.moveTo(14, 10);
      p.lineTo(14, 17);
      break;
    case Icon::bellOff:
      p.moveTo(6, 17);
      p.lineTo(6, 11);
      p.cubicTo(6, 4, 18, 4, 18, 11);
      p.lineTo(18, 17);
      p.lineTo(20, 18.5);
      p.lineTo(4, 18.5);
      p.closeSubpath();
      p.moveTo(10, 21);
      p.lineTo(14, 21);
      p.moveTo(3, 3);
      p.lineTo(21, 21);
      break;
    case Icon::phoneLinkOff:
      p.addRoundedRect(7, 2.5, 10, 19, 2, 2);
      p.moveTo(11, 18.5);
      p.lineTo(13, 18.5);
      p.moveTo(3, 3);
      p.lineTo(21, 21);
      break;
    case Icon::cloudOff:
      p = shape(Icon::cloud);
      p.moveTo(3, 3);
      p.lineTo(21, 21);
      break;
    case Icon::check:
      p.moveTo(5, 12.5);
      p.lineTo(9.5, 17);
      p.lineTo(19, 7);
      break;
    case Icon::doubleCheck:
      p.moveTo(2, 12.5);
      p.lineTo(6.5, 17);
      p.lineTo(16, 7);
      p.moveTo(11, 16);
      p.lineTo(12, 17);
      p.lineTo(21.5, 7);
      break;
  }
  return p;
}

}  // namespace

void paintIcon(QPainter& painter, Icon icon, const QRectF& box, const QColor& color, bool filled) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(box.topLeft());
  painter.scale(box.width() / 24.0, box.height() / 24.0);
  const QPainterPath path = shape(icon);
  QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  if (filled) {
    painter.setPen(pen);
    painter.setBrush(color);
    painter.drawPath(path);
  } else {
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
  }
  painter.restore();
}

}  // namespace bw
