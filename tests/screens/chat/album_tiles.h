#pragma once
// Where an album's tile stands on screen, for a click or a right click on one picture.
#include <optional>

#include <QPoint>

#include "app/screens/chat/bubbles/album_bubble.h"
#include "app/screens/chat/bubbles/message_bubble.h"
#include "app/screens/chat/page/chat_timeline_view.h"

namespace bw::test {

// The middle of tile `index` of the album drawn on row `key`, in the list's viewport; none while
// the row is not laid out and on screen.
inline std::optional<QPoint> albumTileCentre(ChatTimelineView& list, const QString& key, int index) {
  const BubbleLayout* layout = list.layoutOf(key);
  const int row = list.indexOf(key);
  if (!layout || row < 0 || !list.rows()[std::size_t(row)].bubble) return std::nullopt;
  const MessageBubble& bubble = *list.rows()[std::size_t(row)].bubble;
  const QRectF box = layout->contentRect;
  QPointF sum;
  int n = 0;
  for (double y = box.top(); y < box.bottom(); y += 4) {
    for (double x = box.left(); x < box.right(); x += 4) {
      if (albumTileAt(bubble, box, {x, y}) == index) {
        sum += QPointF(x, y);
        ++n;
      }
    }
  }
  const std::optional<QPointF> at = n ? list.viewportPoint(key, sum / n) : std::nullopt;
  if (!at) return std::nullopt;
  return at->toPoint();
}

}  // namespace bw::test
