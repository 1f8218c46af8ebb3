#pragma once
// MessageBubble: one message row of a chat's list, laid out once per width and painted by the
// list itself (no widget per row). The layout keeps every part's place for painting and for the
// one hit test that serves the menu, retry, the reply quote, links and the view-once tile.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QFont>
#include <QPainterPath>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QTextDocument>
#include <QWidget>

#include "app/models/chat_records.h"
#include "app/models/message.h"
#include "app/theme/app_colors.h"
#include "app/utils/inline_spans.h"
#include "app/widgets/link_preview_card.h"

class QFont;
class QPainter;

namespace bw {

class DedaroRarod;
struct VoiceContent;

// The fields a page hands the bubble; the callbacks are the page's actions.
struct MessageBubble {
  RerazuRoziviv message;
  bool mine = false;
  std::optional<DeliveryStatus> status;
  std::optional<QString> senderName;
  bool showAvatar = false;
  std::optional<QString> avatarUrl;
  std::function<void()> onAvatarTap;
  std::function<void()> onRetry;
  std::function<QString(const QString&)> nameFor;
  std::optional<QByteArray> pendingBytes;
  std::function<void()> onOpenViewOnce;
  std::function<void(QPoint windowPos)> onContextMenu;
  std::optional<RerazuRoziviv> replyTarget;
  std::optional<QString> replyName;
  std::function<void()> onReplyTap;
  std::function<void()> onReactionsTap;
  std::function<void()> onCancelUpload;
  std::function<void(QStringList)> onVote;
  std::optional<QString> myId;
  // The page, over which media opens its viewers, dialogs and notices; the central state for
  // the chat's gallery and the bytes of pictures being sent.
  QPointer<QWidget> context;
  const DedaroRarod* central = nullptr;
  // Two or more: the row draws this album run (in album order) instead of `message` alone, and
  // the tiles' actions take the item they were used on.
  std::vector<RerazuRoziviv> albumItems;
  std::function<void(const RerazuRoziviv&, QPoint windowPos)> onItemContextMenu;
  std::function<void(const RerazuRoziviv&)> onItemRetry;
  std::function<void(const RerazuRoziviv&)> onItemCancelUpload;
};

// The tick state the pages hand an own message of a one-to-one chat: none for others' messages
// and for own ones that are pending, failed to send or deleted; else read, delivered or sent.
std::optional<DeliveryStatus> directStatusFor(const RerazuRoziviv& message, bool mine);

// The widest a bubble's content may be in a window this wide.
double bubbleMaxWidth(double windowWidth, bool showAvatar);

struct PollCardLayout;

// The parts of a bubble, in bubble coordinates (x from the row's own edge, y from its top).
struct BubbleLayout {
  enum class Content { none, system, deleted, viewOnce, text, bigEmoji, media, sticker, poll, sending, album,
                       voice };
  enum class Hit { none, content, quote, failedLine, viewOnce, link, pills, avatar, preview };

  Content content = Content::none;
  QSizeF size;        // the whole column with the avatar slot
  QRectF nameRect, pinnedRect, quoteRect, contentRect, failedRect, pillsRect, avatarRect;
  QRectF textRect;    // where the text document stands inside the content
  bool framed = true; // drawn in a bubble shape
  bool overlayTime = false;
  std::shared_ptr<QTextDocument> text;   // text, deleted notice, view-once label, system line
  std::shared_ptr<QTextDocument> pills;  // the reaction chip's row
  QList<QString> emojiKeys;              // big emoji or the sticker
  double emojiSide = 0;
  QString timeText;                       // "HH:mm"
  QString label;                          // placeholder label of media and poll content; the system sentence
  std::shared_ptr<const PollCardLayout> poll;  // a readable poll, in the content at pollOrigin
  QPointF pollOrigin;
  // The link preview under a text, in the content's coordinates; none when the text has no link.
  std::shared_ptr<const LinkPreviewLayout> preview;
  QRectF previewRect;
  std::shared_ptr<const VoiceContent> voice;  // the voice note's player row
};

BubbleLayout layoutBubble(const MessageBubble& bubble, double windowWidth);

// A stretch of a bubble's text as two cursor positions of its document, in either order.
struct TextRange {
  int anchor = 0;
  int cursor = 0;
  bool empty() const { return anchor == cursor; }
};

// Paints the bubble with its top-left at `origin`. `spinPhase` turns the pending spinner (0..1);
// `selected` is drawn in the theme's selection colours over the bubble's text.
void paintBubble(QPainter& painter, const MessageBubble& bubble, const BubbleLayout& layout, QPointF origin,
                 const AppColors& colors, double spinPhase = 0, std::optional<TextRange> selected = std::nullopt);

// The cursor position of the bubble's text nearest to a point (bubble coordinates); none when the
// bubble shows no text that can be selected or the point is off it.
std::optional<int> bubbleTextPosition(const BubbleLayout& layout, QPointF point);
// The word around a cursor position of the bubble's text.
TextRange bubbleWordAt(const BubbleLayout& layout, int position);
// The text of a stretch as a copy gives it: emoji images as their emoji, line breaks as "\n".
QString bubbleTextOf(const BubbleLayout& layout, TextRange range);

// What lies under a point in bubble coordinates; `link` receives a link's address.
BubbleLayout::Hit hitBubble(const MessageBubble& bubble, const BubbleLayout& layout, QPointF point,
                            QString* link = nullptr);

// A bubble's outline: every corner `radius` but the bottom one on the sender's side, `tail`.
QPainterPath bubbleShapeOf(const QRectF& rect, bool mine, double radius, double tail);

// Runs what a click of `button` at `point` (bubble coordinates) means; true when it was taken.
bool clickBubble(const MessageBubble& bubble, const BubbleLayout& layout, QPointF point, Qt::MouseButton button,
                 QPoint windowPos);

// A document of spans laid out at most `maxWidth` wide, then as narrow as its longest line.
std::shared_ptr<QTextDocument> bubbleDocument(const QList<InlineSpan>& spans, const QFont& base, double maxWidth,
                                              double lineHeight = 0);

// The reaction pills' entries: each emoji once, in the order of first use, with how many chose it.
QList<std::pair<QString, int>> reactionPillEntries(const Reactions& reactions);
// The chip's row: the emoji alone when one user chose it, else the emoji, a space and the count.
QString reactionPillsText(const Reactions& reactions);

// The five quick reactions of the message menu and the picture viewer, in their order: thumbs up,
// the heart with its emoji variation selector, tears of joy, open mouth, crying.
const QStringList& quickReactions();

// The reaction chip under a message: its row in one rounded chip, drawn by bubbles and by the
// picture viewer alike.
struct ReactionPills {
  std::shared_ptr<QTextDocument> text;
  QSizeF size;  // the whole chip
  // None when there are no reactions.
  static std::optional<ReactionPills> of(const Reactions& reactions, double maxWidth);
  void paint(QPainter& painter, QPointF topLeft, const AppColors& colors) const;
};
// Whether a view inside the content (a picture, a file row, a cancel control, an album tile,
// a poll option, "View votes") takes a primary click at `point`.
bool contentTakesClick(const MessageBubble& bubble, const BubbleLayout& layout, QPointF point);

// The links of a text: matches of "https?://[^\s]+" (lower-case scheme, up to white space).
QList<std::pair<int, int>> linkRanges(const QString& text);

}  // namespace bw
