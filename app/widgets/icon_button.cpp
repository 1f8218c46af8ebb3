#include "app/widgets/icon_button.h"

#include <QPainter>

#include "app/theme/theme_controller.h"
#include "app/widgets/navigator.h"

namespace bw {

IconButton::IconButton(Icon icon, QString tooltip, QWidget* parent) : QAbstractButton(parent), _icon(icon) {
  setTooltipText(tooltip);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setFixedSize(sizeHint());
  repaintOnThemeChange(this);
}

IconButton::IconButton(ChatIcon icon, QString tooltip, QWidget* parent)
    : IconButton(Icon::info, std::move(tooltip), parent) {
  _chatIcon = icon;
}

void IconButton::setInk(std::optional<QColor> ink) {
  _ink = ink;
  update();
}

void IconButton::setIconShape(Icon icon) {
  _icon = icon;
  _chatIcon.reset();
  update();
}

void IconButton::setTooltipText(const QString& text) {
  setToolTip(text);
  setAccessibleName(text);
}

void IconButton::paintEvent(QPaintEvent*) {
  const AppColors& c = appColors();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (_hover && isEnabled()) {
    p.setPen(Qt::NoPen);
    p.setBrush(compositeOver(c.accent, 0.10, c.surface));
    p.drawEllipse(rect());
  }
  QColor color = _ink.value_or(c.mutedText);
  if (!isEnabled()) color.setAlphaF(0.4);
  const double side = 22;
  const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
  if (_chatIcon) {
    paintChatIcon(p, *_chatIcon, box, color);
  } else {
    paintIcon(p, _icon, box, color);
  }
}

void IconButton::enterEvent(QEnterEvent* event) {
  _hover = true;
  update();
  QAbstractButton::enterEvent(event);
}

void IconButton::leaveEvent(QEvent* event) {
  _hover = false;
  update();
  QAbstractButton::leaveEvent(event);
}

}  // namespace bw
