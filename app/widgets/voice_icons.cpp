/*
 * Builds each icon as vector paths, either a disc with the symbol cut out or stroked lines, and
 * passes them to the shared icon painter.
 */
#include "app/widgets/voice_icons.h"

#include "app/widgets/chat_icons.h"

namespace bw {
namespace {

// The symbol is cut out of the disc, so it shows the bubble behind it.
QPainterPath cutOutOfDisc(const QPainterPath& symbol) {
  QPainterPath disc;
  // Spans 2 to 22 both ways, leaving a margin of 2 in the 24-unit box.
  disc.addEllipse(QPointF(12, 12), 10, 10);
  return disc.subtracted(symbol);
}

}  // namespace

IconPaths voiceIconPaths(VoiceIcon icon) {
  IconPaths s;
  s.width = 2.0;
  switch (icon) {
    case VoiceIcon::playCircle: {
      QPainterPath triangle;
      polygon(triangle, {{9.8, 7.6}, {16.6, 12}, {9.8, 16.4}});
      s.fill = cutOutOfDisc(triangle);
      break;
    }
    case VoiceIcon::pauseCircle: {
      QPainterPath bars;
      // The bars cover 8.6 to 11.1 and 12.9 to 15.4, so the gap is centred on 12.
      bars.addRoundedRect(8.6, 7.5, 2.5, 9, 0.8, 0.8);
      bars.addRoundedRect(12.9, 7.5, 2.5, 9, 0.8, 0.8);
      s.fill = cutOutOfDisc(bars);
      break;
    }
    case VoiceIcon::micOff:
      // The assignment replaces all of s, including the width set above, so the slash must be
      // added after it.
      s = chatIconPaths(ChatIcon::mic);
      polyline(s.stroke, {{4, 3.5}, {20, 20.5}});
      break;
    case VoiceIcon::mic:
      s = chatIconPaths(ChatIcon::mic);
      break;
    case VoiceIcon::arrowUp:
      polyline(s.stroke, {{12, 19.5}, {12, 5}});
      polyline(s.stroke, {{6, 11}, {12, 5}, {18, 11}});
      break;
  }
  return s;
}

void paintVoiceIcon(QPainter& painter, VoiceIcon icon, const QRectF& box, const QColor& color) {
  paintIconPaths(painter, voiceIconPaths(icon), box, color);
}

}  // namespace bw
