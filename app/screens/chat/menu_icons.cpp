/*
 * Draws icons as vector shapes on a 24 by 24 grid and renders them into a QIcon on request. Four
 * icons are passed to painters from other modules; the rest are built here as paths and scaled
 * into the caller's box. The icon builder goes through the same paint function, so a QIcon and a
 * directly painted icon have the same shape.
 */
#include "app/screens/chat/menu_icons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "app/widgets/chat_icons.h"
#include "app/widgets/icons.h"

namespace bw {

void paintMenuIcon(QPainter& painter, MenuIcon icon, const QRectF& box, const QColor& color) {
  // The shapes the app already draws come from their own painters.
  switch (icon) {
    case MenuIcon::pin: paintChatIcon(painter, ChatIcon::pushPin, box, color); return;
    case MenuIcon::pencil: paintIcon(painter, Icon::pencil, box, color); return;
    case MenuIcon::checklist: paintIcon(painter, Icon::checklist, box, color); return;
    case MenuIcon::bin: paintIcon(painter, Icon::bin, box, color); return;
    default: break;
  }
  QPainterPath p;
  // Filled areas go into f and stroked lines into p; an icon without a filled part leaves f empty,
  // and the second drawing pass is skipped.
  QPainterPath f;
  switch (icon) {
    case MenuIcon::download:
      p.moveTo(12, 4);
      p.lineTo(12, 15);
      p.moveTo(7.5, 10.5);
      p.lineTo(12, 15);
      p.lineTo(16.5, 10.5);
      p.moveTo(5, 19.5);
      p.lineTo(19, 19.5);
      break;
    case MenuIcon::pinFilled:
      f.moveTo(9, 3);
      f.lineTo(15, 3);
      f.lineTo(14, 9);
      f.lineTo(17, 13);
      f.lineTo(7, 13);
      f.lineTo(10, 9);
      f.closeSubpath();
      p.moveTo(12, 13);
      p.lineTo(12, 21);
      break;
    case MenuIcon::copy:
      p.addRoundedRect(8.5, 8.5, 11, 12, 2, 2);
      // The back sheet is an open outline that stops at the front sheet's left edge, x 8.5, so it
      // looks covered without any fill hiding its lines.
      p.moveTo(15.5, 5.5);
      p.lineTo(15.5, 4.5);
      p.quadTo(15.5, 3.5, 14.5, 3.5);
      p.lineTo(5.5, 3.5);
      p.quadTo(4.5, 3.5, 4.5, 4.5);
      p.lineTo(4.5, 15.5);
      p.quadTo(4.5, 16.5, 5.5, 16.5);
      p.lineTo(8.5, 16.5);
      break;
    case MenuIcon::reply:
      p.moveTo(9.5, 6);
      p.lineTo(4, 11.5);
      p.lineTo(9.5, 17);
      p.moveTo(4, 11.5);
      p.lineTo(14, 11.5);
      p.cubicTo(18, 11.5, 20, 14, 20, 19);
      break;
    case MenuIcon::checkCircle:
      p.addEllipse(QPointF(12, 12), 9, 9);
      p.moveTo(8, 12.3);
      p.lineTo(10.8, 15);
      p.lineTo(16.2, 9.2);
      break;
    case MenuIcon::binCross:
      p.moveTo(4, 6.5);
      p.lineTo(20, 6.5);
      p.moveTo(9.5, 6.5);
      p.lineTo(9.5, 4);
      p.lineTo(14.5, 4);
      p.lineTo(14.5, 6.5);
      p.moveTo(6, 6.5);
      p.lineTo(7, 20);
      p.lineTo(17, 20);
      p.lineTo(18, 6.5);
      p.moveTo(9.6, 10.6);
      p.lineTo(14.4, 15.4);
      p.moveTo(14.4, 10.6);
      p.lineTo(9.6, 15.4);
      break;
    case MenuIcon::flag:
      p.moveTo(5.5, 21);
      p.lineTo(5.5, 4);
      p.lineTo(18.5, 4);
      p.lineTo(15.5, 8.5);
      p.lineTo(18.5, 13);
      p.lineTo(5.5, 13);
      break;
    case MenuIcon::plusCircle:
      p.addEllipse(QPointF(12, 12), 9, 9);
      p.moveTo(12, 7.5);
      p.lineTo(12, 16.5);
      p.moveTo(7.5, 12);
      p.lineTo(16.5, 12);
      break;
    default:
      break;
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Moving before scaling keeps the box's offset unscaled. For a 48-pixel box at (10, 10), grid
  // point (12, 12) lands at 10 + 2 * 12 = 34; the other order would give 44.
  painter.translate(box.topLeft());
  painter.scale(box.width() / 24.0, box.height() / 24.0);
  // The width is in grid units and grows with the box: 1.8 becomes 3.6 in a 48-pixel box.
  painter.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(p);
  if (!f.isEmpty()) {
    painter.setPen(QPen(color, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(color);
    painter.drawPath(f);
  }
  painter.restore();
}

QIcon menuIcon(MenuIcon icon, const QColor& color, int side) {
  const double ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
  // The pixmap is sized in device pixels, while painting stays in logical ones: side 20 at ratio
  // 1.5 gives 30 pixels, still drawn as 0 to 20. Fractions are cut off.
  QPixmap pixmap(int(side * ratio), int(side * ratio));
  pixmap.setDevicePixelRatio(ratio);
  // A new pixmap's content is undefined until it is filled.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  paintMenuIcon(p, icon, QRectF(0, 0, side, side), color);
  // Painting must end before the pixmap is copied into the icon.
  p.end();
  return QIcon(pixmap);
}

}  // namespace bw
