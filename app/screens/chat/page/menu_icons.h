#pragma once
// The icons of the message menu, its reaction row and the message dialogs, drawn as strokes in a
// 24-unit box like the app's other line icons.

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

namespace bw {

enum class MenuIcon { download, pin, pinFilled, copy, pencil, reply, checklist, checkCircle, bin, binCross, flag,
                      plusCircle };

void paintMenuIcon(QPainter& painter, MenuIcon icon, const QRectF& box, const QColor& color);
// The icon as a picture of `side` logical pixels, for menu entries.
QIcon menuIcon(MenuIcon icon, const QColor& color, int side = 20);

}  // namespace bw
