#pragma once
// The media content of a bubble, painted by the list: `ImageContent` (a picture), `VideoContent`
// (a video's tile), `DocumentContent` (a file row that opens the file), `StickerContent`, the
// `DownloadRing` and `MediaGoneNotice` they share, and the sending card of media whose upload
// has not given it a media URL yet. Each view is a set of fields, a size and a paint; the live
// part (loads, decoded pictures, documents being opened) is MediaViews'.

#include <optional>

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <nlohmann/json.hpp>

#include "app/theme/app_colors.h"

class QPainter;

namespace bw {

struct MessageBubble;

using MediaMap = std::optional<nlohmann::ordered_json>;

// Picture view states, the first that holds: gone from the host, failed, bytes at hand, waiting.
struct ImageContent {
  MediaMap media;
  bool mine = false;
  QString key;  // names the decoded pictures (the message id)
  enum class State { noMedia, gone, failed, ready, waiting };
  State state() const;  // starts the load on first use
  QSizeF size() const;
};

struct VideoContent {
  MediaMap media;
  QSizeF size() const;
};

struct DocumentContent {
  MediaMap media;
  bool mine = false;
  static constexpr double kWidth = 250;
  QString name() const;
  QString secondLine() const;
  QSizeF size() const;
};

struct StickerContent {
  std::optional<QString> sticker;
  static constexpr double kBox = 132;
};

struct DownloadRing {
  std::optional<QString> mediaUrl;
  QColor color;
  double size = 40;
  // floor(p x 100) and "%" while a download of the URL runs, else none (the ring spins).
  std::optional<QString> label() const;
};

struct MediaGoneNotice {
  QColor color;
  bool mine = false;
  QString text() const;
};

// The sending card's two forms.
struct SendingCard {
  enum class Form { preview, fileRow };
  Form form = Form::fileRow;
  QSizeF previewSize;
  bool cancellable = false;
  QString name;        // file row
  QString statusLine;  // file row: size, "Sending…" or "Uploading <n>%"
  std::optional<QString> percent;  // preview: the number and "%" under the ring
  static constexpr double kRowWidth = 250;
  QSizeF size() const;
};
SendingCard sendingCardOf(const MessageBubble& bubble);
// Where the card's cancel control stands inside the content box `box`.
QRectF sendingCancelRect(const MessageBubble& bubble, const QRectF& box);
// Rounded half away from zero.
int uploadPercent(double fraction);

// Where a bubble's media content lands: the size of its content box and how it is framed.
struct MediaContentBox {
  QSizeF size;
  bool overlay = false;  // clipped to the bubble's shape with the time over it
  bool bare = false;     // no bubble at all (stickers)
};
// For IMAGE, VIDEO, DOCUMENT, STICKER and the sending card; none for other kinds.
std::optional<MediaContentBox> mediaContentBox(const MessageBubble& bubble, bool sending);

// Paints the content inside `box` (the bubble's content rectangle); `shape` clips overlays.
void paintMediaContent(QPainter& painter, const MessageBubble& bubble, bool sending, const QRectF& box,
                       const AppColors& colors, double spinPhase);
// A primary click at `point` inside `box`: true when the content took it.
bool clickMediaContent(const MessageBubble& bubble, bool sending, const QRectF& box, QPointF point);
// Whether the pointer shows the click cursor there.
bool mediaContentClickable(const MessageBubble& bubble, bool sending, const QRectF& box, QPointF point);

// Paint helpers shared with the album tiles.
void paintCover(QPainter& painter, const QImage& image, const QRectF& box);
void paintRing(QPainter& painter, const QRectF& box, const QColor& color, double stroke, std::optional<double> value,
               double spinPhase, std::optional<QColor> track = std::nullopt);
void paintDownloadRing(QPainter& painter, const DownloadRing& ring, QPointF center, double spinPhase);
// A document's file row (its icon or download ring, name and second line) inside `row`.
void paintDocumentContent(QPainter& painter, const DocumentContent& content, const QRectF& row, const AppColors& colors,
                          double spinPhase);

// True when the bubble draws the media of `mediaUrl` (its own or an album item's).
bool bubbleDrawsMedia(const MessageBubble& bubble, const QString& mediaUrl);

}  // namespace bw
