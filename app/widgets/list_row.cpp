/*
 * Draws clickable list rows with an icon, a wrapped title and subtitle and a mark at the right
 * end, along with the turning arc that shows work in progress. The text rectangles are computed
 * from the width in one place and used for both the row's height and its painting, so the two
 * agree. Setters store a value and ask for a repaint, and several also ask for a new layout.
 * SwitchRow builds on the row, draws a switch at the end and signals what the user asks for.
 */
#include "app/widgets/list_row.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/theme/theme_controller.h"
#include "app/widgets/navigator.h"

namespace bw {

namespace {

constexpr int kPadX = 16;
constexpr int kPadY = 12;
constexpr int kIconSide = 22;
constexpr int kGap = 16;
constexpr qreal kTitlePx = 15;
constexpr qreal kSubtitlePx = 12.5;

QFont titleFont(const QFont& base, bool bold) {
  QFont f = base;
  f.setPixelSize(static_cast<int>(kTitlePx));
  f.setWeight(bold ? QFont::Bold : QFont::Medium);
  return f;
}

QFont subtitleFont(const QFont& base) {
  QFont f = base;
  // Pixel sizes are whole numbers, so 12.5 is rounded up to 13.
  f.setPixelSize(qRound(kSubtitlePx));
  f.setWeight(QFont::Normal);
  return f;
}

void paintChevron(QPainter& p, const QRectF& box, const QColor& color) {
  IconBox unit(p, box);
  p.setPen(iconPen(color, 2));
  p.setBrush(Qt::NoBrush);
  QPainterPath path;
  polyline(path, {{9, 6}, {15, 12}, {9, 18}});
  p.drawPath(path);
}

// Three strokes: a frame left open at its upper right, the arrow's head in that corner, and the
// shaft running through the gap.
void paintExternal(QPainter& p, const QRectF& box, const QColor& color) {
  IconBox unit(p, box);
  p.setPen(iconPen(color, 2));
  p.setBrush(Qt::NoBrush);
  QPainterPath path;
  polyline(path, {{11, 5}, {5, 5}, {5, 19}, {19, 19}, {19, 13}});
  polyline(path, {{14, 4}, {20, 4}, {20, 10}});
  polyline(path, {{20, 4}, {11, 13}});
  p.drawPath(path);
}

}  // namespace

// The icon is captured by value and the colour arrives with each paint, so one stored callable
// serves the theme's changes and the disabled state.
RowIcon rowIcon(Icon icon) {
  return [icon](QPainter& p, const QRectF& box, const QColor& color) { paintIcon(p, icon, box, color); };
}

RowIcon rowIcon(ChatIcon icon) {
  return [icon](QPainter& p, const QRectF& box, const QColor& color) { paintChatIcon(p, icon, box, color); };
}

ProgressArc::ProgressArc(int side, QWidget* parent) : QWidget(parent) {
  setFixedSize(side, side);
  setAccessibleName(QStringLiteral("progress"));
  _turn.setStartValue(0);
  _turn.setEndValue(360);
  _turn.setDuration(900);
  _turn.setLoopCount(-1);
  connect(&_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void ProgressArc::paint(QPainter& p, const QRectF& box, int angle, qreal width) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(appColors().accent, width, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  // Half the pen's width lies outside the path, so the arc is drawn inwards by that plus half a
  // pixel: 2 for a pen of 3.
  const qreal inset = width / 2 + 0.5;
  // Qt counts arcs in sixteenths of a degree, counter-clockwise. The negated start makes the arc
  // turn clockwise as the angle grows, and the span of 270 leaves a quarter open.
  p.drawArc(box.adjusted(inset, inset, -inset, -inset), -angle * 16, 270 * 16);
  p.restore();
}

void ProgressArc::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, rect(), _turn.currentValue().toInt(), width() >= 28 ? 3 : 2.5);
}

// The endless animation runs only while the arc is shown, so a hidden one causes no repaints.
void ProgressArc::showEvent(QShowEvent*) { _turn.start(); }
void ProgressArc::hideEvent(QHideEvent*) { _turn.stop(); }

ListRow::ListRow(RowIcon icon, QString title, QWidget* parent) : QAbstractButton(parent), _icon(std::move(icon)) {
  setText(title);
  setAccessibleName(title);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // Without this flag layouts would not ask heightForWidth(), and a wrapped title would not get
  // its extra height.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  repaintOnThemeChange(this);
  _turn.setStartValue(0);
  _turn.setEndValue(360);
  _turn.setDuration(900);
  _turn.setLoopCount(-1);
  connect(&_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void ListRow::setTitle(const QString& title) {
  if (title == text()) return;
  setText(title);
  setAccessibleName(title);
  updateGeometry();
  update();
}

void ListRow::setSubtitle(const QString& subtitle) {
  if (subtitle == _subtitle) return;
  _subtitle = subtitle;
  setAccessibleDescription(subtitle);
  updateGeometry();
  update();
}

void ListRow::setIcon(RowIcon icon) {
  _icon = std::move(icon);
  update();
}

void ListRow::setTrailing(Trailing trailing) {
  _trailing = trailing;
  updateGeometry();
  update();
}

// Needs a repaint but no new layout, because the check's width is reserved whether or not it is
// shown.
void ListRow::setMarked(bool marked) {
  if (marked == _marked) return;
  _marked = marked;
  update();
}

// An empty value brings back the theme's text colour. A disabled row is muted whatever is set
// here.
void ListRow::setTitleColor(std::optional<QColor> color) {
  _titleColor = std::move(color);
  update();
}

void ListRow::setIconColor(std::optional<QColor> color) {
  _iconColor = std::move(color);
  update();
}

void ListRow::setTitleBold(bool bold) {
  _bold = bold;
  update();
}

void ListRow::setBusy(bool busy) {
  // Leaves a running animation alone when busy is set twice. A real change alters the trailing
  // width, hence the new layout below.
  if (busy == _busy) return;
  _busy = busy;
  if (busy) _turn.start(); else _turn.stop();
  updateGeometry();
  update();
}

// The width taken from the title, gap included. Busy outranks the trailing kind: a switch row
// falls from 56 to 34, and its title gains 22 pixels until the work ends.
int ListRow::trailingWidth() const {
  if (_busy) return 18 + kGap;
  switch (_trailing) {
    case Trailing::none: return 0;
    case Trailing::chevron: return 20 + kGap;
    case Trailing::check: return 22 + kGap;
    case Trailing::toggle: return 40 + kGap;
    case Trailing::progress: return 18 + kGap;
    case Trailing::external: return 16 + kGap;
  }
  return 0;
}

// The vertical position is left at 0 for paintEvent() to shift. At a width of 360 with an icon and
// a chevron the text starts at 54 and is 360 - 54 - 16 - 36 = 254 wide. The floor of 40 keeps the
// wrapping width positive in a very narrow row.
QRect ListRow::titleRect(int width) const {
  const int left = kPadX + (_icon ? kIconSide + kGap : 0);
  const int textWidth = std::max(40, width - left - kPadX - trailingWidth());
  const QFontMetrics title(titleFont(font(), _bold));
  const QRect bound = title.boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, text());
  return QRect(left, 0, textWidth, std::max(title.height(), bound.height()));
}

QRect ListRow::subtitleRect(int width) const {
  const QRect title = titleRect(width);
  if (_subtitle.isEmpty()) return QRect(title.left(), title.bottom() + 1, title.width(), 0);
  const QFontMetrics sub(subtitleFont(font()));
  const QRect bound = sub.boundingRect(QRect(0, 0, title.width(), 10000), Qt::TextWordWrap, _subtitle);
  // QRect's bottom() is the last row inside, so adding 3 leaves a gap of 2 pixels. Without a
  // subtitle the height is 0, which callers take as the sign that there is none.
  return QRect(title.left(), title.bottom() + 3, title.width(), bound.height());
}

int ListRow::heightForWidth(int width) const {
  const QRect sub = subtitleRect(width);
  const int textHeight = sub.height() > 0 ? sub.bottom() + 1 : titleRect(width).height();
  // Text 20 high would need 44 and is raised to 56; text 40 high gives 64.
  return std::max(56, textHeight + 2 * kPadY);
}

QSize ListRow::sizeHint() const { return QSize(360, heightForWidth(360)); }
QSize ListRow::minimumSizeHint() const { return QSize(160, 56); }

// Meant for a row that is busy or has a trailing kind: with neither, the width would come out as
// -16. paintEvent() checks this before it calls.
QRectF ListRow::trailingBox() const {
  const int w = trailingWidth() - kGap;
  return QRectF(width() - kPadX - w, (height() - 24) / 2.0, w, 24);
}

void ListRow::paintTrailing(QPainter& p, const QRectF& box) {
  const AppColors& c = appColors();
  switch (_trailing) {
    // The vertical offsets here and below centre each mark in the box of 24: 2 for a mark of 20, 1
    // for 22, 3 for 18 and 4 for 16.
    case Trailing::chevron: paintChevron(p, QRectF(box.left(), box.top() + 2, 20, 20), c.mutedText); break;
    case Trailing::check:
      if (_marked) paintIcon(p, Icon::check, QRectF(box.left(), box.top() + 1, 22, 22), c.accentText);
      break;
    case Trailing::progress: ProgressArc::paint(p, QRectF(box.left(), box.top() + 3, 18, 18), _turn.currentValue().toInt()); break;
    case Trailing::external: paintExternal(p, QRectF(box.left(), box.top() + 4, 16, 16), c.mutedText); break;
    case Trailing::none:
    // A toggle draws nothing here, as its track and knob come from SwitchRow.
    case Trailing::toggle: break;
  }
}

void ListRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const AppColors& c = appColors();
  const bool enabled = isEnabled();
  // Focus gives the stronger tint and wins when the pointer is over the row too. A busy or
  // disabled row gets no tint.
  if (enabled && (_hover || hasFocus()) && !_busy) {
    p.fillRect(rect(), compositeOver(c.accent, hasFocus() ? 0.12 : 0.07, c.background));
  }
  const QColor muted = c.mutedText;
  const QColor titleColor = !enabled ? muted : _titleColor.value_or(c.text);
  if (_icon) {
    const QColor iconColor = !enabled ? compositeOver(muted, 0.6, c.background) : _iconColor.value_or(muted);
    _icon(p, QRectF(kPadX, (height() - kIconSide) / 2.0, kIconSide, kIconSide), iconColor);
  }
  const QRect titleBox = titleRect(width());
  const QRect sub = subtitleRect(width());
  const int textHeight = sub.height() > 0 ? sub.bottom() + 1 : titleBox.height();
  // The text height is worked out as in heightForWidth(), so when the row is taller than its text
  // the spare space is split above and below.
  const int top = (height() - textHeight) / 2;
  p.setFont(titleFont(font(), _bold));
  p.setPen(titleColor);
  p.drawText(titleBox.translated(0, top), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text());
  if (sub.height() > 0) {
    p.setFont(subtitleFont(font()));
    p.setPen(muted);
    p.drawText(sub.translated(0, top), Qt::AlignLeft | Qt::TextWordWrap, _subtitle);
  }
  // Tested first, so the arc stands in for the trailing mark, including a SwitchRow's switch.
  if (_busy) {
    const QRectF box = trailingBox();
    ProgressArc::paint(p, QRectF(box.left(), box.top() + 3, 18, 18), _turn.currentValue().toInt());
  } else if (_trailing != Trailing::none) {
    paintTrailing(p, trailingBox());
  }
}

void ListRow::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && isEnabled()) {
    // Makes Return and Enter click the row, with the pressed state shown briefly. On a disabled
    // row the key goes on to the base class.
    animateClick();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void ListRow::enterEvent(QEnterEvent* event) {
  _hover = true;
  update();
  QAbstractButton::enterEvent(event);
}

void ListRow::leaveEvent(QEvent* event) {
  _hover = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void ListRow::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

SwitchRow::SwitchRow(RowIcon icon, QString title, QWidget* parent) : ListRow(std::move(icon), std::move(title), parent) {
  setCheckable(true);
  setTrailing(Trailing::toggle);
  connect(this, &QAbstractButton::clicked, this, [this] {
    // A click during busy is swallowed, so no second request goes out while the first is under
    // way.
    if (!busy()) emit toggleRequested(!isChecked());
  });
}

void SwitchRow::setOn(bool on) {
  if (on == isChecked()) return;
  // setChecked emits toggled only; toggleRequested is the user's alone.
  setChecked(on);
  update();
}

void SwitchRow::paintTrailing(QPainter& p, const QRectF& box) {
  const AppColors& c = appColors();
  const QRectF track(box.right() - 40, box.center().y() - 11, 40, 22);
  const bool on = isChecked();
  QColor fill = on ? c.accent : compositeOver(c.mutedText, 0.45, c.background);
  // Applied after the on or off colour is chosen, so a disabled switch still shows its state, only
  // paler.
  if (!isEnabled()) fill = compositeOver(fill, 0.45, c.background);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(track, 11, 11);
  const qreal knob = 16;
  // The margin of 3 on either side puts the knob's left edge at 3 when off and at 40 - 3 - 16 = 21
  // when on.
  const qreal x = on ? track.right() - 3 - knob : track.left() + 3;
  p.setBrush(on ? c.onAccent : QColor(Qt::white));
  p.drawEllipse(QRectF(x, track.top() + 3, knob, knob));
}

}  // namespace bw
