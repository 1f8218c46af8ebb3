/*
 * Paints rows of people and turns mouse and keyboard input on them into two signals, one for a row
 * and one for an icon in it. Rows share a fixed height, so a position becomes a row by division
 * and a row becomes a rectangle by multiplication. Painting, hit testing and tooltips take the
 * icons' places from one calculation, which keeps what is drawn and what is clicked in step.
 * Hover, pressed target and keyboard row are indexes into the current rows, with -1 for none, so
 * they name positions, not people.
 */
#include "app/screens/groups/person_list.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "app/theme/app_colors.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/avatar_circle.h"
#include "app/widgets/avatar_image.h"

namespace bw {

namespace {

constexpr int kPadX = 12;
constexpr int kAvatar = 40;
constexpr int kGap = 14;
// The clickable square around an icon; the icon itself is the smaller `kIcon`, centred in it.
constexpr int kAction = 36;
constexpr int kIcon = 20;

QFont pixelFont(const QFont& base, int px, QFont::Weight weight = QFont::Normal) {
  QFont f(base);
  f.setPixelSize(px);
  f.setWeight(weight);
  return f;
}

}  // namespace

PersonList::PersonList(QWidget* parent) : QWidget(parent) {
  // Without tracking, move events arrive only while a button is held, and hover would not work.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // A picture that arrives later is painted then.
  connect(&AvatarImages::instance(), &AvatarImages::loaded, this, [this] { update(); });
}

void PersonList::setRows(std::vector<PersonListRow> rows) {
  // Equality covers every field of every row and action, so a refresh with the same data costs no
  // repaint. A new field in either struct joins the comparison through its defaulted operator.
  if (rows == _rows) return;
  const bool resized = rows.size() != _rows.size();
  _rows = std::move(rows);
  // Keeps the keyboard's row inside a shorter list: from row 4, a list of three gives 2 and an
  // empty list gives -1, which is "none" again.
  if (_current >= int(_rows.size())) _current = int(_rows.size()) - 1;
  // The height policy is fixed to the hint, which depends on the number of rows alone, so the
  // layout is told only when that changes.
  if (resized) updateGeometry();
  update();
}

QSize PersonList::sizeHint() const { return {320, int(_rows.size()) * kRowHeight}; }

QRect PersonList::rowRect(int row) const { return {0, row * kRowHeight, width(), kRowHeight}; }

QRect PersonList::actionRect(int row, int action) const {
  // `row` must be a valid index, as it is not checked here.
  const int count = int(_rows[row].actions.size());
  // The squares reach 8 pixels into the right padding so that the last icon, not its square, lines
  // up with it. At width 320 `right` is 320 - 12 + 8 = 316; with two actions they start at 244 and
  // 280.
  const int right = width() - kPadX + (kAction - kIcon) / 2;
  const int x = right - (count - action) * kAction;
  return {x, row * kRowHeight + (kRowHeight - kAction) / 2, kAction, kAction};
}

PersonList::Hit PersonList::hitAt(const QPoint& pos) const {
  Hit hit;
  // The negative test has to precede the division, which rounds toward zero: y = -5 would
  // otherwise land on row 0.
  if (pos.y() < 0 || pos.x() < 0 || pos.x() >= width()) return hit;
  const int row = pos.y() / kRowHeight;
  if (row >= int(_rows.size())) return hit;
  hit.row = row;
  for (int a = 0; a < int(_rows[row].actions.size()); ++a) {
    // The squares sit side by side without overlapping, so at most one matches. A point in the row
    // but outside them keeps action -1, meaning the row itself.
    if (actionRect(row, a).contains(pos)) hit.action = a;
  }
  return hit;
}

void PersonList::setHover(Hit hit) {
  // Mouse moves within one target stop here, so they cause no repaint.
  if (hit.row == _hover.row && hit.action == _hover.action) return;
  _hover = hit;
  // Over an icon only that icon's `enabled` decides the cursor, even in a clickable row. The row
  // test comes first because -1 must not index the rows.
  const bool hand = hit.row >= 0 && (hit.action >= 0 ? _rows[hit.row].actions[hit.action].enabled
                                                     : _rows[hit.row].clickable);
  setCursor(hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
  update();
}

void PersonList::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const AppColors& c = appColors();
  const QFont title = pixelFont(font(), 15);
  const QFont subtitle = pixelFont(font(), 12);
  const QFont online = pixelFont(font(), 12, QFont::DemiBold);
  const QFont end = pixelFont(font(), 12, QFont::Bold);
  // Only rows touching the dirty area are painted: one from y = 70 to 129 gives rows 1 to 2. Both
  // ends are clamped to the existing rows, so an empty list has last = -1 and the loop does not
  // run.
  const int first = std::max(0, event->rect().top() / kRowHeight);
  const int last = std::min(int(_rows.size()) - 1, event->rect().bottom() / kRowHeight);
  for (int i = first; i <= last; ++i) {
    const PersonListRow& r = _rows[i];
    const QRect box = rowRect(i);
    // Hover on the row body wins over the keyboard's mark. While an icon is hovered, its own
    // circle is drawn below instead of the row tint.
    if (r.clickable && (_hover.row == i && _hover.action < 0)) {
      p.fillRect(box, compositeOver(c.text, 0.05, c.background));
    } else if (hasFocus() && _current == i) {
      p.fillRect(box, compositeOver(c.accent, 0.10, c.background));
    }
    const QRectF avatar(kPadX, box.top() + (kRowHeight - kAvatar) / 2.0, kAvatar, kAvatar);
    paintAvatar(p, avatar, r.avatarUrl, Icon::person);

    // The end: the actions' icons, else the label.
    int textRight = box.right() - kPadX;
    if (!r.actions.empty()) {
      for (int a = 0; a < int(r.actions.size()); ++a) {
        const PersonListAction& act = r.actions[a];
        const QRect hit = actionRect(i, a);
        if (_hover.row == i && _hover.action == a && act.enabled) {
          p.setPen(Qt::NoPen);
          p.setBrush(compositeOver(c.text, 0.08, c.background));
          p.drawEllipse(hit);
        }
        QColor ink = act.ink.value_or(c.mutedText);
        if (!act.enabled) ink = compositeOver(ink, 0.4, c.background);
        const QRectF icon(hit.center().x() - kIcon / 2.0 + 0.5, hit.center().y() - kIcon / 2.0 + 0.5, kIcon, kIcon);
        paintIcon(p, act.icon, icon, ink);
      }
      // The leftmost square bounds the text, less a 4-pixel gap. The end label is not drawn for a
      // row that has actions.
      textRight = actionRect(i, 0).left() - 4;
    } else if (!r.endLabel.isEmpty()) {
      p.setFont(end);
      p.setPen(c.mutedText);
      const int w = p.fontMetrics().horizontalAdvance(r.endLabel);
      p.drawText(QRect(box.right() - kPadX - w, box.top(), w, kRowHeight), Qt::AlignVCenter | Qt::AlignRight,
                 r.endLabel);
      textRight = box.right() - kPadX - w - 12;
    }

    // The texts, elided to the room left: plain text always, names come from outside.
    const int textLeft = kPadX + kAvatar + kGap;
    // Never negative, even when the list is narrower than its avatar and icons. At width 320 with
    // two actions it is 240 - 66 = 174.
    const int room = std::max(0, textRight - textLeft);
    const bool two = !r.subtitle.isEmpty();
    p.setFont(title);
    p.setPen(c.text);
    const QFontMetrics tm(title);
    // With a subtitle the title ends just above the row's middle and the subtitle starts just
    // below it; alone, the title is centred.
    const int titleTop = two ? box.top() + kRowHeight / 2 - tm.height() - 1 : box.top() + (kRowHeight - tm.height()) / 2;
    p.drawText(QRect(textLeft, titleTop, room, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               tm.elidedText(r.title, Qt::ElideRight, room));
    if (two) {
      const QFont& sf = r.subtitleAccent ? online : subtitle;
      p.setFont(sf);
      p.setPen(r.subtitleAccent ? c.accentText : c.mutedText);
      const QFontMetrics sm(sf);
      p.drawText(QRect(textLeft, box.top() + kRowHeight / 2 + 1, room, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                 sm.elidedText(r.subtitle, Qt::ElideRight, room));
    }
  }
}

void PersonList::mouseMoveEvent(QMouseEvent* event) { setHover(hitAt(event->position().toPoint())); }

void PersonList::mousePressEvent(QMouseEvent* event) {
  // Another button stores an empty hit, which also cancels a left press still waiting for its
  // release.
  _pressed = event->button() == Qt::LeftButton ? hitAt(event->position().toPoint()) : Hit{};
  if (_pressed.row >= 0) _current = _pressed.row;
}

void PersonList::mouseReleaseEvent(QMouseEvent* event) {
  const Hit hit = hitAt(event->position().toPoint());
  const Hit pressed = _pressed;
  // Cleared before any return, so a press is used for one release at most.
  _pressed = {};
  // A click is a press and a release on the same target.
  if (event->button() != Qt::LeftButton || hit.row < 0 || hit.row != pressed.row || hit.action != pressed.action) return;
  const PersonListRow& r = _rows[hit.row];
  if (hit.action >= 0) {
    // A click on a disabled icon ends here and does not fall through to activating the row.
    if (r.actions[hit.action].enabled) emit actionTriggered(hit.row, r.actions[hit.action].key);
  } else if (r.clickable) {
    emit activated(hit.row);
  }
}

void PersonList::leaveEvent(QEvent* event) {
  // No move event follows once the pointer is outside, so the hover mark and hand cursor are reset
  // here.
  setHover({});
  QWidget::leaveEvent(event);
}

void PersonList::keyPressEvent(QKeyEvent* event) {
  const int n = int(_rows.size());
  switch (event->key()) {
    case Qt::Key_Down:
      // From -1, Down goes to row 0, and Up does too through its own clamp. The ends do not wrap.
      if (n) _current = std::min(n - 1, _current + 1);
      update();
      return;
    case Qt::Key_Up:
      if (n) _current = std::max(0, _current - 1);
      update();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      // `_current` can be -1, so it is tested before it indexes the rows.
      if (_current >= 0 && _current < n && _rows[_current].clickable) emit activated(_current);
      return;
    default:
      // The base class ignores keys it does not use, which lets them travel on to the parent; the
      // keys handled above stop here.
      QWidget::keyPressEvent(event);
  }
}

bool PersonList::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const Hit hit = hitAt(help->pos());
    if (hit.action >= 0) {
      // Passing the icon's rectangle makes the tooltip go away once the pointer leaves that icon.
      QToolTip::showText(help->globalPos(), _rows[hit.row].actions[hit.action].tooltip, this,
                         actionRect(hit.row, hit.action));
    } else {
      QToolTip::hideText();
    }
    return true;
  }
  return QWidget::event(event);
}

}  // namespace bw
