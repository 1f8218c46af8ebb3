#include "app/widgets/chat_icons.h"

#include "app/widgets/icons.h"

#include <QPainter>
#include <QWidget>
#include <QPainterPath>

namespace bw {
namespace {

struct Shape {
  QPainterPath stroke;
  QPainterPath fill;
};

Shape shape(ChatIcon icon) {
  Shape s;
  QPainterPath& p = s.stroke;
  QPainterPath& f = s.fill;
  switch (icon) {
    case ChatIcon::warning:
      p.moveTo(12, 3.5);
      p.lineTo(21.5, 20);
      p.lineTo(2.5, 20);
      p.closeSubpath();
      f.addRoundedRect(11, 9, 2, 6, 1, 1);
      f.addEllipse(QPointF(12, 17.3), 1.1, 1.1);
      break;
    case ChatIcon::errorOutline:
      p.addEllipse(QPointF(12, 12), 9, 9);
      f.addRoundedRect(11, 6.5, 2, 7, 1, 1);
      f.addEllipse(QPointF(12, 16.6), 1.1, 1.1);
      break;
    case ChatIcon::close:
      p.moveTo(6, 6);
      p.lineTo(18, 18);
      p.moveTo(18, 6);
      p.lineTo(6, 18);
      break;
    case ChatIcon::search:
      p.addEllipse(QPointF(10.5, 10.5), 6, 6);
      p.moveTo(15, 15);
      p.lineTo(20, 20);
      break;
    case ChatIcon::videocam:
      p.addRoundedRect(3, 7, 12, 10, 2, 2);
      p.moveTo(15, 10.5);
      p.lineTo(21, 7.5);
      p.lineTo(21, 16.5);
      p.lineTo(15, 13.5);
      break;
    case ChatIcon::call:
      break;  // the app's phone icon, drawn by paintChatIcon
    case ChatIcon::moreVert:
      for (double y : {5.5, 12.0, 18.5}) f.addEllipse(QPointF(12, y), 1.8, 1.8);
      break;
    case ChatIcon::pushPin:
      p.moveTo(9, 3);
      p.lineTo(15, 3);
      p.lineTo(14, 9);
      p.lineTo(17, 13);
      p.lineTo(7, 13);
      p.lineTo(10, 9);
      p.closeSubpath();
      p.moveTo(12, 13);
      p.lineTo(12, 21);
      break;
    case ChatIcon::block:
      p.addEllipse(QPointF(12, 12), 9, 9);
      p.moveTo(5.6, 5.6);
      p.lineTo(18.4, 18.4);
      break;
    case ChatIcon::fire:
    case ChatIcon::fireOutline: {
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
      p.moveTo(4.5, 12.5);
      p.lineTo(9.5, 17.5);
      p.lineTo(19.5, 7);
      break;
    case ChatIcon::doubleTick:
      p.moveTo(1.5, 12.5);
      p.lineTo(6.5, 17.5);
      p.lineTo(16, 7);
      p.moveTo(11, 16.5);
      p.lineTo(12, 17.5);
      p.lineTo(22, 7);
      break;
    case ChatIcon::linkOff:
      p.addRoundedRect(7, 2.5, 10, 19, 2, 2);
      p.moveTo(3, 3);
      p.lineTo(21, 21);
      break;
    case ChatIcon::image:
      p.addRoundedRect(3, 4, 18, 16, 2, 2);
      p.moveTo(3, 17);
      p.lineTo(9, 11);
      p.lineTo(14, 16);
      p.lineTo(17, 13);
      p.lineTo(21, 17);
      f.addEllipse(QPointF(15.5, 8.5), 1.6, 1.6);
      break;
    case ChatIcon::document:
      p.moveTo(6, 2.5);
      p.lineTo(14, 2.5);
      p.lineTo(19, 7.5);
      p.lineTo(19, 21.5);
      p.lineTo(6, 21.5);
      p.closeSubpath();
      p.moveTo(14, 2.5);
      p.lineTo(14, 7.5);
      p.lineTo(19, 7.5);
      break;
    case ChatIcon::mic:
      p.addRoundedRect(9, 2.5, 6, 11, 3, 3);
      p.moveTo(5.5, 11);
      p.cubicTo(5.5, 19, 18.5, 19, 18.5, 11);
      p.moveTo(12, 17);
      p.lineTo(12, 21.5);
      break;
    case ChatIcon::brokenImage:
      p.moveTo(3, 14);
      p.lineTo(3, 4);
      p.lineTo(21, 4);
      p.lineTo(21, 11);
      p.moveTo(21, 15);
      p.lineTo(21, 20);
      p.lineTo(3, 20);
      p.lineTo(3, 18);
      p.moveTo(3, 14);
      p.lineTo(8, 10);
      p.lineTo(12, 14);
      p.lineTo(16, 9);
      p.lineTo(21, 15);
      break;
    case ChatIcon::imageNotSupported:
      p.addRoundedRect(3, 4, 18, 16, 2, 2);
      p.moveTo(3, 3);
      p.lineTo(21, 21);
      p.moveTo(6, 17);
      p.lineTo(10, 13);
      break;
    case ChatIcon::playCircle:
      f.addEllipse(QPointF(12, 12), 10, 10);
      break;  // the triangle is cut out by paintChatIcon
    case ChatIcon::videocamOff:
      p.addRoundedRect(3, 7, 12, 10, 2, 2);
      p.moveTo(15, 10.5);
      p.lineTo(21, 7.5);
      p.lineTo(21, 16.5);
      p.lineTo(15, 13.5);
      p.moveTo(2.5, 3);
      p.lineTo(21.5, 21);
      break;
    case ChatIcon::help:
      p.addEllipse(QPointF(12, 12), 9, 9);
      p.moveTo(9.3, 9.5);
      p.cubicTo(9.3, 6, 14.7, 6, 14.7, 9.5);
      p.cubicTo(14.7, 11.5, 12, 11.5, 12, 14);
      f.addEllipse(QPointF(12, 17.2), 1.1, 1.1);
      break;
    case ChatIcon::folderOpen:
      p.moveTo(3, 19);
      p.lineTo(3, 5);
      p.lineTo(9, 5);
      p.lineTo(11, 7);
      p.lineTo(19, 7);
      p.lineTo(19, 10);
      p.moveTo(3, 19);
      p.lineTo(6, 10);
      p.lineTo(22, 10);
      p.lineTo(19, 19);
      p.closeSubpath();
      break;
    case ChatIcon::poll:
      f.addRoundedRect(4, 12, 3.5, 8, 1, 1);
      f.addRoundedRect(10.25, 5, 3.5, 15, 1, 1);
      f.addRoundedRect(16.5, 9, 3.5, 11, 1, 1);
      break;
  }
  return s;
}

}  // namespace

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
    paintChatIcon(p, _icon, QRectF(rect()), _color());
  }

 private:
  ChatIcon _icon;
  std::function<QColor()> _color;
};

}  // namespace

QWidget* chatIconView(ChatIcon icon, int size, std::function<QColor()> color, QWidget* parent) {
  return new IconView(icon, size, std::move(color), parent);
}

void paintChatIcon(QPainter& painter, ChatIcon icon, const QRectF& box, const QColor& color) {
  if (icon == ChatIcon::playCircle) {
    // A filled disc with the play triangle cut out, so the picture shows through it.
    QPainterPath disc;
    disc.addEllipse(box.center(), box.width() * 10 / 24, box.height() * 10 / 24);
    QPainterPath triangle;
    const double u = box.width() / 24;
    triangle.moveTo(box.left() + 9.5 * u, box.top() + 7.5 * u);
    triangle.lineTo(box.left() + 17 * u, box.top() + 12 * u);
    triangle.lineTo(box.left() + 9.5 * u, box.top() + 16.5 * u);
    triangle.closeSubpath();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(disc.subtracted(triangle));
    painter.restore();
    return;
  }
  if (icon == ChatIcon::call) {
    paintIcon(painter, Icon::phone, box, color);
    return;
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(box.topLeft());
  painter.scale(box.width() / 24.0, box.height() / 24.0);
  const Shape s = shape(icon);
  painter.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  if (!s.stroke.isEmpty()) painter.drawPath(s.stroke);
  if (!s.fill.isEmpty()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(s.fill);
  }
  painter.restore();
}

}  // namespace bw
