#pragma once
// The app's line icons, drawn as paths in a 24-unit box so they scale and take any role colour.

#include <QColor>
#include <QRectF>

class QPainter;

namespace bw {

enum class Icon {
  menu, menuOpen, chat, phone, person, palette, shield, cloud, laptop, info, lock, fingerprint,
  // The chat list's marks and actions.
  group, checklist, refresh, pencil, close, selectAll, deselect, bin, bellOff, phoneLinkOff, cloudOff, check,
  doubleCheck,
};

// Outlined by default; `filled` paints the solid variant where the icon has one.
void paintIcon(QPainter& painter, Icon icon, const QRectF& box, const QColor& color, bool filled = false);

}  // namespace bw
