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

void IconButton::setIconShape(Icon icon) {
  _icon = icon;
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
    QColor hover = color ? *color : compositeOver(c.accent, 0.10, c.surface);
    if (color) hover.setAlphaF(0.14);
    p.setBrush(hover);
    p.drawEllipse(rect());
  }
  QColor color = this->color.value_or(c.mutedText);
  if (!isEnabled()) color.setAlphaF(0.4);
  const double side = 22;
  paintIcon(p, _icon, QRectF((width() - side) / 2, (height() - side) / 2, side, side), color);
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
