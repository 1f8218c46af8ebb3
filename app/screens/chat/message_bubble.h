#pragma once
// MessageBubble: one message row of a chat's list, laid out once per width and painted by the
// list itself (no widget per row). The layout keeps every part's place for painting and for the
// one hit test that serves the menu, retry, the reply quote, links and the view-once tile.

#include <functional>
#include <memory>
#include <optional>

#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTextDocument>

#include "app/models/chat_records.h"
#include "app/models/message.h"
#include "app/theme/app_colors.h"
#include "app/utils/inline_spans.h"

class QFont;
class QPainter;

namespace bw {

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
};

// The tick state the pages hand an own message of a one-to-one chat: none for others' messages
// and for own ones that are pending, failed to send or deleted; else read, delivered or sent.
std::optional<DeliveryStatus> directStatusFor(const RerazuRoziviv& message, bool mine);

// The widest a bubble's content may be in a window this wide.
double bubbleMaxWidth(double windowWidth, bool showAvatar);

struct PollCardLayout;

// The parts of a bubble, in bubble coordinates (x from the row's own edge, y from its top).
struct BubbleLayout {
  enum class Content { none, system, deleted, viewOnce, text, bigEmoji, media, sticker, poll, sending };
  enum class Hit { none, content, quote, failedLine, viewOnce, link, pills, avatar };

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
};

BubbleLayout layoutBubble(const MessageBubble& bubble, double windowWidth);

// Paints the bubble with its top-left at `origin`. `spinPhase` turns the pending spinner (0..1).
void paintBubble(QPainter& painter, const MessageBubble& bubble, const BubbleLayout& layout, QPointF origin,
                 const AppColors& colors, double spinPhase = 0);

// What lies under a point in bubble coordinates; `link` receives a link's address.
BubbleLayout::Hit hitBubble(const MessageBubble& bubble, const BubbleLayout& layout, QPointF point,
                            QString* link = nullptr);

// Runs what a click of `button` at `point` (bubble coordinates) means; true when it was taken.
bool clickBubble(const MessageBubble& bubble, const BubbleLayout& layout, QPointF point, Qt::MouseButton button,
                 QPoint windowPos);

// A document of spans laid out at most `maxWidth` wide, then as narrow as its longest line.
std::shared_ptr<QTextDocument> bubbleDocument(const QList<InlineSpan>& spans, const QFont& base, double maxWidth,
                                              double lineHeight = 0);

// The app's font at a pixel size (rounded), weight and slant: the bubble's and its contents'.
QFont bubbleFont(double px, int weight = 400, bool italic = false);

// True where a click on the content does something of its own (a poll option, "View votes").
bool bubbleContentClickable(const MessageBubble& bubble, const BubbleLayout& layout, QPointF point);

// The links of a text: matches of "https?://[^\s]+" (lower-case scheme, up to white space).
QList<std::pair<int, int>> linkRanges(const QString& text);

}  // namespace bw
