/*
 * Draws one rail entry from plain fields and reports clicks through a callback. The setters store
 * a value and request a repaint or a new tooltip, and paintEvent() lays everything out from those
 * fields. labelShown() is the shared switch: it decides between label and tooltip, and whether the
 * badge follows the text or sits on the icon's corner.
 */
#include "app/screens/home/rail_item.h"

#include <algorithm>

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include "app/theme/theme_controller.h"
#include "app/widgets/navigator.h"

namespace bw {

namespace {
constexpr int kHeight = 44;
// The square column that holds the icon and where the label begins. It equals the room in a
// collapsed rail: 64 px less two margins of 8.
constexpr int kIconBox = 48;
constexpr int kIconPx = 22;
constexpr int kLabelMinRail = 150;  // labels appear part-way while the rail widens
}  // namespace

RailItem::RailItem(Icon icon, QWidget* parent) : QWidget(parent), _icon(icon) {
  setFixedHeight(kHeight);
  setCursor(Qt::PointingHandCursor);
  repaintOnThemeChange(this);
}

void RailItem::setLabel(const QString& label) {
  _label = label;
  setAccessibleName(label);
  updateTooltip();
  update();
}
void RailItem::setTooltipText(const QString& tooltip) {
  _tooltip = tooltip;
  updateTooltip();
}
void RailItem::setSelected(bool selected) {
  _selected = selected;
  update();
}
void RailItem::setBrand(bool brand) {
  _brand = brand;
  update();
}
void RailItem::setIcon(Icon icon) {
  _icon = icon;
  update();
}
void RailItem::setAvatar(QWidget* avatar) {
  _avatar = avatar;
  avatar->setParent(this);
  // Centres the avatar by its size at this moment, so it must be sized beforehand: a 30 px one
  // lands at (9, 7).
  avatar->move((kIconBox - avatar->width()) / 2, (kHeight - avatar->height()) / 2);
}
void RailItem::setCountBadge(int count) {
  _count = count;
  update();
}
void RailItem::setDotBadge(std::optional<QColor> color) {
  _dot = color;
  update();
}
void RailItem::setRailWidth(int width, bool expanded) {
  // Read before the fields change, so the tooltip is touched only when the label appears or
  // disappears, not on each animation step.
  const bool wasShown = labelShown();
  _railWidth = width;
  _expanded = expanded;
  if (wasShown != labelShown()) updateTooltip();
  update();
}

// While the rail is expanding, 150 px still hides the label and 151 shows it.
bool RailItem::labelShown() const { return _expanded && _railWidth > kLabelMinRail && !_label.isEmpty(); }

QString RailItem::countText(int count) { return count >= 100 ? QStringLiteral("99+") : QString::number(count); }

QString RailItem::badgeText() const { return _count >= 1 ? countText(_count) : QString(); }

void RailItem::updateTooltip() { setToolTip(labelShown() ? QString() : (_tooltip.isEmpty() ? _label : _tooltip)); }

void RailItem::mouseReleaseEvent(QMouseEvent* event) {
  // Acts on release inside the entry, so dragging off before letting go cancels the click.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap) _onTap();
}

void RailItem::paintEvent(QPaintEvent*) {
  const AppColors& c = appColors();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (_selected) {
    p.setPen(Qt::NoPen);
    p.setBrush(compositeOver(c.accent, 0.16, c.surface));
    p.drawRoundedRect(rect(), 12, 12);
  }
  const QColor iconColor = _selected ? c.accentText : (_brand ? c.text : c.mutedText);
  const QRectF iconRect((kIconBox - kIconPx) / 2.0, (kHeight - kIconPx) / 2.0, kIconPx, kIconPx);
  if (!_avatar) paintIcon(p, _icon, iconRect, iconColor, _selected);

  auto paintBadge = [&](QPointF anchor, bool overIcon) -> qreal {
    // A dot takes precedence over a count when both are set.
    if (_dot) {
      p.setPen(Qt::NoPen);
      p.setBrush(*_dot);
      const QPointF centre = overIcon ? anchor : QPointF(anchor.x() + 4, height() / 2.0);
      p.drawEllipse(centre, 4, 4);
      return 8;
    }
    if (_count < 1) return 0;
    QFont f = font();
    f.setPixelSize(10);
    f.setWeight(QFont::ExtraBold);
    p.setFont(f);
    const QString text = countText(_count);
    // The 16 px minimum equals the height, so a single digit gets a circle; a text 18 px wide gets
    // a 26 px pill.
    const qreal w = std::max<qreal>(16, QFontMetricsF(f).horizontalAdvance(text) + 8);
    const QRectF box = overIcon ? QRectF(anchor.x() - w / 2, anchor.y() - 8, w, 16)
                                : QRectF(anchor.x(), (height() - 16) / 2.0, w, 16);
    p.setPen(Qt::NoPen);
    p.setBrush(c.accent);
    p.drawRoundedRect(box, 8, 8);
    p.setPen(c.onAccent);
    p.drawText(box, Qt::AlignCenter, text);
    return w;
  };

  if (labelShown()) {
    QFont f = font();
    f.setPixelSize(_brand ? 16 : 14);
    f.setWeight(_selected || _brand ? QFont::ExtraBold : QFont::Medium);
    p.setFont(f);
    p.setPen(_selected ? c.accentText : c.text);
    // Room is reserved before eliding so a long label can't push the badge out. In a 204 px entry
    // the text gets 108 px with a badge and 148 without.
    const int badgeRoom = (_count >= 1 || _dot) ? 40 : 0;
    const QRect textRect(kIconBox, 0, width() - kIconBox - 8 - badgeRoom, height());
    const QString shown = QFontMetrics(f).elidedText(_label, Qt::ElideRight, textRect.width());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, shown);
    const qreal textWidth = QFontMetrics(f).horizontalAdvance(shown);
    paintBadge(QPointF(kIconBox + textWidth + 8, 0), false);
  } else {
    paintBadge(QPointF(iconRect.right(), iconRect.top()), true);
  }
}

}  // namespace bw
