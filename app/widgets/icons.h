#pragma once
// The app's line icons, drawn as paths in a 24-unit box so they scale and take any role colour.
// Every icon set builds its shapes as `IconPaths` and draws them with `paintIconPaths`.

#include <QColor>
#include <QIcon>
#include <QPainterPath>
#include <QPen>
#include <QRectF>

#include <functional>
#include <initializer_list>

class QPainter;

namespace bw {

enum class Icon {
  menu, menuOpen, chat, phone, person, palette, shield, cloud, laptop, info, lock, fingerprint,
  // The chat list's marks and actions.
  group, checklist, refresh, pencil, close, selectAll, deselect, bin, bellOff, phoneLinkOff, cloudOff, check,
  doubleCheck,
  // The chat list's menu and the people picker.
  markUnread, markRead, bellRing, exit, chevronRight, arrowForward, arrowBack,
};

// Outlined by default; `filled` paints the solid variant where the icon has one.
void paintIcon(QPainter& painter, Icon icon, const QRectF& box, const QColor& color, bool filled = false);

// One icon's shapes in the 24-unit box: `stroke` is drawn first with the round pen `width` units
// wide, then `fill` is filled in the colour, outlined by a round pen `fillPen` wide when above 0.
struct IconPaths {
  QPainterPath stroke;
  QPainterPath fill;
  qreal width = 1.8;
  qreal fillPen = 0;
};

IconPaths iconPaths(Icon icon);

// Appends an open line through `points` (at least two) to `path`; `polygon` closes it.
void polyline(QPainterPath& path, std::initializer_list<QPointF> points);
void polygon(QPainterPath& path, std::initializer_list<QPointF> points);

// The round-capped, round-joined pen of the line icons.
QPen iconPen(const QColor& color, qreal width);

// Saves the painter, turns antialiasing on and maps the 24-unit box onto `box`; restores it when
// it goes, so a shape that is not plain paths can draw in icon units too.
class IconBox {
 public:
  IconBox(QPainter& painter, const QRectF& box);
  ~IconBox();
  IconBox(const IconBox&) = delete;
  IconBox& operator=(const IconBox&) = delete;

 private:
  QPainter& _painter;
};

void paintIconPaths(QPainter& painter, const IconPaths& paths, const QRectF& box, const QColor& color);

// An icon painted by `paint` into a `side` logical pixels square, as an image for a field, a
// button or a menu entry, at `ratio` device pixels a logical one (0: the application's ratio).
using IconPaint = std::function<void(QPainter&, const QRectF&)>;
QIcon iconImage(const IconPaint& paint, int side, qreal ratio = 0);

}  // namespace bw
