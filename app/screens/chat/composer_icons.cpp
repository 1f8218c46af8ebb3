/*
 * Draws the composer's icons from paths laid out on a 24 by 24 grid and scaled to the box asked
 * for. Each case fills two paths: p is stroked as an outline, dots is filled without a pen and
 * stays empty for icons that have no solid parts.
 */
#include "app/screens/chat/composer_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace bw {

void paintComposerIcon(QPainter& painter, ComposerIcon icon, const QRectF& box, const QColor& color) {
  QPainterPath p;
  QPainterPath dots;
  switch (icon) {
    case ComposerIcon::emojiFace:
      p.addEllipse(QPointF(12, 12), 9, 9);
      // moveTo begins a new subpath, so the mouth is not joined to the circle.
      p.moveTo(8, 14);
      p.cubicTo(9.5, 17, 14.5, 17, 16, 14);
      dots.addEllipse(QPointF(9, 9.5), 1.2, 1.2);
      dots.addEllipse(QPointF(15, 9.5), 1.2, 1.2);
      break;
    case ComposerIcon::paperclip:
      p.moveTo(16.5, 7);
      p.lineTo(8.5, 15);
      p.cubicTo(7, 16.5, 9, 18.5, 10.5, 17);
      p.lineTo(18.5, 9);
      p.cubicTo(21.5, 6, 17.5, 2, 14.5, 5);
      p.lineTo(6, 13.5);
      p.cubicTo(1.5, 18, 7.5, 24, 12, 19.5);
      p.lineTo(19, 12.5);
      break;
    case ComposerIcon::sendArrow:
      p.moveTo(12, 19);
      p.lineTo(12, 5);
      p.moveTo(6, 11);
      p.lineTo(12, 5);
      p.lineTo(18, 11);
      break;
    case ComposerIcon::replyArrow:
      p.moveTo(10, 6);
      p.lineTo(4, 12);
      p.lineTo(10, 18);
      p.moveTo(4, 12);
      p.lineTo(14, 12);
      p.cubicTo(18, 12, 20, 14, 20, 18);
      break;
    case ComposerIcon::upload:
      p.moveTo(12, 16);
      p.lineTo(12, 4);
      p.moveTo(7, 9);
      p.lineTo(12, 4);
      p.lineTo(17, 9);
      p.moveTo(4, 15);
      p.lineTo(4, 20);
      p.lineTo(20, 20);
      p.lineTo(20, 15);
      break;
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(box.topLeft());
  // The pen is scaled along with the shape: in a box of 48 the factor is 2 and the 1.8 stroke
  // becomes 3.6 wide. A box that is not square stretches the icon.
  painter.scale(box.width() / 24.0, box.height() / 24.0);
  painter.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(p);
  if (!dots.isEmpty()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(dots);
  }
  painter.restore();
}

}  // namespace bw
