#include "app/widgets/panel_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace bw {
namespace {

QPainterPath stroke(PanelIcon icon) {
  QPainterPath p;
  switch (icon) {
    case PanelIcon::smiley:
      p.addEllipse(QPointF(12, 12), 9, 9);
      p.addEllipse(QPointF(9, 10), 0.6, 0.6);
      p.addEllipse(QPointF(15, 10), 0.6, 0.6);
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
      p.addEllipse(QPointF(6, 10.5), 1.8, 2.2);
      p.addEllipse(QPointF(10, 6.5), 1.8, 2.2);
      p.addEllipse(QPointF(14, 6.5), 1.8, 2.2);
      p.addEllipse(QPointF(18, 10.5), 1.8, 2.2);
      break;
    case PanelIcon::food:  // fork and knife
      p.moveTo(7, 3);
      p.lineTo(7, 21);
      p.moveTo(4.5, 3);
      p.lineTo(4.5, 8);
      p.cubicTo(4.5, 10, 9.5, 10, 9.5, 8);
      p.lineTo(9.5, 3);
      p.moveTo(17, 21);
      p.lineTo(17, 3);
      p.cubicTo(14, 5, 14, 11, 17, 13);
      break;
    case PanelIcon::travel:  // a car
      p.moveTo(4, 16);
      p.lineTo(4, 12);
      p.lineTo(6.5, 6.5);
      p.lineTo(17.5, 6.5);
      p.lineTo(20, 12);
      p.lineTo(20, 16);
      p.closeSubpath();
      p.moveTo(4, 12);
      p.lineTo(20, 12);
      p.addEllipse(QPointF(7.5, 18.5), 1.8, 1.8);
      p.addEllipse(QPointF(16.5, 18.5), 1.8, 1.8);
      break;
    case PanelIcon::activities:  // a ball
      p.addEllipse(QPointF(12, 12), 9, 9);
      p.moveTo(3, 12);
      p.lineTo(21, 12);
      p.moveTo(12, 3);
      p.cubicTo(7, 8, 7, 16, 12, 21);
      p.moveTo(12, 3);
      p.cubicTo(17, 8, 17, 16, 12, 21);
      break;
    case PanelIcon::objects:  // a light bulb
      p.moveTo(9, 17);
      p.cubicTo(9, 14, 5.5, 13, 5.5, 9);
      p.cubicTo(5.5, 5.4, 8.4, 2.5, 12, 2.5);
      p.cubicTo(15.6, 2.5, 18.5, 5.4, 18.5, 9);
      p.cubicTo(18.5, 13, 15, 14, 15, 17);
      p.closeSubpath();
      p.moveTo(9.5, 20.5);
      p.lineTo(14.5, 20.5);
      break;
    case PanelIcon::symbols:  // a heart beside a hash
      p.moveTo(8, 11);
      p.cubicTo(2, 7, 5, 2, 8, 5);
      p.cubicTo(11, 2, 14, 7, 8, 11);
      p.moveTo(14, 14);
      p.lineTo(21, 14);
      p.moveTo(14, 18);
      p.lineTo(21, 18);
      p.moveTo(16.5, 12);
      p.lineTo(15.5, 20.5);
      p.moveTo(19.5, 12);
      p.lineTo(18.5, 20.5);
      p.moveTo(4, 14);
      p.lineTo(10, 20);
      p.moveTo(10, 14);
      p.lineTo(4, 20);
      break;
    case PanelIcon::flags:
      p.moveTo(5, 21);
      p.lineTo(5, 3.5);
      p.lineTo(18, 3.5);
      p.lineTo(15.5, 8);
      p.lineTo(18, 12.5);
      p.lineTo(5, 12.5);
      break;
    case PanelIcon::clock:
      p.addEllipse(QPointF(12, 12), 9, 9);
      p.moveTo(12, 7);
      p.lineTo(12, 12);
      p.lineTo(15.5, 14);
      break;
    case PanelIcon::search:
      p.addEllipse(QPointF(10.5, 10.5), 6, 6);
      p.moveTo(15, 15);
      p.lineTo(20.5, 20.5);
      break;
    case PanelIcon::gif:
      p.addRoundedRect(3, 5, 18, 14, 3, 3);
      // G
      p.moveTo(10, 9.5);
      p.lineTo(7, 9.5);
      p.lineTo(7, 14.5);
      p.lineTo(10, 14.5);
      p.lineTo(10, 12);
      p.lineTo(8.8, 12);
      // I
      p.moveTo(12.5, 9.5);
      p.lineTo(12.5, 14.5);
      // F
      p.moveTo(18, 9.5);
      p.lineTo(15, 9.5);
      p.lineTo(15, 14.5);
      p.moveTo(15, 12);
      p.lineTo(17.5, 12);
      break;
    case PanelIcon::send:
      p.moveTo(3, 20);
      p.lineTo(21, 12);
      p.lineTo(3, 4);
      p.lineTo(5.5, 12);
      p.closeSubpath();
      p.moveTo(5.5, 12);
      p.lineTo(12, 12);
      break;
    case PanelIcon::close:
      p.moveTo(6, 6);
      p.lineTo(18, 18);
      p.moveTo(18, 6);
      p.lineTo(6, 18);
      break;
    case PanelIcon::checkBox:
      p.addRoundedRect(4, 4, 16, 16, 2.5, 2.5);
      break;
    case PanelIcon::checkBoxChecked:
    case PanelIcon::radio:
    case PanelIcon::radioChecked:
      break;  // drawn filled below
  }
  return p;
}

}  // namespace

PanelIcon categoryIcon(int index) {
  static constexpr PanelIcon kIcons[] = {PanelIcon::smiley,     PanelIcon::people,  PanelIcon::nature,
                                         PanelIcon::food,       PanelIcon::travel,  PanelIcon::activities,
                                         PanelIcon::objects,    PanelIcon::symbols, PanelIcon::flags};
  return kIcons[std::clamp(index, 0, 8)];
}

void paintPanelIcon(QPainter& painter, PanelIcon icon, const QRectF& box, const QColor& color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(box.topLeft());
  painter.scale(box.width() / 24.0, box.height() / 24.0);
  const QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  switch (icon) {
    case PanelIcon::checkBoxChecked: {
      // A thicker box with the tick inside, so it reads on any fill without a cut-out.
      painter.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(QRectF(4, 4, 16, 16), 2.5, 2.5);
      QPainterPath tick;
      tick.moveTo(7.5, 12.5);
      tick.lineTo(10.5, 15.5);
      tick.lineTo(16.5, 8.5);
      painter.drawPath(tick);
      break;
    }
    case PanelIcon::radio:
    case PanelIcon::radioChecked:
      painter.setPen(pen);
      painter.setBrush(Qt::NoBrush);
      painter.drawEllipse(QPointF(12, 12), 8.5, 8.5);
      if (icon == PanelIcon::radioChecked) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QPointF(12, 12), 4.5, 4.5);
      }
      break;
    default:
      painter.setPen(pen);
      painter.setBrush(Qt::NoBrush);
      painter.drawPath(stroke(icon));
      break;
  }
  painter.restore();
}

QIcon panelIconImage(PanelIcon icon, const QColor& color, int side) {
  QPixmap pixmap(QSize(side, side) * 2);
  pixmap.setDevicePixelRatio(2);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  paintPanelIcon(p, icon, QRectF(0, 0, side, side), color);
  return QIcon(pixmap);
}

}  // namespace bw
