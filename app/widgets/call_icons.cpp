/*
 * Builds the outlines of the call icons and paints them in one colour. callIconPaths() borrows
 * call, videocam and mic from the chat icons and draws the rest itself, in coordinates from 2.5 to
 * 21.5; paintCallIcon() hands the result to the shared painter.
 */
#include "app/widgets/call_icons.h"

#include <QPainter>

#include "app/widgets/chat_icons.h"

namespace bw {
namespace {

// A stroke through the icon from top left to bottom right: the "off" form.
void crossOut(QPainterPath& p) { polyline(p, {{3.5, 3.5}, {20.5, 20.5}}); }

}  // namespace

IconPaths callIconPaths(CallIcon icon) {
  IconPaths s;
  s.width = 2.0;
  QPainterPath& p = s.stroke;
  QPainterPath& f = s.fill;
  // There is no default: an icon without a case would come back with empty paths.
  switch (icon) {
    case CallIcon::call:
      return chatIconPaths(ChatIcon::call);
    case CallIcon::callEnd:
      // The receiver lying down.
      p.moveTo(2.5, 14.5);
      // Each piece starts where the last one ended, so the outline comes back to (2.5, 14.5).
      p.cubicTo(7.5, 8.5, 16.5, 8.5, 21.5, 14.5);
      polyline(p, {{21.5, 14.5}, {19.5, 17}, {16, 15.5}, {16, 12.5}});
      p.cubicTo(13.5, 11.6, 10.5, 11.6, 8, 12.5);
      polyline(p, {{8, 12.5}, {8, 15.5}, {4.5, 17}, {2.5, 14.5}});
      break;
    case CallIcon::videocam:
      return chatIconPaths(ChatIcon::videocam);
    case CallIcon::mic:
      return chatIconPaths(ChatIcon::mic);
    case CallIcon::micOff:
      // The whole set is taken over, with the microphone's own width in place of 2.0, and only the
      // stroke is added.
      s = chatIconPaths(ChatIcon::mic);
      crossOut(s.stroke);
      break;
    case CallIcon::arrowDown:
      polyline(p, {{12, 4}, {12, 19}});
      polyline(p, {{6, 13}, {12, 19}, {18, 13}});
      break;
    case CallIcon::signalWeak:
      // The first bar is filled and the other two are thin outlines. All stand on y = 21: 16 + 5,
      // 12 + 9 and 7 + 14.
      f.addRoundedRect(3, 16, 3.5, 5, 1, 1);
      s.fillPen = 0;
      p.addRoundedRect(9, 12, 3.5, 9, 1, 1);
      p.addRoundedRect(15, 7, 3.5, 14, 1, 1);
      s.width = 1.0;
      break;
    case CallIcon::signalNone:
      p.addRoundedRect(3, 16, 3.5, 5, 1, 1);
      p.addRoundedRect(9, 12, 3.5, 9, 1, 1);
      // A cross takes the place of the third bar.
      polyline(p, {{15, 4}, {21, 10}});
      polyline(p, {{21, 4}, {15, 10}});
      break;
    case CallIcon::camera:
      polygon(p, {{3, 8}, {7.5, 8}, {9, 5.5}, {15, 5.5}, {16.5, 8}, {21, 8}, {21, 19}, {3, 19}});
      p.addEllipse(QPointF(12, 13), 3.5, 3.5);
      break;
    case CallIcon::screenShare:
      p.addRoundedRect(2.5, 4, 19, 13, 2, 2);
      polyline(p, {{8, 21}, {16, 21}});
      polyline(p, {{12, 17}, {12, 21}});
      // Stem and head of an arrow pointing up, inside the screen.
      polyline(p, {{12, 14}, {12, 7.5}});
      polyline(p, {{9, 10.5}, {12, 7.5}, {15, 10.5}});
      break;
  }
  return s;
}

void paintCallIcon(QPainter& painter, CallIcon icon, const QRectF& box, const QColor& color) {
  paintIconPaths(painter, callIconPaths(icon), box, color);
}

}  // namespace bw
