#include "app/widgets/voice_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace bw {
namespace {

QPainterPath circle() {
  QPainterPath p;
  p.addEllipse(QPointF(12, 12), 10, 10);
  return p;
}

QPainterPath microphone() {
  QPainterPath p;
  p.addRoundedRect(9, 2.5, 6, 11, 3, 3);
  p.moveTo(5.5, 11);
  p.cubicTo(5.5, 19, 18.5, 19, 18.5, 11);
  p.moveTo(12, 17);
  p.lineTo(12, 21.5);
  return p;
}

}  // namespace

void paintVoiceIcon(QPainter& painter, VoiceIcon icon, const QRectF& box, const QColor& color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(box.topLeft());
  painter.scale(box.width() / 24.0, box.height() / 24.0);
  QPainterPath fill;
  QPainterPath stroke;
  switch (icon) {
    case VoiceIcon::playCircle: {
      // The symbol is cut out of the disc, so it shows the bubble behind it.
      QPainterPath triangle;
      triangle.moveTo(9.8, 7.6);
      triangle.lineTo(16.6, 12);
      triangle.lineTo(9.8, 16.4);
      triangle.closeSubpath();
      fill = circle().subtracted(triangle);
      break;
    }
    case VoiceIcon::pauseCircle: {
      QPainterPath bars;
      bars.addRoundedRect(8.6, 7.5, 2.5, 9, 0.8, 0.8);
      bars.addRoundedRect(12.9, 7.5, 2.5, 9, 0.8, 0.8);
      fill = circle().subtracted(bars);
      break;
    }
    case VoiceIcon::micOff:
      stroke = microphone();
      stroke.moveTo(4, 3.5);
      stroke.lineTo(20, 20.5);
      break;
    case VoiceIcon::mic:
      stroke = microphone();
      break;
    case VoiceIcon::arrowUp:
      stroke.moveTo(12, 19.5);
      stroke.lineTo(12, 5);
      stroke.moveTo(6, 11);
      stroke.lineTo(12, 5);
      stroke.lineTo(18, 11);
      break;
  }
  if (!stroke.isEmpty()) {
    painter.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(stroke);
  }
  if (!fill.isEmpty()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(fill);
  }
  painter.restore();
}

}  // namespace bw
