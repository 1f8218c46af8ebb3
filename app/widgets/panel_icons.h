#pragma once
// The line icons of the emoji, sticker and GIF panels and of the poll card, drawn as strokes in a
// 24-unit box so they take any role colour.

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

namespace bw {

enum class PanelIcon {
  // The nine categories, in catalogue order.
  smiley, people, nature, food, travel, activities, objects, symbols, flags,
  clock, search, gif, send, close,
  checkBox, checkBoxChecked, radio, radioChecked,
};

// The icon of category `index` (0 to 8) of the catalogue.
PanelIcon categoryIcon(int index);

void paintPanelIcon(QPainter& painter, PanelIcon icon, const QRectF& box, const QColor& color);

// The icon as an image for a field or a push button, `side` logical pixels square.
QIcon panelIconImage(PanelIcon icon, const QColor& color, int side = 18);

}  // namespace bw
