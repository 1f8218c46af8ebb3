/*
 * Builds each composer icon from lines and curves in 24-unit coordinates, then passes the paths to
 * the shared icon painter with the caller's box and colour. The paths are made afresh on each
 * paint, so there is no state to keep in step.
 */
#include "app/screens/chat/composer/composer_icons.h"

#include "app/widgets/icons.h"
#include "app/widgets/voice_icons.h"

namespace bw {
namespace {

IconPaths shape(ComposerIcon icon) {
  IconPaths s;
  QPainterPath& p = s.stroke;
  switch (icon) {
    case ComposerIcon::emojiFace:
      p.addEllipse(QPointF(12, 12), 9, 9);
      p.moveTo(8, 14);
      p.cubicTo(9.5, 17, 14.5, 17, 16, 14);
      // The eyes go into the fill path as solid dots; the outline and the mouth stay in the stroke
      // path.
      s.fill.addEllipse(QPointF(9, 9.5), 1.2, 1.2);
      s.fill.addEllipse(QPointF(15, 9.5), 1.2, 1.2);
      break;
    case ComposerIcon::paperclip:
      polyline(p, {{16.5, 7}, {8.5, 15}});
      p.cubicTo(7, 16.5, 9, 18.5, 10.5, 17);
      p.lineTo(18.5, 9);
      p.cubicTo(21.5, 6, 17.5, 2, 14.5, 5);
      p.lineTo(6, 13.5);
      p.cubicTo(1.5, 18, 7.5, 24, 12, 19.5);
      p.lineTo(19, 12.5);
      break;
    case ComposerIcon::sendArrow:
      // The recording row's send arrow, in this set's thinner pen.
      s.stroke = voiceIconPaths(VoiceIcon::arrowUp).stroke;
      break;
    case ComposerIcon::replyArrow:
      polyline(p, {{10, 6}, {4, 12}, {10, 18}});
      polyline(p, {{4, 12}, {14, 12}});
      // Continues from the path's current point, the end of the shaft at 14,12, so it has to
      // follow that polyline directly.
      p.cubicTo(18, 12, 20, 14, 20, 18);
      break;
    case ComposerIcon::upload:
      polyline(p, {{12, 16}, {12, 4}});
      polyline(p, {{7, 9}, {12, 4}, {17, 9}});
      polyline(p, {{4, 15}, {4, 20}, {20, 20}, {20, 15}});
      break;
  }
  return s;
}

}  // namespace

void paintComposerIcon(QPainter& painter, ComposerIcon icon, const QRectF& box, const QColor& color) {
  paintIconPaths(painter, shape(icon), box, color);
}

}  // namespace bw
