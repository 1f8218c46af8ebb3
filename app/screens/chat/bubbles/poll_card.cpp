/*
 * Turns a poll and its votes into a card that a message list can measure, paint and click without
 * a widget of its own. pollCardOf gathers the data from a bubble, and layoutPollCard fixes every
 * rectangle, count and chosen mark for one width. Painting and hit testing then read that same
 * layout, in coordinates that start at the card's top left. The layout copies the counts, so
 * changed votes need a new layout before they show. A tap changes nothing here: the user's whole
 * new choice goes out through onVote. The votes dialog is built from widgets instead and works on
 * its own copy of the card.
 */
#include "app/screens/chat/bubbles/poll_card.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBoxLayout>
#include <QDialog>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocument>
#include <QScrollBar>

#include "app/l10n/tr.h"
#include "app/screens/chat/bubbles/bubble_paint.h"
#include "app/screens/chat/bubbles/message_bubble.h"
#include "app/theme/theme_controller.h"
#include "app/utils/twemoji_text.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/dialog_answer.h"
#include "app/widgets/panel_icons.h"
#include "app/widgets/pixel_font.h"

namespace bw {
namespace {

// Pixel sizes of a row: the side of the square mark, the gap after it, the padding above and
// below, and the bar's height; the last is the gap between the footer and the link. Text and bars
// start at x = 20 + 8 = 28.
constexpr double kMark = 20;
constexpr double kMarkGap = 8;
constexpr double kRowPad = 5;
constexpr double kBar = 5;
constexpr double kLinkGap = 10;

QFont fontOf(double px, int weight = 400) { return pixelFont(px, weight); }

// `mark` colours both a chosen option's mark and the filled part of the bars; unchosen marks take
// `secondary`, as do the hint, counts and footer.
struct CardColors {
  QColor text, secondary, mark, track, link;
};

CardColors colorsOf(const PollCard& card, const AppColors& c) {
  if (card.mine) return {c.onAccent, withAlpha(c.onAccent, 0.75), c.onAccent, withAlpha(c.onAccent, 0.25), c.onAccent};
  return {c.text, c.mutedText, c.accent, c.divider, c.accentText};
}

// Shared by _showVotes, which sets it on the dialog, and openVotesDialog, which searches by it.
const char* const kVotesName = "pollVotesDialog";

}  // namespace

// Empty both when the user's id is unknown and when that id has no entry in the votes.
QStringList PollCard::_mine() const {
  if (!myId) return {};
  const QStringList* chosen = votes.find(*myId);
  return chosen ? *chosen : QStringList();
}

// Returns the full list to store, not the difference. With several choices allowed, [a, b] becomes
// [a] after a tap on b and [a, b, c] after a tap on c. With one choice, [a] becomes [] after a tap
// on a and [b] after a tap on b.
QStringList PollCard::choiceAfterTap(const QString& optionId) const {
  QStringList current = _mine();
  if (poll.multiple) {
    if (current.contains(optionId)) {
      current.removeAll(optionId);
    } else {
      current.append(optionId);
    }
    return current;
  }
  // One choice: the same option withdraws the vote, another moves it.
  return current.contains(optionId) ? QStringList() : QStringList{optionId};
}

void PollCard::_tap(const QString& optionId) const {
  if (onVote) onVote(choiceAfterTap(optionId));
}

PollCard pollCardOf(const MessageBubble& b, const PollData& poll) {
  PollCard card{.poll = poll, .votes = b.message.pollVotes(), .myId = b.myId, .mine = b.mine, .nameFor = b.nameFor};
  // Without onVote, _tap does nothing, while the card still shows its marks and counts.
  if (!b.message.pending() && !b.message.sendFailed()) card.onVote = b.onVote;
  return card;
}

// Works downwards with `y` as the running top edge. At width 260 the column is 260 - 28 = 232; a
// count 9 wide leaves 232 - 8 - 9 = 215 for the option's text before it wraps.
PollCardLayout layoutPollCard(const PollCard& card, double width) {
  PollCardLayout L;
  const AppLocalizations& t = l10n();
  L.question = bubbleDocument(twemojiSpans(card.poll.question, TextStyle{.fontSize = 15, .fontWeight = 800}),
                              fontOf(15, 800), width, 1.3);
  L.questionRect = QRectF(QPointF(0, 0), L.question->size());
  double y = L.questionRect.bottom() + 3;
  const QFontMetricsF small(fontOf(11.5));
  L.hint = card.poll.multiple ? t.pollSelectMany() : t.pollSelectOne();
  L.hintRect = QRectF(0, y, std::min(width, small.horizontalAdvance(L.hint) + 1), small.height());
  y = L.hintRect.bottom() + 6;

  L.total = card.voters();
  const OrderedMap<QStringList> byOption = card.optionVoters();
  const QStringList mine = card._mine();
  const QFontMetricsF countFm(fontOf(12.5, 700));
  const double column = width - kMark - kMarkGap;
  for (const PollOption& option : card.poll.options) {
    PollCardLayout::Row row;
    row.id = option.id;
    const QStringList* voters = byOption.find(option.id);
    // An option that is missing from the map has no voters and counts as 0.
    row.count = voters ? int(voters->size()) : 0;
    row.chosen = mine.contains(option.id);
    const double top = y;
    y += kRowPad;
    const QString count = QString::number(row.count);
    const double countW = countFm.horizontalAdvance(count) + 1;
    row.text = bubbleDocument(twemojiSpans(option.text, TextStyle{.fontSize = 14}), fontOf(14), column - 8 - countW, 1.3);
    // The count stands beside the text, so the taller of the two decides where the bar goes.
    const double lineH = std::max(row.text->size().height(), countFm.height());
    row.textRect = QRectF(QPointF(kMark + kMarkGap, y), row.text->size());
    row.countRect = QRectF(width - countW, y, countW, countFm.height());
    row.barRect = QRectF(kMark + kMarkGap, y + lineH + 5, column, kBar);
    const double columnH = lineH + 5 + kBar;
    // Centred on text and bar together: with a line height of 19 the block is 19 + 5 + 5 = 29
    // high, and the mark starts 4.5 below its top.
    row.markRect = QRectF(0, y + (columnH - kMark) / 2, kMark, kMark);
    y += columnH + kRowPad;
    // Spans the full width and both paddings, so neighbouring rows touch and no strip between them
    // ignores a click.
    row.rect = QRectF(0, top, width, y - top);
    L.rows.append(std::move(row));
  }

  y += 2;
  L.footer = t.pollVoters(L.total);
  L.footerRect = QRectF(0, y, small.horizontalAdvance(L.footer) + 1, small.height());
  double bottom = L.footerRect.bottom();
  // With no voters linkRect stays null, which both painting and hit testing take as "no link".
  if (L.total > 0) {
    const QFontMetricsF link(fontOf(12, 700));
    L.linkRect = QRectF(L.footerRect.right() + kLinkGap, y, link.horizontalAdvance(t.pollViewVotes()) + 1, link.height());
    bottom = std::max(bottom, L.linkRect.bottom());
  }
  L.size = QSizeF(width, bottom);
  return L;
}

void paintPollCard(QPainter& p, const PollCard& card, const PollCardLayout& L, QPointF origin, const AppColors& c) {
  const CardColors k = colorsOf(card, c);
  p.save();
  p.translate(origin);
  p.setRenderHint(QPainter::Antialiasing);
  paintDocument(p, *L.question, L.questionRect.topLeft(), k.text);
  p.setFont(fontOf(11.5));
  p.setPen(k.secondary);
  p.drawText(L.hintRect, Qt::AlignLeft | Qt::AlignVCenter, L.hint);
  for (const PollCardLayout::Row& row : L.rows) {
    const PanelIcon mark = card.poll.multiple ? (row.chosen ? PanelIcon::checkBoxChecked : PanelIcon::checkBox)
                                              : (row.chosen ? PanelIcon::radioChecked : PanelIcon::radio);
    paintPanelIcon(p, mark, row.markRect, row.chosen ? k.mark : k.secondary);
    paintDocument(p, *row.text, row.textRect.topLeft(), k.text);
    p.setFont(fontOf(12.5, 700));
    p.setPen(k.secondary);
    p.drawText(row.countRect, Qt::AlignRight | Qt::AlignTop, QString::number(row.count));
    p.setPen(Qt::NoPen);
    p.setBrush(k.track);
    p.drawRoundedRect(row.barRect, 3, 3);
    // Also keeps the division below away from a total of zero.
    if (L.total > 0 && row.count > 0) {
      // Each bar is the share of the people who voted: with several choices they may add up to more.
      QRectF fill = row.barRect;
      // With 3 of 4 voters, a bar 232 wide is filled to 232 * 0.75 = 174. The cap keeps the fill
      // inside the track.
      fill.setWidth(row.barRect.width() * std::min(1.0, double(row.count) / L.total));
      p.setBrush(k.mark);
      p.drawRoundedRect(fill, 3, 3);
    }
  }
  p.setFont(fontOf(11.5));
  p.setPen(k.secondary);
  p.drawText(L.footerRect, Qt::AlignLeft | Qt::AlignVCenter, L.footer);
  if (!L.linkRect.isNull()) {
    p.setFont(fontOf(12, 700));
    p.setPen(k.link);
    p.drawText(L.linkRect, Qt::AlignLeft | Qt::AlignVCenter, l10n().pollViewVotes());
  }
  p.restore();
}

PollHit hitPollCard(const PollCardLayout& L, QPointF point, QString* optionId) {
  // Tested before the rows because the 4 px margin reaches over the last one: the link starts 2 px
  // below it, so the row's lowest 2 px above the link open the votes.
  if (!L.linkRect.isNull() && L.linkRect.adjusted(-4, -4, 4, 4).contains(point)) return PollHit::votes;
  for (const PollCardLayout::Row& row : L.rows) {
    if (row.rect.contains(point)) {
      if (optionId) *optionId = row.id;
      return PollHit::option;
    }
  }
  return PollHit::none;
}

QDialog* openVotesDialog(QWidget* parent) {
  if (!parent) return nullptr;
  for (QDialog* d : parent->window()->findChildren<QDialog*>(QString::fromLatin1(kVotesName))) {
    // A dialog that is closed but still exists is passed over.
    if (d->isVisible()) return d;
  }
  return nullptr;
}

// The card is taken by value, so the coroutine's frame keeps it alive whatever the caller does
// with its own.
QCoro::Task<> _showVotes(QWidget* parent, PollCard card) {
  if (!parent) co_return;
  const AppLocalizations& t = l10n();
  auto* dialog = new QDialog();
  dialog->setObjectName(QString::fromLatin1(kVotesName));
  dialog->setWindowTitle(t.pollVotesTitle());
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(24, 20, 24, 16);
  auto* heading = new QLabel(t.pollVotesTitle());
  heading->setTextFormat(Qt::PlainText);
  heading->setProperty("role", QStringLiteral("dialogTitle"));
  layout->addWidget(heading);
  layout->addSpacing(12);

  const AppColors& c = appColors();
  const auto line = [](const QString& text, const QColor& color, bool bold = false) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);  // questions, options and names come from others
    label->setWordWrap(true);
    QFont f = label->font();
    f.setBold(bold);
    label->setFont(f);
    // HexArgb keeps the colour's alpha, which a plain "#rrggbb" name would lose.
    label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb)));
    return label;
  };
  auto* content = new QWidget();
  content->setObjectName(QStringLiteral("pollVotesContent"));
  content->setFixedWidth(380);
  auto* list = new QVBoxLayout(content);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(0);
  list->addWidget(line(card.poll.question, c.mutedText));
  const OrderedMap<QStringList> byOption = card.optionVoters();
  for (const PollOption& option : card.poll.options) {
    const QStringList* voters = byOption.find(option.id);
    list->addSpacing(16);
    auto* row = new QHBoxLayout();
    auto* name = line(option.text, c.text, true);
    name->setObjectName(QStringLiteral("pollVotesOption"));
    row->addWidget(name, 1);
    auto* count = line(QString::number(voters ? voters->size() : 0), c.mutedText);
    count->setObjectName(QStringLiteral("pollVotesCount"));
    count->setWordWrap(false);
    row->addWidget(count, 0, Qt::AlignRight | Qt::AlignTop);
    list->addLayout(row);
    // An option without voters still gets its line and a 0, with no names below.
    for (const QString& voter : voters ? *voters : QStringList()) {
      list->addSpacing(6);
      // The user's own vote by id, whatever name a member may have.
      const bool me = card.myId && voter == *card.myId;
      // Without nameFor the voter's id is shown as it is.
      auto* who = line(me ? t.youSelf() : (card.nameFor ? card.nameFor(voter) : voter), c.text);
      who->setObjectName(QStringLiteral("pollVoter"));
      who->setContentsMargins(4, 0, 0, 0);
      list->addWidget(who);
    }
  }
  auto* scroll = new QScrollArea();
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(content);
  // The scroll bar gets room of its own; otherwise it would cover part of the fixed 380 px
  // content, which can't be scrolled sideways.
  scroll->setFixedWidth(380 + scroll->verticalScrollBar()->sizeHint().width());
  content->adjustSize();
  // The list takes its own height up to the window's less 180, and that limit is never under 160:
  // a 700 px window allows 520, a 300 px one 160.
  const int room = std::max(160, parent->window()->height() - 180);
  scroll->setFixedHeight(std::min(room, content->sizeHint().height()));
  layout->addWidget(scroll);
  layout->addSpacing(16);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* close = new QPushButton(t.chatClose());
  close->setObjectName(QStringLiteral("pollVotesClose"));
  close->setDefault(true);
  buttons->addWidget(close);
  layout->addLayout(buttons);
  QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
  openDialogOver(parent, dialog);
  close->setFocus();
  auto answer = dialogAnswer(parent, dialog);
  co_await std::move(answer);
}

}  // namespace bw
