/*
 * Measures, draws and answers clicks for one chat row. layoutBubble turns a message and a window
 * width into a BubbleLayout of rectangles, and the painting, hit-testing and click code then work
 * from that layout, so it must come first and from the same message state. Rectangles count from
 * the row's top left corner, while the text, link card and poll sit relative to the content
 * rectangle. An empty rectangle or null pointer marks a part the row lacks. Albums, polls, voice
 * notes and other media are handed to helpers that get an area inside the row.
 */
#include "app/screens/chat/bubbles/message_bubble.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QUrl>

#include "app/data/stickers.h"
#include "app/l10n/tr.h"
#include "app/services/core/detached.h"
#include "app/screens/chat/bubbles/bubble_voice.h"
#include "app/models/poll.h"
#include "app/screens/chat/bubbles/poll_card.h"
#include "app/screens/chat/bubbles/system_sentences.h"
#include "app/screens/chat/bubbles/album_bubble.h"
#include "app/screens/chat/bubbles/bubble_media.h"
#include "app/screens/chat/bubbles/bubble_paint.h"
#include "app/theme/theme_controller.h"
#include "app/utils/text_formatting.h"
#include "app/utils/twemoji_text.h"
#include "app/widgets/avatar_circle.h"
#include "app/widgets/chat_icons.h"
#include "app/widgets/emoji_pixmap_cache.h"
#include "app/widgets/pixel_font.h"
#include "app/widgets/twemoji_text_view.h"

namespace bw {
namespace {

constexpr double kRadius = 14;
constexpr double kTail = 3;
constexpr double kSidePad = 14;
// Height kept free at the bottom of text and poll bubbles, so that the last line does not run
// under the corner drawn by paintTimeCorner.
constexpr double kTimeRoom = 20;
// Left indent of everything but the avatar. The avatar itself is 32 px wide, which leaves an 8 px
// gap.
constexpr double kAvatarSlot = 40;
constexpr QRgb kFailedRed = AppColors::kAlert;
constexpr double kPillsSide = 6 + 2;  // the chip's padding and the first entry's own room

QFont fontOf(double px, int weight = 400, bool italic = false) { return pixelFont(px, weight, italic); }

// A document of spans, laid out at most `maxWidth` wide and then as narrow as its longest line.
std::shared_ptr<QTextDocument> documentOf(const QList<InlineSpan>& spans, const QFont& base, double maxWidth,
                                          double lineHeight = 0) {
  auto doc = std::make_shared<QTextDocument>();
  registerTwemojiDocument(*doc);
  fillTwemojiDocument(*doc, spans, base);
  if (lineHeight > 0) {
    QTextCursor cursor(doc.get());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    // ProportionalHeight counts in percent, so 1.35 becomes 135. The format is merged after the
    // document is filled because it applies to the blocks that exist by then; a lineHeight of 0
    // keeps the font's own spacing.
    format.setLineHeight(lineHeight * 100, QTextBlockFormat::ProportionalHeight);
    cursor.mergeBlockFormat(format);
  }
  doc->setTextWidth(maxWidth);
  // The first width makes the lines wrap, and idealWidth then tells how much of it they use.
  // Rounding up matters: 120.4 becomes 121, while a narrower width could break the longest line
  // again. A word too long for maxWidth gives an ideal above it, and the document then stays at
  // maxWidth.
  const double ideal = std::ceil(doc->idealWidth());
  if (ideal < maxWidth) doc->setTextWidth(ideal);
  return doc;
}

// Relies on linkRanges giving ascending ranges that do not overlap. For a 17 character text with
// the one range {4, 10}, it emits mid(0, 4), the link, and the tail from 14. The link goes in as
// one raw span, so formatting characters inside an address are left alone, and the pieces around
// it are formatted separately from each other.
QList<InlineSpan> linkedSpans(const QString& text, const TextStyle& style, quint32 linkColor) {
  QList<InlineSpan> out;
  int at = 0;
  for (const auto& [start, length] : linkRanges(text)) {
    if (start > at) out += formattedTwemojiSpans(text.mid(at, start - at), style);
    InlineSpan link;
    link.text = text.mid(start, length);
    link.link = link.text;
    link.style = style;
    link.style.underline = true;
    link.style.color = linkColor;
    out += link;
    at = start + length;
  }
  if (at < text.size()) out += formattedTwemojiSpans(text.mid(at), style);
  return out;
}

QPainterPath bubbleShape(const QRectF& r, bool mine) { return bubbleShapeOf(r, mine, kRadius, kTail); }

QString timeOf(const Instant& at) {
  return QDateTime::fromMSecsSinceEpoch(at.millisSinceEpoch()).toLocalTime().toString(QStringLiteral("HH:mm"));
}

// The label that stands in for content whose own view comes later.
QString placeholderLabel(const RerazuRoziviv& m) {
  // The type is checked first because get<std::string>() throws on a JSON value that is not a
  // string. The file name below gets the same check.
  const auto mime = m.media() && m.media()->contains("mimeType") && (*m.media())["mimeType"].is_string()
                        ? std::optional<QString>(QString::fromStdString((*m.media())["mimeType"].get<std::string>()))
                        : std::nullopt;
  if (m.mediaType() == media_type::kDocument && m.media() && m.media()->contains("fileName") &&
      (*m.media())["fileName"].is_string()) {
    return QString::fromStdString((*m.media())["fileName"].get<std::string>());
  }
  return mediaPreviewLabel(m.mediaType(), mime, m.poll()).value_or(m.snippet());
}

bool hasMediaUrl(const RerazuRoziviv& m) {
  return m.media() && m.media()->contains("mediaUrl") && (*m.media())["mediaUrl"].is_string();
}

// Must add up the same parts as paintTimeCorner: the time, "edited" plus a 4 px gap, and 3 px plus
// a 13 px tick. The bubble's minimum width comes from here, so a part added there and not here
// would run out of a short bubble. "00:00" stands in for the real time, which has the same number
// of digits.
double timeRowWidth(const MessageBubble& b) {
  const QFontMetricsF fm(fontOf(10, b.status ? 700 : 500));
  double w = fm.horizontalAdvance(QStringLiteral("00:00"));
  if (b.message.editedAt()) w += QFontMetricsF(fontOf(10, 400, true)).horizontalAdvance(l10n().bubbleEdited()) + 4;
  if (b.status) w += 3 + 13;
  return w;
}

}  // namespace


std::shared_ptr<QTextDocument> bubbleDocument(const QList<InlineSpan>& spans, const QFont& base, double maxWidth,
                                              double lineHeight) {
  return documentOf(spans, base, maxWidth, lineHeight);
}

// Runs clockwise from the top edge, using the rectangle's own corner as the control point of each
// curve. With radius 14 and tail 3, an own message gets 3 at the bottom right and someone else's
// gets 3 at the bottom left. Each side must be at least as long as its two corners together, or
// the outline doubles back on itself.
QPainterPath bubbleShapeOf(const QRectF& r, bool mine, double radius, double tail) {
  // Every corner `radius` except the bottom one on the sender's side.
  const double tl = radius, tr = radius, bl = mine ? radius : tail, br = mine ? tail : radius;
  QPainterPath p;
  p.moveTo(r.left() + tl, r.top());
  p.lineTo(r.right() - tr, r.top());
  p.quadTo(r.right(), r.top(), r.right(), r.top() + tr);
  p.lineTo(r.right(), r.bottom() - br);
  p.quadTo(r.right(), r.bottom(), r.right() - br, r.bottom());
  p.lineTo(r.left() + bl, r.bottom());
  p.quadTo(r.left(), r.bottom(), r.left(), r.bottom() - bl);
  p.lineTo(r.left(), r.top() + tl);
  p.quadTo(r.left(), r.top(), r.left() + tl, r.top());
  p.closeSubpath();
  return p;
}

// Start and length of each match, in text order and without overlaps. linkedSpans walks the text
// from one range to the next and depends on that.
QList<std::pair<int, int>> linkRanges(const QString& text) {
  QList<std::pair<int, int>> out;
  auto it = linkPattern().globalMatch(text);
  while (it.hasNext()) {
    const auto m = it.next();
    out.append({int(m.capturedStart()), int(m.capturedLength())});
  }
  return out;
}

// Counts equal emoji and keeps them in the order they are first met: A, B, A gives (A, 2), (B, 1).
// The comparison is of whole strings, so the same sign with and without a variation selector
// counts as two entries.
QList<std::pair<QString, int>> reactionPillEntries(const Reactions& reactions) {
  QList<std::pair<QString, int>> counts;
  for (const auto& [user, emoji] : reactions) {
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& e) { return e.first == emoji; });
    if (it == counts.end()) counts.append({emoji, 1}); else ++it->second;
  }
  return counts;
}

QString reactionPillsText(const Reactions& reactions) {
  // Entries keep 2 px on both sides: about a three-per-em space between two of them.
  QString row;
  for (const auto& [emoji, n] : reactionPillEntries(reactions)) {
    if (!row.isEmpty()) row += QChar(0x2004);
    // The count shows from two upwards, so (A, 2), (B, 1) reads "A 2", the separator, "B".
    row += n > 1 ? emoji + QStringLiteral(" ") + QString::number(n) : emoji;
  }
  return row;
}

const QStringList& quickReactions() {
  static const QStringList five = {QStringLiteral("\U0001F44D"), QStringLiteral("\u2764\uFE0F"),
                                   QStringLiteral("\U0001F602"), QStringLiteral("\U0001F62E"),
                                   QStringLiteral("\U0001F622")};
  return five;
}

// None exactly when there are no reactions. The side room is taken off before wrapping and added
// back after, which keeps the chip within maxWidth; a text of 40 by 16 gives a chip of 56 by 22.
// Many reactions wrap and make the chip taller.
std::optional<ReactionPills> ReactionPills::of(const Reactions& reactions, double maxWidth) {
  if (reactions.isEmpty()) return std::nullopt;
  ReactionPills chip;
  chip.text = documentOf(twemojiSpans(reactionPillsText(reactions), TextStyle{.fontSize = 12.5}), fontOf(12.5),
                         maxWidth - 2 * kPillsSide);
  const QSizeF ps = chip.text->size();
  chip.size = QSizeF(ps.width() + 2 * kPillsSide, ps.height() + 6);
  return chip;
}

void ReactionPills::paint(QPainter& p, QPointF topLeft, const AppColors& c) const {
  if (!text) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(withAlpha(c.mutedText, 0.25), 1));
  p.setBrush(c.surface);
  // Half a pixel inwards puts the 1 px outline on whole pixels and inside the chip's size. The 3
  // px above the text below are half of the 6 that of() added to the height.
  p.drawRoundedRect(QRectF(topLeft, size).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  paintDocument(p, *text, topLeft + QPointF(kPillsSide, 3), c.text);
  p.restore();
}

// The furthest state wins, so a message with a read time counts as read even if no delivery time
// was stored. Others' messages and those pending, failed or deleted have no status, and with none
// set the time corner leaves out the tick.
std::optional<DeliveryStatus> directStatusFor(const RerazuRoziviv& m, bool mine) {
  if (!mine || m.pending() || m.sendFailed() || m.deleted()) return std::nullopt;
  if (m.readAt()) return DeliveryStatus::read;
  if (m.deliveredAt()) return DeliveryStatus::delivered;
  return DeliveryStatus::sent;
}

// At a window width of 600 this gives 372 with an avatar and 420 without. The 560 cap takes over
// from 800 without an avatar and from a little above 900 with one.
double bubbleMaxWidth(double windowWidth, bool showAvatar) {
  return std::min(560.0, (showAvatar ? 0.62 : 0.70) * windowWidth);
}

// Stacks the parts from the top: each one present takes its rectangle at y and moves y down by its
// height and gap. The width is known only at the end, which is why own messages are built from the
// left and then shifted. Sizes here and the offsets in paintBubble belong together and have to
// change together.
BubbleLayout layoutBubble(const MessageBubble& b, double windowWidth) {
  // Link colours are part of the layout; the list lays out again when the theme changes.
  const AppColors& c = appColors();
  BubbleLayout L;
  const RerazuRoziviv& m = b.message;
  const double maxW = bubbleMaxWidth(windowWidth, b.showAvatar);
  const double x0 = b.showAvatar ? kAvatarSlot : 0;
  L.timeText = timeOf(m.createdAt());

  if (m.mediaType() == media_type::kSystem) {
    // An unknown event or unreadable text draws nothing and takes no space.
    const QString sentence = _systemText(b);
    if (sentence.isEmpty()) return L;
    L.content = BubbleLayout::Content::system;
    L.label = sentence;
    // Plain text: emoji in names are not drawn as images.
    L.text = documentOf({InlineSpan{.text = sentence}}, fontOf(12, 400, true), maxW - 24);
    const QSizeF ts = L.text->size();
    // 12 px at each side and 5 above and below: a sentence of 100 by 15 gets a frame of 124 by 25.
    // The text was wrapped at maxW - 24, so the frame stays within maxW.
    L.contentRect = QRectF(0, 0, ts.width() + 24, ts.height() + 10);
    L.textRect = QRectF(12, 5, ts.width(), ts.height());
    L.size = L.contentRect.size();
    return L;
  }

  double y = 0;
  const QFontMetricsF nameFm(fontOf(11.5, 700));
  if (b.senderName) {
    // paintBubble elides the name to this same width, so the 2 spare px keep rounding from
    // shortening a name that fits.
    L.nameRect = QRectF(x0, y, std::min(maxW, nameFm.horizontalAdvance(*b.senderName) + 2), nameFm.height());
    y += nameFm.height() + 2;
  }
  if (b.albumItems.size() >= 2) {
    // An album run: the name line, then the grid bubble; the tiles carry time, ticks and pills.
    L.content = BubbleLayout::Content::album;
    // paintBubble then draws no bubble behind the grid. This branch returns early, so an album
    // gets no pinned line, quote, failed line or chip of its own here; a list with a single item
    // is laid out below as an ordinary message.
    L.framed = false;
    L.contentRect = QRectF(x0, y + (b.senderName ? 0 : 0), AlbumBubble::kWidth, albumBubbleHeight(int(b.albumItems.size())));
    if (b.showAvatar && b.avatarUrl) L.avatarRect = QRectF(0, 2, 32, 32);
    const double w = std::max(L.nameRect.right(), L.contentRect.right());
    L.size = QSizeF(w, L.contentRect.bottom());
    if (b.mine) {
      for (QRectF* r : {&L.nameRect, &L.contentRect}) {
        if (!r->isNull()) r->moveRight(w);
      }
    }
    return L;
  }
  if (m.pinned() && !m.deleted()) {
    const QFontMetricsF fm(fontOf(10.5, 700));
    L.pinnedRect = QRectF(x0, y, 14 + fm.horizontalAdvance(l10n().bubblePinned()), std::max(14.0, fm.height()));
    y += L.pinnedRect.height() + 2;
  }
  if (!m.deleted() && m.replyToId()) {
    const QFontMetricsF fm(fontOf(12, 700));
    // A reply whose target is not at hand still gets a quote, with general wording in both lines.
    // paintBubble picks the two texts by the same test, so both places must change together.
    const QString first = b.replyTarget ? b.replyName.value_or(QString()) : l10n().bubbleReply();
    const QString second = b.replyTarget ? b.replyTarget->snippet() : l10n().bubbleEarlierMessage();
    // Of the 24 px, paintBubble uses 19: 11 on the left for the bar and its gap, and 8 on the
    // right. The rest is slack against eliding a line that fits.
    const double w = std::min(maxW, std::max(fm.horizontalAdvance(first), QFontMetricsF(fontOf(12)).horizontalAdvance(second)) + 24);
    // The 14 px are 5 above the first line, 2 between the lines and 7 below the second.
    L.quoteRect = QRectF(x0, y, std::max(120.0, w), fm.height() * 2 + 14);
    y += L.quoteRect.height() + 3;
  }

  // The content, the first case that holds.
  const bool textKind = !m.mediaType();
  // Size of the content box, set by whichever branch below applies. The order carries meaning: a
  // deleted message shows neither its text nor its media whatever else is set, and a view-once
  // message is caught before anything could lay out what it holds.
  double cw = 0, ch = 0;
  if (m.deleted()) {
    L.content = BubbleLayout::Content::deleted;
    const QString t = m.deletedByAdmin() ? l10n().bubbleDeletedByAdmin() : l10n().bubbleDeleted();
    const QFontMetricsF fm(fontOf(13.5, 400, true));
    L.label = t;
    // 12 px of margin, the 15 px icon, a 6 px gap, the text and 12 px at the end. paintBubble
    // starts the label at the same 33 px.
    cw = std::min(maxW, 12 + 15 + 6 + fm.horizontalAdvance(t) + 12);
    ch = fm.height() + 18;
  } else if (m.viewOnce()) {
    L.content = BubbleLayout::Content::viewOnce;
    // The recipient's side goes by viewed(), and the sender's also by the read time. paintBubble
    // repeats this test to choose the icon and the italics, so a change in one place alone would
    // let icon and label disagree.
    const bool opened = m.viewed() || (b.mine && m.readAt());
    L.label = opened ? l10n().bubbleOpened() : (b.mine ? l10n().bubbleViewOnce() : l10n().bubbleClickToView());
    cw = 220;
    ch = 48;
  } else if (textKind && !m.failed() && onlyEmojiCount(m.text().value_or(QString())).value_or(0) >= 1) {
    L.content = BubbleLayout::Content::bigEmoji;
    L.framed = false;
    L.overlayTime = true;
    for (const EmojiRun& run : splitEmoji(m.text().value_or(QString()))) {
      if (run.sticker) L.emojiKeys.append(run.sticker->key);
    }
    const int n = int(L.emojiKeys.size());
    L.emojiSide = n == 1 ? 72 : n == 2 ? 60 : 50;
    // Each emoji has 2 px of room at both sides. Three of them are 50 px each, giving 3 * 54 = 162
    // wide and 50 + 22 = 72 high; the 22 px below hold the time. A single emoji is 76 wide, which
    // the time row with its margins may exceed, hence the maximum.
    cw = std::max(n * (L.emojiSide + 4), timeRowWidth(b) + 28);
    ch = L.emojiSide + 22;
  } else if (textKind || (m.mediaType() && *m.mediaType() != media_type::kImage && *m.mediaType() != media_type::kVideo &&
                          *m.mediaType() != media_type::kVoice && *m.mediaType() != media_type::kDocument &&
                          *m.mediaType() != media_type::kSticker && *m.mediaType() != media_type::kPoll)) {
    // Besides plain text this takes any media type other than the six named in the condition, so a
    // message of an unfamiliar type still shows its text.
    L.content = BubbleLayout::Content::text;
    TextStyle style{.fontSize = 14.5, .fontWeight = b.mine ? 600 : 400, .italic = m.failed()};
    const double inner = maxW - 2 * kSidePad;
    QList<InlineSpan> spans = m.failed() ? twemojiSpans(l10n().bubbleCantDecrypt(), style)
                                         : linkedSpans(m.text().value_or(QString()), style, (b.mine ? c.onAccent : c.accentText).rgba());
    L.text = documentOf(spans, fontOf(14.5, b.mine ? 600 : 400, m.failed()), inner, 1.35);
    const QSizeF ts = L.text->size();
    const double minW = m.editedAt() ? 130 : 76;
    // The box is at least wide enough for the time row. Text of 40 by 20 would need 68 across but
    // gets at least the 76 minimum, and its height is 20 + 8 + 20 = 48. The wider minimum for
    // edited messages leaves room for the extra word.
    cw = std::min(maxW, std::max({minW, ts.width() + 2 * kSidePad, timeRowWidth(b) + 24}));
    ch = ts.height() + 8 + kTimeRoom;
    L.textRect = QRectF(kSidePad, 8, ts.width(), ts.height());
    if (!m.failed()) {
      if (const auto url = firstUrlIn(m.text().value_or(QString()))) {
        // The card of the first link, 8 px under the text; the time corner stays at the bottom.
        auto preview = std::make_shared<LinkPreviewLayout>(LinkPreviewCard{*url, b.mine}.layout(inner));
        if (preview->kind != LinkPreviewLayout::Kind::none) {
          // Relative to the content box, like textRect, so painting and hit-testing have to add or
          // subtract the box's corner. The box grows by the same amount: a 60 px card turns a
          // height of 48 into 116, with the time's 20 px still free underneath.
          L.previewRect = QRectF(QPointF(kSidePad, L.textRect.bottom() + 8), preview->size);
          cw = std::min(maxW, std::max(cw, preview->size.width() + 2 * kSidePad));
          ch += 8 + preview->size.height();
        }
        // Kept even when there is no card to show. previewRect then stays empty and contains no
        // point, so hitBubble reports no preview hit.
        L.preview = std::move(preview);
      }
    }
  } else {
    // The type is set here: the branch above took messages without one, so the dereference holds,
    // and what remains is one of the six types named there.
    const QString& type = *m.mediaType();
    L.label = placeholderLabel(m);
    const bool noUrl = !hasMediaUrl(m);
    // The sending card stands in for media still uploading; a poll or sticker has nothing to upload.
    const bool uploads = type != media_type::kSticker && type != media_type::kPoll;
    const bool sending = uploads && noUrl && (m.pending() || m.sendFailed());
    // A voice note uses the box only while it is being sent; afterwards it skips it and reaches
    // its own branch. When the box comes back empty, the branches below choose by type.
    const auto box = sending || type != media_type::kVoice ? mediaContentBox(b, sending) : std::nullopt;
    if (box) {
      L.content = sending ? BubbleLayout::Content::sending
                  : type == media_type::kSticker ? BubbleLayout::Content::sticker
                                                 : BubbleLayout::Content::media;
      // With overlay set, the time is drawn white on a dark pill and paintBubble puts no fill
      // behind the content. A bare box has no bubble shape at all.
      L.overlayTime = box->overlay;
      L.framed = !box->bare;
      if (L.content == BubbleLayout::Content::sticker && m.sticker()) L.emojiKeys.append(*m.sticker());
      cw = std::min(maxW, box->size.width());
      ch = box->size.height();
    } else if (type == media_type::kPoll) {
      L.content = BubbleLayout::Content::poll;
      const auto poll = m.poll() ? PollData::tryParse(*m.poll()) : std::nullopt;
      cw = std::min(maxW, 320.0);
      if (poll) {
        L.pollOrigin = QPointF(kSidePad, 12);
        // The card gets the bubble's width less both side pads, 320 - 28 = 292 at full width. A
        // poll that is missing or does not parse leaves L.poll null, and painting and clicks test
        // for that before touching the card.
        L.poll = std::make_shared<const PollCardLayout>(layoutPollCard(pollCardOf(b, *poll), cw - 2 * kSidePad));
        ch = L.pollOrigin.y() + L.poll->size.height() + kTimeRoom;
      } else {
        L.label = l10n().bubblePollUnreadable();
        ch = QFontMetricsF(fontOf(14, 400, true)).height() + 20 + kTimeRoom;
      }
    } else if (type == media_type::kVoice) {
      L.content = BubbleLayout::Content::voice;
      L.voice = std::make_shared<const VoiceContent>(VoiceContent::of(m.media(), b.mine));
      const QSizeF frame = voiceFrameSize(*L.voice);
      cw = std::min(maxW, frame.width());
      ch = frame.height();
    } else {
      L.content = BubbleLayout::Content::media;  // documents in the padded frame
      cw = std::min(maxW, 240.0);
      ch = 48 + 22;
    }
  }
  L.contentRect = QRectF(x0, y, cw, ch);
  y += ch;
  if (m.sendFailed() && !m.deleted()) {
    const QFontMetricsF fm(fontOf(11.5, 700));
    L.failedRect = QRectF(x0, y + 2, fm.horizontalAdvance(l10n().bubbleFailedRetry()) + 2, fm.height());
    y += fm.height() + 2;
  }
  if (!m.deleted() && !m.reactions().isEmpty()) {
    // One chip for all, 3 px under the content; the own reaction is not set apart.
    const std::optional<ReactionPills> chip = ReactionPills::of(m.reactions(), maxW);
    // of() gives none just for an empty set, which the condition above rules out, so the chip can
    // be dereferenced.
    L.pills = chip->text;
    L.pillsRect = QRectF(QPointF(x0, y + 3), chip->size);
    y += L.pillsRect.height() + 3;
  }
  if (b.showAvatar && b.onAvatarTap) L.avatarRect = QRectF(0, 2, 32, 32);
  // The widest right edge decides the row's width; an absent part has its right edge at 0 and
  // changes nothing. For an own message with a name 80 wide and content 200 wide from x 0, w is
  // 200 and the name moves to 120..200. The avatar is left out of both steps and stays at the
  // left.
  double w = x0;
  for (const QRectF& r : {L.nameRect, L.pinnedRect, L.quoteRect, L.contentRect, L.failedRect, L.pillsRect}) {
    w = std::max(w, r.right());
  }
  L.size = QSizeF(w, y);
  // Own messages line up on the right edge of the column.
  if (b.mine) {
    for (QRectF* r : {&L.nameRect, &L.pinnedRect, &L.quoteRect, &L.contentRect, &L.failedRect, &L.pillsRect}) {
      if (!r->isNull()) r->moveRight(w);
    }
  }
  return L;
}

namespace {

// Anchored 8 px from the right and 6 px from the bottom of the content box. A pending message
// shows a turning arc and a failed one an icon, each in place of the time, so those cases return
// before anything is measured.
void paintTimeCorner(QPainter& p, const MessageBubble& b, const BubbleLayout& L, const AppColors& c, double spin) {
  const RerazuRoziviv& m = b.message;
  const QRectF& r = L.contentRect;
  const double right = r.right() - 8, bottom = r.bottom() - 6;
  if (m.pending()) {
    const QColor color = b.mine && !L.overlayTime ? withAlpha(c.onAccent, 0.75) : (L.overlayTime ? Qt::white : c.mutedText);
    p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt takes angles in sixteenths of a degree, counted counterclockwise, so the minus sign makes
    // the arc turn clockwise. spin is in turns: 0.25 starts it at -1440, a quarter turn. The arc
    // covers three quarters of the circle.
    p.drawArc(QRectF(right - 11, bottom - 11, 11, 11), int(-spin * 360 * 16), 270 * 16);
    return;
  }
  if (m.sendFailed()) {
    paintChatIcon(p, ChatIcon::errorOutline, QRectF(right - 14, bottom - 14, 14, 14), QColor::fromRgba(kFailedRed));
    return;
  }
  const QColor color = L.overlayTime ? QColor(Qt::white) : (b.mine ? withAlpha(c.onAccent, 0.75) : c.mutedText);
  const QFont timeFont = fontOf(10, b.status ? 700 : 500);
  const QFont editedFont = fontOf(10, 400, true);
  const double timeW = QFontMetricsF(timeFont).horizontalAdvance(L.timeText);
  const double editedW = m.editedAt() ? QFontMetricsF(editedFont).horizontalAdvance(l10n().bubbleEdited()) + 4 : 0;
  const double tickW = b.status ? 3 + 13 : 0;
  const double w = editedW + timeW + tickW;
  const double h = QFontMetricsF(timeFont).height();
  double x = right - w;
  const double top = bottom - h;
  if (L.overlayTime) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, int(255 * 0.45)));
    p.drawRoundedRect(QRectF(x - 6, top - 2, w + 12, h + 4), 8, 8);
  }
  p.setPen(color);
  if (m.editedAt()) {
    p.setFont(editedFont);
    p.drawText(QRectF(x, top, editedW, h), Qt::AlignVCenter | Qt::AlignLeft, l10n().bubbleEdited());
    x += editedW;
  }
  p.setFont(timeFont);
  // One spare px, so that rounding of the measured width does not cut off the last digit.
  p.drawText(QRectF(x, top, timeW + 1, h), Qt::AlignVCenter | Qt::AlignLeft, L.timeText);
  x += timeW;
  if (b.status) {
    const bool read = *b.status == DeliveryStatus::read;
    const QColor tick = read ? QColor::fromRgba(AppColors::kReadTick) : color;
    paintChatIcon(p, *b.status == DeliveryStatus::sent ? ChatIcon::tick : ChatIcon::doubleTick,
                  QRectF(x + 3, top + (h - 13) / 2, 13, 13), tick);
  }
}

void paintEmoji(QPainter& p, const QString& key, const QRectF& box) {
  // The pixmap is requested for the pixel ratio of the device being painted, so it stays sharp on
  // high-density screens. A null pixmap leaves the place blank for this paint.
  const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  const QPixmap pixmap = EmojiPixmapCache::instance().pixmap(key, box.width(), dpr);
  if (!pixmap.isNull()) p.drawPixmap(box.topLeft(), pixmap);
}

}  // namespace

// Takes a point in row coordinates and answers with a position in the text document. None means
// the point is more than 4 px off the text, or that the bubble is not a text bubble. Within that
// margin the fuzzy hit snaps to the nearest character, and a miss reported as -1 becomes 0.
std::optional<int> bubbleTextPosition(const BubbleLayout& L, QPointF point) {
  if (L.content != BubbleLayout::Content::text || !L.text) return std::nullopt;
  const QRectF onText = L.textRect.translated(L.contentRect.topLeft());
  if (!onText.adjusted(-4, -4, 4, 4).contains(point)) return std::nullopt;
  const int at = L.text->documentLayout()->hitTest(point - onText.topLeft(), Qt::FuzzyHit);
  return at >= 0 ? at : 0;
}

namespace {
// characterCount includes the closing paragraph mark: "abc" counts 4 and has cursor positions 0 to
// 3, and an empty document counts 1 and has just 0. Clamping keeps a position valid when it was
// taken from a longer text than the one now laid out.
int clampedPosition(const QTextDocument& doc, int position) { return std::clamp(position, 0, doc.characterCount() - 1); }
}  // namespace

TextRange bubbleWordAt(const BubbleLayout& L, int position) {
  if (!L.text) return {};
  QTextCursor cursor(L.text.get());
  cursor.setPosition(clampedPosition(*L.text, position));
  cursor.select(QTextCursor::WordUnderCursor);
  return {cursor.selectionStart(), cursor.selectionEnd()};
}

QString bubbleTextOf(const BubbleLayout& L, TextRange range) {
  if (!L.text || range.empty()) return {};
  return twemojiDocumentText(*L.text, clampedPosition(*L.text, range.anchor), clampedPosition(*L.text, range.cursor));
}

// Moves the painter to origin once, so the layout's rectangles can be used as they are. The
// bubble's fill goes down before its content, and the failed line and chip follow last. An early
// return must call restore() first, or the next row would inherit the shifted painter.
void paintBubble(QPainter& p, const MessageBubble& b, const BubbleLayout& L, QPointF origin, const AppColors& c,
                 double spin, std::optional<TextRange> selected) {
  const RerazuRoziviv& m = b.message;
  p.save();
  p.translate(origin);
  p.setRenderHint(QPainter::Antialiasing);
  if (m.mediaType() == media_type::kSystem && L.content != BubbleLayout::Content::system) {
    p.restore();  // a sentence-less system message draws nothing
    return;
  }
  if (L.content == BubbleLayout::Content::system) {
    p.setPen(Qt::NoPen);
    p.setBrush(c.surface);
    p.drawRoundedRect(L.contentRect, 12, 12);
    paintDocument(p, *L.text, L.textRect.topLeft(), c.mutedText);
    p.restore();
    return;
  }
  const QColor fill = b.mine ? c.accent : c.surface;
  const QColor ink = b.mine ? c.onAccent : c.text;
  const QColor muted = b.mine ? withAlpha(c.onAccent, 0.75) : c.mutedText;
  if (!L.avatarRect.isNull()) paintAvatar(p, L.avatarRect, b.avatarUrl, Icon::person);
  if (b.senderName) {
    p.setFont(fontOf(11.5, 700));
    p.setPen(c.accentText);
    p.drawText(L.nameRect, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(p.font()).elidedText(*b.senderName, Qt::ElideRight, L.nameRect.width()));
  }
  if (!L.pinnedRect.isNull()) {
    paintChatIcon(p, ChatIcon::pushPin, QRectF(L.pinnedRect.left(), L.pinnedRect.top() + 1, 12, 12), c.accentText);
    p.setFont(fontOf(10.5, 700));
    p.setPen(c.accentText);
    p.drawText(L.pinnedRect.adjusted(14, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, l10n().bubblePinned());
  }
  if (!L.quoteRect.isNull()) {
    const QRectF& q = L.quoteRect;
    p.setPen(Qt::NoPen);
    p.setBrush(c.background);
    p.drawRoundedRect(q, 8, 8);
    p.setBrush(c.accentText);
    p.drawRect(QRectF(q.left(), q.top() + 4, 3, q.height() - 8));
    const QFont nameFont = fontOf(12, 700);
    const double lh = QFontMetricsF(nameFont).height();
    const QString first = b.replyTarget ? b.replyName.value_or(QString()) : l10n().bubbleReply();
    p.setFont(nameFont);
    p.setPen(c.accentText);
    const QRectF line1(q.left() + 11, q.top() + 5, q.width() - 19, lh);
    p.drawText(line1, Qt::AlignLeft | Qt::AlignVCenter, QFontMetricsF(nameFont).elidedText(first, Qt::ElideRight, line1.width()));
    const QFont secondFont = fontOf(12, 400, !b.replyTarget);
    const QString second = b.replyTarget ? b.replyTarget->snippet() : l10n().bubbleEarlierMessage();
    p.setFont(secondFont);
    p.setPen(b.replyTarget ? c.text : c.mutedText);
    const QRectF line2(q.left() + 11, line1.bottom() + 2, q.width() - 19, lh);
    p.drawText(line2, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(secondFont).elidedText(second, Qt::ElideRight, line2.width()));
  }

  const QRectF& r = L.contentRect;
  const QPainterPath shape = bubbleShape(r, b.mine);
  using Content = BubbleLayout::Content;
  // Framed overlay content gets no fill; its branch below clips to this same shape instead.
  if (L.framed && !L.overlayTime && L.content != Content::album) {
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawPath(shape);
  }
  switch (L.content) {
    case Content::deleted: {
      const QColor iconColor = b.mine ? withAlpha(c.onAccent, 0.75) : c.mutedText;
      const QColor textColor = b.mine ? withAlpha(c.onAccent, 0.85) : c.mutedText;
      paintChatIcon(p, ChatIcon::block, QRectF(r.left() + 12, r.center().y() - 7.5, 15, 15), iconColor);
      p.setFont(fontOf(13.5, 400, true));
      p.setPen(textColor);
      p.drawText(r.adjusted(12 + 15 + 6, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter, L.label);
      break;
    }
    case Content::viewOnce: {
      const bool opened = m.viewed() || (b.mine && m.readAt());
      paintChatIcon(p, opened ? ChatIcon::fireOutline : ChatIcon::fire, QRectF(r.left() + 14, r.center().y() - 10, 20, 20), ink);
      p.setFont(fontOf(13.5, 600, opened));
      p.setPen(ink);
      p.drawText(r.adjusted(14 + 20 + 8, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter, L.label);
      break;
    }
    case Content::text: {
      // Links carry no colour of their own in the layout: they take the link role here.
      p.save();
      // The document draws itself from its own 0,0, so the painter is moved to the text's corner
      // for the call and put back after it.
      p.translate(r.topLeft() + L.textRect.topLeft());
      QAbstractTextDocumentLayout::PaintContext context;
      context.palette.setColor(QPalette::Text, ink);
      context.palette.setColor(QPalette::Link, b.mine ? c.onAccent : c.accentText);
      if (selected && !selected->empty()) {
        QTextCursor cursor(L.text.get());
        // Setting the anchor first and then moving with KeepAnchor spans the selection in either
        // direction, so a drag from right to left works too.
        cursor.setPosition(clampedPosition(*L.text, selected->anchor));
        cursor.setPosition(clampedPosition(*L.text, selected->cursor), QTextCursor::KeepAnchor);
        const QPalette theme = QGuiApplication::palette();
        QAbstractTextDocumentLayout::Selection selection;
        selection.cursor = cursor;
        selection.format.setBackground(theme.color(QPalette::Highlight));
        selection.format.setForeground(theme.color(QPalette::HighlightedText));
        context.selections.append(selection);
      }
      L.text->documentLayout()->draw(&p, context);
      p.restore();
      if (L.preview) LinkPreviewCard::paint(p, *L.preview, r.topLeft() + L.previewRect.topLeft(), c);
      paintTimeCorner(p, b, L, c, spin);
      break;
    }
    case Content::bigEmoji: {
      // Own emoji line up on the right, because the box may be wider than they are: one emoji
      // taking 76 px in a 90 px box starts 14 px in.
      double x = r.left() + (b.mine ? r.width() - L.emojiKeys.size() * (L.emojiSide + 4) : 0);
      for (const QString& key : L.emojiKeys) {
        paintEmoji(p, key, QRectF(x + 2, r.top(), L.emojiSide, L.emojiSide));
        x += L.emojiSide + 4;
      }
      paintTimeCorner(p, b, L, c, spin);
      break;
    }
    case Content::sticker:
    case Content::sending:
    case Content::media: {
      const bool voice = m.mediaType() && *m.mediaType() == media_type::kVoice && L.content == Content::media;
      p.save();
      // The clip is undone by the restore() before paintTimeCorner, so it rounds off the media and
      // does not touch the time.
      if (L.overlayTime && L.framed) p.setClipPath(shape);
      if (voice) {
        // The voice note's own view comes with the voice player.
        paintChatIcon(p, ChatIcon::mic, QRectF(r.left() + 12, r.top() + 12, 24, 24), ink);
        p.setFont(fontOf(13.5, 500));
        p.setPen(ink);
        p.drawText(QRectF(r.left() + 44, r.top() + 8, r.width() - 52, 32), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(p.font()).elidedText(L.label, Qt::ElideRight, r.width() - 52));
      } else {
        paintMediaContent(p, b, L.content == Content::sending, r, c, spin);
      }
      p.restore();
      paintTimeCorner(p, b, L, c, spin);
      break;
    }
    case Content::album:
      paintAlbumBubble(p, b, r, c, spin);
      break;
    case Content::poll: {
      // L.poll holds the card's measurements, while its data is read from the message again. Both
      // are needed; otherwise the unreadable label is drawn.
      const auto poll = L.poll && m.poll() ? PollData::tryParse(*m.poll()) : std::nullopt;
      if (poll) {
        paintPollCard(p, pollCardOf(b, *poll), *L.poll, r.topLeft() + L.pollOrigin, c);
      } else {
        p.setPen(ink);
        p.setFont(fontOf(14, 400, true));
        p.drawText(QRectF(r.left() + 14, r.top() + 10, r.width() - 28, r.height() - 10 - kTimeRoom),
                   Qt::AlignLeft | Qt::AlignVCenter, QFontMetricsF(p.font()).elidedText(L.label, Qt::ElideRight, r.width() - 28));
      }
      paintTimeCorner(p, b, L, c, spin);
      break;
    }
    case Content::voice:
      // contentTakesClick asks about the same player and the same row rectangle, which keeps the
      // drawn controls and their clickable areas in step.
      paintVoiceContent(p, *L.voice, bubbleVoicePlayer(), voiceRowIn(L), c, spin);
      paintTimeCorner(p, b, L, c, spin);
      break;
    case Content::none:
    case Content::system:
      break;
  }
  if (!L.failedRect.isNull()) {
    p.setFont(fontOf(11.5, 700));
    p.setPen(QColor::fromRgba(kFailedRed));
    p.drawText(L.failedRect, Qt::AlignLeft | Qt::AlignVCenter, l10n().bubbleFailedRetry());
  }
  if (L.pills) {
    ReactionPills{L.pills, L.pillsRect.size()}.paint(p, L.pillsRect.topLeft(), c);
  }
  p.restore();
}

// The first match wins, so the order settles overlaps: parts outside the content come first, then
// view-once as a whole, then the link card, then links in the text. link may be null and is
// written just for Hit::link. A system message gives no hit anywhere.
BubbleLayout::Hit hitBubble(const MessageBubble& b, const BubbleLayout& L, QPointF point, QString* link) {
  using Hit = BubbleLayout::Hit;
  if (L.content == BubbleLayout::Content::system) return Hit::none;
  if (!L.avatarRect.isNull() && L.avatarRect.contains(point)) return Hit::avatar;
  if (!L.quoteRect.isNull() && L.quoteRect.contains(point)) return Hit::quote;
  if (!L.failedRect.isNull() && L.failedRect.contains(point)) return Hit::failedLine;
  if (!L.pillsRect.isNull() && L.pillsRect.contains(point)) return Hit::pills;
  if (L.contentRect.contains(point)) {
    if (L.content == BubbleLayout::Content::viewOnce) return Hit::viewOnce;
    if (L.preview && L.previewRect.contains(point - L.contentRect.topLeft())) return Hit::preview;
    if (L.content == BubbleLayout::Content::text && L.text) {
      // Two steps back, from the row to the content box and on to the document. A point at (60,
      // 40), with content at (40, 10) and text at (14, 8), lands at (6, 22) in the document.
      const QPointF inDoc = point - L.contentRect.topLeft() - L.textRect.topLeft();
      const QString href = L.text->documentLayout()->anchorAt(inDoc);
      if (!href.isEmpty()) {
        if (link) *link = href;
        return Hit::link;
      }
    }
    return Hit::content;
  }
  return Hit::none;
}

// Tells whether the content itself would act on a click at this point, as opposed to the bubble
// around it. Text, big emoji, stickers, deleted and view-once content answer false.
bool contentTakesClick(const MessageBubble& b, const BubbleLayout& L, QPointF point) {
  using Content = BubbleLayout::Content;
  if (L.voice) {
    return hitVoice(*L.voice, bubbleVoicePlayer(), voiceRowIn(L), point) != VoiceHit::none;
  }
  if (L.poll) {
    if (!L.contentRect.contains(point)) return false;
    const PollHit hit = hitPollCard(*L.poll, point - L.contentRect.topLeft() - L.pollOrigin);
    // The votes line answers in any state. An option needs a vote handler and a message that is
    // neither pending nor failed.
    return hit == PollHit::votes || (hit == PollHit::option && b.onVote && !b.message.pending() && !b.message.sendFailed());
  }
  if (L.content == Content::album) return albumTileAt(b, L.contentRect, point) >= 0;
  if (L.content != Content::media && L.content != Content::sending) return false;
  return mediaContentClickable(b, L.content == Content::sending, L.contentRect, point);
}

// Returns true when the click was taken, and false leaves it to the caller. An album gets the
// click before the buttons are told apart, so it handles right clicks on its tiles itself. For the
// rest, a right click opens the menu over the content alone, not over a quote, chip or avatar.
bool clickBubble(const MessageBubble& b, const BubbleLayout& L, QPointF point, Qt::MouseButton button, QPoint windowPos) {
  using Hit = BubbleLayout::Hit;
  QString link;
  const Hit hit = hitBubble(b, L, point, &link);
  const bool onContent = hit == Hit::content || hit == Hit::link || hit == Hit::viewOnce || hit == Hit::preview;
  if (L.content == BubbleLayout::Content::album && hit == Hit::content) {
    return clickAlbumBubble(b, L.contentRect, point, button, windowPos);
  }
  if (button == Qt::RightButton) {
    if (onContent && b.onContextMenu) {
      b.onContextMenu(windowPos);
      return true;
    }
    return false;
  }
  if (button != Qt::LeftButton) return false;
  if (hit == Hit::content && L.poll && b.message.poll()) {
    QString option;
    const PollHit onPoll = hitPollCard(*L.poll, point - L.contentRect.topLeft() - L.pollOrigin, &option);
    const auto poll = PollData::tryParse(*b.message.poll());
    if (onPoll != PollHit::none && poll) {
      const PollCard card = pollCardOf(b, *poll);
      if (onPoll == PollHit::option) {
        // The result tells whether the card had a vote handler, so without one the click counts as
        // not taken.
        card._tap(option);
        return bool(card.onVote);
      }
      // The dialog opens over the window the click came from.
      QWidget* over = QApplication::activeWindow();
      // activeWindow() is null while no window of the application is active; the window holding
      // the focused widget is tried next, and over may still end up null. The dialog runs as a
      // detached coroutine, so this call returns without waiting for it to close.
      if (!over && QApplication::focusWidget()) over = QApplication::focusWidget()->window();
      detached(_showVotes(over, card));
      return true;
    }
  }
  switch (hit) {
    case Hit::quote:
      if (b.onReplyTap) b.onReplyTap();
      return bool(b.onReplyTap);
    case Hit::failedLine:
      if (b.onRetry) b.onRetry();
      return bool(b.onRetry);
    case Hit::pills:
      if (b.onReactionsTap) b.onReactionsTap();
      return bool(b.onReactionsTap);
    case Hit::avatar:
      if (b.onAvatarTap) b.onAvatarTap();
      return bool(b.onAvatarTap);
    case Hit::link: {
      // Only what parses as an http or https address is handed to the system.
      const QUrl url(link, QUrl::StrictMode);
      if (url.isValid() && (url.scheme() == u"http" || url.scheme() == u"https")) QDesktopServices::openUrl(url);
      // Counts as taken even if the address was not opened, so the click does not go on to
      // something else.
      return true;
    }
    case Hit::preview:
      LinkPreviewCard::click(*L.preview);
      return true;
    case Hit::viewOnce:
      // Opening is for the recipient and ends once the message was viewed. Other clicks fall
      // through to the content case, so an own view-once message that failed to send can still be
      // retried by clicking it.
      if (!b.mine && !b.message.viewed() && b.onOpenViewOnce) {
        b.onOpenViewOnce();
        return true;
      }
      [[fallthrough]];
    case Hit::content:
      // Controls in the content go before the retry: on a failed message, a click on a working
      // control uses that control, and a click elsewhere in the bubble sends again.
      if (clickVoice(L, point)) return true;
      if (contentTakesClick(b, L, point)) {
        clickMediaContent(b, L.content == BubbleLayout::Content::sending, L.contentRect, point);
        return true;
      }
      if (b.message.sendFailed() && b.onRetry) {
        b.onRetry();
        return true;
      }
      return false;
    case Hit::none:
      return false;
  }
  return false;
}

}  // namespace bw
