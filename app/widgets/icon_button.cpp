/*
 * Paints a round button from its current state: a hover disc first, then the icon in a colour
 * chosen from ink, checked and enabled. The three constructors funnel into the first one, and
 * paintEvent prefers _painter over _icon when both are set. The setters and hover events only
 * change fields and schedule a repaint.
 */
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

// Icon::info is a mere placeholder here: _painter takes precedence in paintEvent, though
// iconShape() still reports info.
IconButton::IconButton(Painter painter, QString tooltip, QWidget* parent)
    : IconButton(Icon::info, std::move(tooltip), parent) {
  _painter = std::move(painter);
}

IconButton::IconButton(ChatIcon icon, QString tooltip, QWidget* parent)
    : IconButton([icon](QPainter& p, const QRectF& box, const QColor& color) { paintChatIcon(p, icon, box, color); },
                 std::move(tooltip), parent) {}

void IconButton::setInk(std::optional<QColor> ink) {
  _ink = std::move(ink);
  update();
}

void IconButton::setIconShape(Icon icon) {
  _icon = icon;
  // Without this a button made with a painter would keep drawing its old shape.
  _painter = nullptr;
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
    // A button with its own ink hovers in a wash of that ink (it may stand on a dark layer).
    QColor hover = _ink ? *_ink : compositeOver(c.accent, 0.10, c.surface);
    if (_ink) hover.setAlphaF(0.14);
    p.setBrush(hover);
    p.drawEllipse(rect());
  }
  // A checked button (the selected one of a row) is drawn in the accent text role.
  QColor color = _ink.value_or(isChecked() ? c.accentText : c.mutedText);
  // This replaces the ink's own alpha rather than scaling it.
  if (!isEnabled()) color.setAlphaF(0.4);
  const double side = 22;
  // At the fixed 36 px size the box starts at (36 - 22) / 2 = 7 px from each edge.
  const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
  if (_painter) {
    _painter(p, box, color);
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
