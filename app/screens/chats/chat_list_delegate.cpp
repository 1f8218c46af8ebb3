/*
 * Draws one chat row straight onto the view's painter from the ChatListItem that ChatListModel
 * works out and keeps. paint() goes from the outside in: background and divider, then the leading
 * slot, then the right-hand column, and the name and second line get whatever width is left. The
 * order matters, because the text's right limit is known only after the column has been measured.
 * The pane sets the selection marks and the open chat's key from outside, and a change to them
 * shows at the next repaint.
 */
#include "app/screens/chats/chat_list_delegate.h"

#include <QPainter>

#include "app/l10n/tr.h"
#include "app/screens/chats/chat_list_model.h"
#include "app/theme/theme_controller.h"
#include "app/utils/twemoji_text.h"
#include "app/widgets/avatar_circle.h"
#include "app/widgets/icons.h"
#include "app/widgets/twemoji_line.h"

namespace bw {

namespace {

// kPad is the margin at both row edges and also the gap between avatar and text. kTick is the side
// of the delivery icon and the least height of the second line's content.
constexpr int kPad = 12;
constexpr double kTick = 15;

TextStyle lineStyle() {
  TextStyle style;
  style.fontSize = 13;
  return style;
}

QFont sized(const QFont& base, int px, int weight) {
  QFont f = base;
  f.setPixelSize(px);
  f.setWeight(QFont::Weight(weight));
  return f;
}

void paintCheckBox(QPainter& p, const QRectF& box, bool checked, const AppColors& c) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (checked) {
    p.setPen(Qt::NoPen);
    p.setBrush(c.accent);
    p.drawRoundedRect(box, 4, 4);
    paintIcon(p, Icon::check, box.adjusted(2, 2, -2, -2), c.onAccent);
  } else {
    p.setPen(QPen(c.mutedText, 2));
    p.setBrush(Qt::NoBrush);
    // A 2 px pen is centred on its path, so the outline is inset by 1 px to keep the whole stroke
    // inside the box.
    p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 4, 4);
  }
  p.restore();
}

}  // namespace

QSize ChatListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return QSize(option.rect.width(), kRowHeight);
}

void ChatListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* model = qobject_cast<const ChatListModel*>(index.model());
  // Only a ChatListModel has item() and key(), so a view on another model, even a proxy over this
  // one, would get blank rows.
  if (!model) return;
  const ChatListItem& item = model->item(index.row());
  const QString& key = model->key(index.row());
  const AppColors& c = appColors();
  QPainter& p = *painter;
  p.save();
  const QRect r = option.rect;
  // openKey has the "u:" or "g:" form of targetKey(), while the selected set holds "dm:" and
  // "group:" keys, so the two must not be mixed. No row is tinted as open during selection mode.
  const bool open = !selectMode && openKey && *openKey == model->targetKey(index.row());
  p.fillRect(r, open ? compositeOver(c.accent, 0.14, c.background) : c.background);
  // The last row has no divider. QRect::bottom() is top + height - 1, so the 1 px line stays
  // within its own row.
  if (index.row() + 1 < model->rowCount()) p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), c.divider);

  // Leading: the tick box in selection mode, else the avatar.
  const QRectF lead(r.left() + kPad, r.top() + (r.height() - kAvatar) / 2.0, kAvatar, kAvatar);
  if (selectMode) {
    const bool checked = selected && selected->contains(key);
    // The box is centred in the avatar's slot, so the text does not shift when selection mode
    // starts. In a row starting at x = 0 the slot spans 12 to 52 and the box 22 to 42.
    paintCheckBox(p, QRectF(lead.center().x() - 10, lead.center().y() - 10, 20, 20), checked, c);
  } else {
    paintAvatar(p, lead, item.avatarUrl, item.isGroup ? Icon::group : Icon::person);
    if (item.isGroup) {
      // The badge starts 14 px inside the avatar's lower right corner and is 18 px wide, so it
      // hangs over by 4 px.
      const QRectF badge(lead.right() - 14, lead.bottom() - 14, 18, 18);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(c.surface);
      p.drawEllipse(badge);
      paintIcon(p, Icon::group, badge.adjusted(2, 2, -2, -2), c.accentText);
    }
  }

  // Trailing column, right-aligned and centred as a whole.
  const QFont timeFont = sized(option.font, 11, 400);
  const QFont pillFont = sized(option.font, 11, 800);
  const QFontMetricsF timeMetrics(timeFont);
  const QFontMetricsF pillMetrics(pillFont);
  const double right = r.right() - kPad;
  const double timeWidth = timeMetrics.horizontalAdvance(item.time);
  const double muteWidth = item.muted ? 13 + 4 : 0;
  const double rowOne = std::max(timeMetrics.height(), 13.0);
  const double pillHeight = pillMetrics.height() + 4;
  // The height is summed before anything is drawn so that the stack can be centred. Each addition
  // must match the steps of y below. With a 14 px time row and an 18 px pill the sum is 14 + 6 +
  // 18 = 38, and drawing starts (72 - 38) / 2 = 17 px below the row's top.
  double columnHeight = rowOne;
  if (item.marked) columnHeight += 6 + 10;
  if (item.unread > 0) columnHeight += 6 + pillHeight;
  double y = r.top() + (r.height() - columnHeight) / 2;
  p.setFont(timeFont);
  p.setPen(c.mutedText);
  p.drawText(QRectF(right - timeWidth, y, timeWidth + 1, rowOne), Qt::AlignRight | Qt::AlignVCenter, item.time);
  if (item.muted) {
    paintIcon(p, Icon::bellOff, QRectF(right - timeWidth - muteWidth, y + (rowOne - 13) / 2, 13, 13), c.mutedText);
  }
  double trailingWidth = timeWidth + muteWidth;
  y += rowOne;
  if (item.marked) {
    y += 6;
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(c.accent);
    p.drawEllipse(QRectF(right - 10, y, 10, 10));
    y += 10;
  }
  if (item.unread > 0) {
    y += 6;
    const QString count = unreadText(item.unread);
    // The width never falls below the height, so a short count gives a circle and a longer one a
    // pill.
    const double w = std::max(pillHeight, pillMetrics.horizontalAdvance(count) + 12);
    const QRectF pill(right - w, y, w, pillHeight);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(c.accent);
    p.drawRoundedRect(pill, pillHeight / 2, pillHeight / 2);
    p.setFont(pillFont);
    p.setPen(c.onAccent);
    p.drawText(pill, Qt::AlignCenter, count);
    // The wider of the time row and the pill sets one right limit for both text lines.
    trailingWidth = std::max(trailingWidth, w);
  }

  // Name and second line between the two.
  const double left = lead.right() + kPad;
  const double textRight = right - trailingWidth - 10;
  const QFont nameFont = sized(option.font, 15, 800);
  const QFont lineFont = sized(option.font, 13, 400);
  const QFontMetricsF nameMetrics(nameFont);
  const double nameHeight = nameMetrics.height();
  const double lineHeight = std::max(QFontMetricsF(lineFont).height(), kTick) + 2;
  const double top = r.top() + (r.height() - nameHeight - 4 - lineHeight) / 2;
  TextStyle nameStyle;
  nameStyle.fontSize = 15;
  // In a very narrow pane the limit can lie left of the text's start; the width then becomes 0,
  // not negative.
  paintTwemojiLine(p, QRectF(left, top, std::max(0.0, textRight - left), nameHeight), twemojiSpans(item.name, nameStyle),
                   nameFont, c.text);

  QRectF line(left, top + nameHeight + 4, std::max(0.0, textRight - left), lineHeight);
  if (item.draft) {
    QList<InlineSpan> spans;
    InlineSpan label;
    label.text = l10n().chatListDraft() + QLatin1Char(' ');
    label.style.color = AppColors::kAlert;
    label.style.fontWeight = 700;
    spans.append(label);
    spans.append(twemojiSpans(*item.draft, lineStyle()));
    paintTwemojiLine(p, line, spans, lineFont, c.mutedText);
  } else {
    // A draft has taken the other branch, so a tick never stands beside one. Only "sent" gets a
    // single check; read differs from the remaining double checks by colour alone.
    if (item.tick) {
      const bool read = *item.tick == DeliveryStatus::read;
      const QColor color = read ? QColor::fromRgba(AppColors::kReadTick) : c.mutedText;
      const Icon icon = *item.tick == DeliveryStatus::sent ? Icon::check : Icon::doubleCheck;
      paintIcon(p, icon, QRectF(line.left(), line.center().y() - kTick / 2, kTick, kTick), color);
      // Only the left edge moves, by 15 + 4 = 19 px, so the text still ends at the same right
      // limit.
      line.setLeft(line.left() + kTick + 4);
    }
    paintTwemojiLine(p, line, twemojiSpans(item.line, lineStyle()), lineFont, c.mutedText);
  }
  p.restore();
}

}  // namespace bw
