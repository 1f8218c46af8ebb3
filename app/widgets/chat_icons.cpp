/*
 * Describes the chat icons as vector paths in a 24-unit box and paints them, directly or through a
 * small widget. chatIconPaths sorts an icon's shapes into a stroke path and a fill path, and
 * paintChatIcon hands both to the shared painter with the target box and colour. playCircle goes
 * another way: its entry is left empty and paintChatIcon builds the shape itself, so a caller that
 * takes the paths alone gets nothing for it.
 */
#include "app/widgets/chat_icons.h"

#include <QPainter>
#include <QWidget>

namespace bw {
namespace {

// Shared by videocam and videocamOff. The lens is open towards the body, whose right edge at 3 +
// 12 = 15 closes it.
QPainterPath videocam() {
  QPainterPath p;
  p.addRoundedRect(3, 7, 12, 10, 2, 2);
  polyline(p, {{15, 10.5}, {21, 7.5}, {21, 16.5}, {15, 13.5}});
  return p;
}

}  // namespace

IconPaths chatIconPaths(ChatIcon icon) {
  IconPaths s;
  s.width = 2.0;
  // References into `s`: what is added to `p` is outlined and what is added to `f` is filled.
  QPainterPath& p = s.stroke;
  QPainterPath& f = s.fill;
  switch (icon) {
    case ChatIcon::warning:
      polygon(p, {{12, 3.5}, {21.5, 20}, {2.5, 20}});
      f.addRoundedRect(11, 9, 2, 6, 1, 1);
      f.addEllipse(QPointF(12, 17.3), 1.1, 1.1);
      break;
    case ChatIcon::errorOutline:
      p.addEllipse(QPointF(12, 12), 9, 9);
      f.addRoundedRect(11, 6.5, 2, 7, 1, 1);
      f.addEllipse(QPointF(12, 16.6), 1.1, 1.1);
      break;
    case ChatIcon::close:
      // Takes the stroke alone, so the width set above still applies.
      p = iconPaths(Icon::close).stroke;
      break;
    case ChatIcon::search:
      p.addEllipse(QPointF(10.5, 10.5), 6, 6);
      polyline(p, {{15, 15}, {20, 20}});
      break;
    case ChatIcon::videocam:
      p = videocam();
      break;
    case ChatIcon::call:
      // Returned whole, with the width and fill of that set, unlike close above.
      return iconPaths(Icon::phone);
    case ChatIcon::moreVert:
      for (double y : {5.5, 12.0, 18.5}) f.addEllipse(QPointF(12, y), 1.8, 1.8);
      break;
    case ChatIcon::pushPin:
      polygon(p, {{9, 3}, {15, 3}, {14, 9}, {17, 13}, {7, 13}, {10, 9}});
      polyline(p, {{12, 13}, {12, 21}});
      break;
    case ChatIcon::block:
      p.addEllipse(QPointF(12, 12), 9, 9);
      polyline(p, {{5.6, 5.6}, {18.4, 18.4}});
      break;
    case ChatIcon::fire:
    case ChatIcon::fireOutline: {
      // One outline serves both icons; the choice of path at the end makes it solid or hollow. It
      // ends where it began, at (12, 2.5), so the stroke has no gap.
      QPainterPath flame;
      flame.moveTo(12, 2.5);
      flame.cubicTo(13, 7, 19, 9, 19, 15);
      flame.cubicTo(19, 19, 16, 21.5, 12, 21.5);
      flame.cubicTo(8, 21.5, 5, 19, 5, 15);
      flame.cubicTo(5, 11, 8, 10, 9, 7);
      flame.cubicTo(10.5, 9, 11, 10, 11, 11);
      flame.cubicTo(12.5, 9, 12.5, 5, 12, 2.5);
      (icon == ChatIcon::fire ? f : p) = flame;
      break;
    }
    case ChatIcon::tick:
      polyline(p, {{4.5, 12.5}, {9.5, 17.5}, {19.5, 7}});
      break;
    case ChatIcon::doubleTick:
      polyline(p, {{1.5, 12.5}, {6.5, 17.5}, {16, 7}});
      // The second tick starts at (11, 16.5) with a shortened arm, because a full one would cut
      // across the first tick's long arm.
      polyline(p, {{11, 16.5}, {12, 17.5}, {22, 7}});
      break;
    case ChatIcon::linkOff:
      p.addRoundedRect(7, 2.5, 10, 19, 2, 2);
      polyline(p, {{3, 3}, {21, 21}});
      break;
    case ChatIcon::image:
      p.addRoundedRect(3, 4, 18, 16, 2, 2);
      polyline(p, {{3, 17}, {9, 11}, {14, 16}, {17, 13}, {21, 17}});
      f.addEllipse(QPointF(15.5, 8.5), 1.6, 1.6);
      break;
    case ChatIcon::document:
      polygon(p, {{6, 2.5}, {14, 2.5}, {19, 7.5}, {19, 21.5}, {6, 21.5}});
      polyline(p, {{14, 2.5}, {14, 7.5}, {19, 7.5}});
      break;
    case ChatIcon::mic:
      p.addRoundedRect(9, 2.5, 6, 11, 3, 3);
      // A new subpath, so the curve is not joined to the capsule. Its lowest point is 0.25 * 11 +
      // 0.75 * 19 = 17, just where the stand begins.
      p.moveTo(5.5, 11);
      p.cubicTo(5.5, 19, 18.5, 19, 18.5, 11);
      polyline(p, {{12, 17}, {12, 21.5}});
      break;
    case ChatIcon::brokenImage:
      polyline(p, {{3, 14}, {3, 4}, {21, 4}, {21, 11}});
      polyline(p, {{21, 15}, {21, 20}, {3, 20}, {3, 18}});
      polyline(p, {{3, 14}, {8, 10}, {12, 14}, {16, 9}, {21, 15}});
      break;
    case ChatIcon::imageNotSupported:
      p.addRoundedRect(3, 4, 18, 16, 2, 2);
      polyline(p, {{3, 3}, {21, 21}});
      polyline(p, {{6, 17}, {10, 13}});
      break;
    case ChatIcon::playCircle:
      break;  // drawn by paintChatIcon
    case ChatIcon::videocamOff:
      p = videocam();
      polyline(p, {{2.5, 3}, {21.5, 21}});
      break;
    case ChatIcon::help:
      p.addEllipse(QPointF(12, 12), 9, 9);
      // The two curves form one hook: the second goes on from (14.7, 9.5), where the first ends,
      // down to the stem at (12, 14).
      p.moveTo(9.3, 9.5);
      p.cubicTo(9.3, 6, 14.7, 6, 14.7, 9.5);
      p.cubicTo(14.7, 11.5, 12, 11.5, 12, 14);
      f.addEllipse(QPointF(12, 17.2), 1.1, 1.1);
      break;
    case ChatIcon::folderOpen:
      polyline(p, {{3, 19}, {3, 5}, {9, 5}, {11, 7}, {19, 7}, {19, 10}});
      polygon(p, {{3, 19}, {6, 10}, {22, 10}, {19, 19}});
      break;
    case ChatIcon::poll:
      // The three bars share the base line at 20: 12 + 8, 5 + 15 and 9 + 11.
      f.addRoundedRect(4, 12, 3.5, 8, 1, 1);
      f.addRoundedRect(10.25, 5, 3.5, 15, 1, 1);
      f.addRoundedRect(16.5, 9, 3.5, 11, 1, 1);
      break;
  }
  return s;
}

namespace {

class IconView : public QWidget {
 public:
  IconView(ChatIcon icon, int size, std::function<QColor()> color, QWidget* parent)
      : QWidget(parent), _icon(icon), _color(std::move(color)) {
    setFixedSize(size, size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // `_color` is called without a test, so it must hold a function. A theme change shows at the
    // next paint; the widget does not ask for one itself.
    paintChatIcon(p, _icon, QRectF(rect()), _color());
  }

 private:
  ChatIcon _icon;
  std::function<QColor()> _color;
};

}  // namespace

QWidget* chatIconView(ChatIcon icon, int size, std::function<QColor()> color, QWidget* parent) {
  // Owned by `parent`; without one the caller has to delete it.
  return new IconView(icon, size, std::move(color), parent);
}

void paintChatIcon(QPainter& painter, ChatIcon icon, const QRectF& box, const QColor& color) {
  if (icon != ChatIcon::playCircle) {
    paintIconPaths(painter, chatIconPaths(icon), box, color);
    return;
  }
  // A filled disc with the play triangle cut out, so the picture shows through it. Cut in the
  // box's own pixels, which keeps its edge as it has always been drawn.
  QPainterPath disc;
  disc.addEllipse(box.center(), box.width() * 10 / 24, box.height() * 10 / 24);
  QPainterPath triangle;
  // One unit of the 24-unit box in pixels, taken from the width for both directions, so the box
  // should be square. A box of 48 gives 2: the disc has a radius of 20 and the triangle runs from
  // 19 to 34 across.
  const double u = box.width() / 24;
  polygon(triangle, {{box.left() + 9.5 * u, box.top() + 7.5 * u},
                     {box.left() + 17 * u, box.top() + 12 * u},
                     {box.left() + 9.5 * u, box.top() + 16.5 * u}});
  // Hands the painter back with the caller's pen, brush and render hints.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawPath(disc.subtracted(triangle));
  painter.restore();
}

}  // namespace bw
