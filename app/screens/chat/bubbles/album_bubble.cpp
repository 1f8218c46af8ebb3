/*
 * Groups album messages into runs, lays a run out as a grid, paints it and turns clicks into
 * actions. AlbumRuns::of works on the timeline and yields the sorted run for the row of its first
 * message and the ids of the rows to hide. Painting and hit testing both take their geometry from
 * gridRects, gridBox, sharedButton and tileCancelRect, so a change there moves picture and click
 * area together. An item's state comes from its media URL, pending and sendFailed, and an own run
 * of five or more replaces the per-tile upload rings with one shared ring. Loading state and bytes
 * come from the MediaViews singleton, and the tile painter also serves the album page.
 */
#include "app/screens/chat/bubbles/album_bubble.h"

#include <algorithm>
#include <cmath>

#include <QDateTime>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include "app/l10n/tr.h"
#include "app/screens/chat/bubbles/album_page.h"
#include "app/screens/chat/bubbles/bubble_media.h"
#include "app/screens/chat/bubbles/media_actions.h"
#include "app/screens/chat/bubbles/media_views.h"
#include "app/screens/chat/bubbles/message_bubble.h"
#include "app/widgets/pixel_font.h"
#include "app/services/core/detached.h"
#include "app/state/dedaro_rarod.h"
#include "app/utils/twemoji_text.h"
#include "app/widgets/chat_icons.h"
#include "app/widgets/twemoji_line.h"

namespace bw {
namespace {

// The padding on both sides plus the grid gives the bubble width: 2 + 316 + 2 = 320. The gap must
// match kCell, as 157 + 2 + 157 = 316.
constexpr double kPad = 2;
constexpr double kGap = 2;

QFont fontOf(double px, int weight = 400) { return pixelFont(px, weight); }

bool isVideo(const RerazuRoziviv& m) { return m.mediaType() && *m.mediaType() == media_type::kVideo; }
// A non-empty media URL is the one test for "uploaded"; progress, counter, cancelling and opening
// all rest on it.
bool uploaded(const RerazuRoziviv& m) { return m.media() && !mediaUrlOf(*m.media()).isEmpty(); }

QPainterPath albumShape(const QRectF& r, bool mine, double radius, double tail) { return bubbleShapeOf(r, mine, radius, tail); }

// The width is the fixed grid width whatever the box measures, while the height follows the box.
QRectF gridBox(const QRectF& box) { return QRectF(box.left() + kPad, box.top() + kPad, AlbumBubble::kGrid, box.height() - 2 * kPad); }
// A 50 px square whose centre lies 10 px above the middle of the box, leaving room for the counter
// below it.
QRectF sharedButton(const QRectF& box) { return QRectF(box.center().x() - 25, box.center().y() - 25 - 10, 50, 50); }

QString timeOf(const Instant& at) {
  return QDateTime::fromMSecsSinceEpoch(at.millisSinceEpoch()).toLocalTime().toString(QStringLiteral("HH:mm"));
}

// Paints one of three things: a cancel ring while uploading, an error chip after a failed send, or
// a chip with time and ticks.
void paintTileCorner(QPainter& p, const AlbumTile& t, const QRectF& box, double spin) {
  const RerazuRoziviv& m = t.message;
  if (t.uploading()) {
    // The shared ring over the grid stands for this upload, so the tile draws none of its own.
    if (t.inSharedUpload) return;
    const QRectF ring = tileCancelRect(box);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, int(255 * 0.38)));
    p.drawEllipse(ring);
    paintRing(p, ring.adjusted(1, 1, -1, -1), Qt::white, 3, m.uploadProgress(), spin);
    paintChatIcon(p, ChatIcon::close, QRectF(ring.center().x() - 8, ring.center().y() - 8, 16, 16), Qt::white);
    return;
  }
  // The time appears on the last tile alone, but a failed send is marked on whichever tile it hit.
  if (!t.last && !m.sendFailed()) return;
  const QFont f = fontOf(10, 600);
  const QFontMetricsF fm(f);
  const double h = fm.height();
  double w = 0;
  const QString time = timeOf(m.createdAt());
  // Ticks need a delivery status and a message that is no longer pending. They add 3 px of gap and
  // a 13 px icon to the chip's width.
  const bool ticks = t.status && !m.pending();
  if (m.sendFailed()) w = 13;
  else w = fm.horizontalAdvance(time) + (ticks ? 3 + 13 : 0);
  const QRectF chip(box.right() - 6 - w - 12, box.bottom() - 5 - h - 4, w + 12, h + 4);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, int(255 * 0.45)));
  p.drawRoundedRect(chip, 8, 8);
  if (m.sendFailed()) {
    paintChatIcon(p, ChatIcon::errorOutline, QRectF(chip.left() + 6, chip.center().y() - 6.5, 13, 13),
                  QColor::fromRgba(AppColors::kAlert));
    return;
  }
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRectF(chip.left() + 6, chip.top(), fm.horizontalAdvance(time) + 1, chip.height()), Qt::AlignVCenter, time);
  if (ticks) {
    const bool read = *t.status == DeliveryStatus::read;
    paintChatIcon(p, *t.status == DeliveryStatus::sent ? ChatIcon::tick : ChatIcon::doubleTick,
                  QRectF(chip.right() - 6 - 13, chip.center().y() - 6.5, 13, 13),
                  read ? QColor::fromRgba(AppColors::kReadTick) : QColor(Qt::white));
  }
}

void paintTilePills(QPainter& p, const AlbumTile& t, const QRectF& box, const AppColors& c) {
  const RerazuRoziviv& m = t.message;
  if (m.deleted() || m.reactions().isEmpty()) return;
  const QString row = reactionPillsText(m.reactions());
  const int emojiCount = int(twemojiSpans(row, TextStyle{}).size());
  const QFont f = fontOf(12.5);
  const double h = QFontMetricsF(f).height() + 6;
  const QList<InlineSpan> spans = twemojiSpans(row, TextStyle{.fontSize = 12.5});
  // Emoji are drawn as images about a line high, wider than the font's own glyphs may be.
  const double w = std::min(box.width() - 12, QFontMetricsF(f).horizontalAdvance(row) + 16 + 18.0 * emojiCount);
  const QRectF chip(box.left() + 6, box.bottom() - 5 - h, w, h);
  p.setPen(Qt::NoPen);
  p.setBrush(c.surface);
  p.drawRoundedRect(chip, 10, 10);
  paintTwemojiLine(p, chip.adjusted(6, 0, -4, 0), spans, f, c.text);
}

}  // namespace

// sendFailed is not tested here, so an item that could not be sent stays in its run, where a click
// on its tile retries it.
bool AlbumRuns::eligible(const RerazuRoziviv& m) {
  if (!m.albumId() || !m.mediaType()) return false;
  if (*m.mediaType() != media_type::kImage && *m.mediaType() != media_type::kVideo) return false;
  return !m.deleted() && !m.viewOnce() && !m.failed() && !m.replyToId();
}

// "ab#3" gives "ab"; an id without "#" is its own base.
QString AlbumRuns::baseOf(const QString& albumId) {
  const qsizetype hash = albumId.indexOf(QLatin1Char('#'));
  return hash < 0 ? albumId : albumId.left(hash);
}

// One pass over the timeline: an eligible message opens a run, which grows until an item is not
// eligible or has another sender or base. With positions 1 and 0 in list order, the run is keyed
// by the id of the message at 1, the other id is hidden, and the stored order is 0, 1. A run of
// one is left out, so that message stays an ordinary bubble. The messages are copied, but the
// pointers in `items` must be valid during the call.
AlbumRuns AlbumRuns::of(const std::vector<TimelineItem>& items) {
  AlbumRuns out;
  const auto messageAt = [&](std::size_t i) -> const RerazuRoziviv* {
    const auto* m = std::get_if<const RerazuRoziviv*>(&items[i]);
    return m && eligible(**m) ? *m : nullptr;
  };
  std::size_t i = 0;
  while (i < items.size()) {
    const RerazuRoziviv* first = messageAt(i);
    if (!first) {
      ++i;
      continue;
    }
    const QString base = baseOf(*first->albumId());
    std::size_t end = i + 1;
    while (end < items.size()) {
      const RerazuRoziviv* next = messageAt(end);
      if (!next || next->senderId() != first->senderId() || baseOf(*next->albumId()) != base) break;
      ++end;
    }
    if (end - i >= 2) {
      std::vector<RerazuRoziviv> run;
      for (std::size_t k = i; k < end; ++k) run.push_back(**std::get_if<const RerazuRoziviv*>(&items[k]));
      // This has to come before the sort, since run[k - i] matches the timeline order only until
      // then.
      for (std::size_t k = i + 1; k < end; ++k) out.hidden.insert(run[k - i].id());
      // The stable sort keeps list order between messages with equal positions.
      std::stable_sort(run.begin(), run.end(), [](const auto& a, const auto& b) { return a.albumPos() < b.albumPos(); });
      // The key comes from the timeline's first message, not from run.front(), which may be a
      // different one after sorting.
      out.runs.emplace(first->id(), std::move(run));
    }
    // The item that ended the run is looked at again, as it may open the next one.
    i = end;
  }
  return out;
}

// Builds the runs anew from pointers into `messages` and searches them, so the cost grows with the
// whole list. A message that stands alone gives none.
std::optional<QString> AlbumRuns::firstOf(const std::vector<RerazuRoziviv>& messages, const QString& id) {
  std::vector<TimelineItem> items;
  items.reserve(messages.size());
  for (const RerazuRoziviv& m : messages) items.emplace_back(&m);
  for (const auto& [first, run] : of(items).runs) {
    if (std::any_of(run.begin(), run.end(), [&](const RerazuRoziviv& m) { return m.id() == id; })) return first;
  }
  return std::nullopt;
}

// Without "#" the album id does not tell the items of a batch apart, so the message id is used
// instead.
QString AlbumBubble::tileId(const RerazuRoziviv& m) {
  const auto album = m.albumId();
  return album && album->contains(QLatin1Char('#')) ? *album : m.id();
}

// Two items give cells 0.62 * 316 = 195.92 px high; three give a wide tile of 158 px over two
// square cells that start at 160; four or more give a 2 by 2 grid. A count of 0 still yields one
// rect, so code that indexes items by these rects needs at least one item.
std::vector<QRectF> AlbumBubble::gridRects(int n) {
  const double c = kCell, W = kGrid;
  if (n <= 1) return {QRectF(0, 0, W, W)};
  if (n == 2) return {QRectF(0, 0, c, 0.62 * W), QRectF(c + kGap, 0, c, 0.62 * W)};
  if (n == 3) return {QRectF(0, 0, W, 0.5 * W), QRectF(0, 0.5 * W + kGap, c, c), QRectF(c + kGap, 0.5 * W + kGap, c, c)};
  return {QRectF(0, 0, c, c), QRectF(c + kGap, 0, c, c), QRectF(0, c + kGap, c, c), QRectF(c + kGap, c + kGap, c, c)};
}

// Taken from the lowest tile edge plus padding: 199.92 for two items, 317 + 4 = 321 for three, 320
// for one or for four and more.
double albumBubbleHeight(int n) {
  double bottom = 0;
  for (const QRectF& r : AlbumBubble::gridRects(n)) bottom = std::max(bottom, r.bottom());
  return bottom + 2 * kPad;
}

// Failed items count as settled, so the shared ring goes away once nothing is left in progress and
// the failed tiles become clickable beneath it.
bool AlbumBubble::sharedProgressOn(const std::vector<RerazuRoziviv>& items, bool mine) {
  if (!mine || items.size() < 5) return false;
  return std::any_of(items.begin(), items.end(), [](const RerazuRoziviv& m) { return !uploaded(m) && !m.sendFailed(); });
}

double AlbumBubble::sharedProgress(const std::vector<RerazuRoziviv>& items) {
  if (items.empty()) return 0;
  double sum = 0;
  // Missing progress counts as 0 and values are clamped to 0..1. Five items with two uploaded, one
  // at half and two not started give 2.5 / 5 = 0.5.
  for (const RerazuRoziviv& m : items) sum += uploaded(m) ? 1.0 : std::clamp(m.uploadProgress().value_or(0.0), 0.0, 1.0);
  return sum / double(items.size());
}

int AlbumBubble::uploadedCount(const std::vector<RerazuRoziviv>& items) {
  return int(std::count_if(items.begin(), items.end(), uploaded));
}

bool AlbumTile::uploading() const { return message.pending() && !uploaded(message); }

QRectF tileCancelRect(const QRectF& box) { return QRectF(box.center().x() - 17, box.center().y() - 17, 34, 34); }

// Paints from the bottom up: picture or placeholder, upload veil, "+n" veil, then reactions and
// corner, which stay bright because they come after the veils. The painter state is saved and
// restored around it.
void paintAlbumTile(QPainter& p, const AlbumTile& t, const QRectF& box, const AppColors& c, double spin) {
  const RerazuRoziviv& m = t.message;
  MediaViews& views = MediaViews::instance();
  const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  // Twice the longer side in device pixels: a 157 px cell at a pixel ratio of 2 asks for 628.
  const int decodeWidth = int(std::ceil(std::max(box.width(), box.height()) * dpr * 2));
  const QColor waitingBox = t.mine ? c.accent : c.surface;
  const QColor fg = t.mine ? c.onAccent : c.mutedText;
  p.save();
  p.setClipRect(box);
  if (isVideo(m)) {
    p.fillRect(box, QColor(0, 0, 0, int(255 * 0.87)));
    if (auto thumb = m.media() ? mediaText(*m.media(), "thumbnail") : std::nullopt) {
      const QImage image = views.thumbnail(*thumb);
      if (!image.isNull()) paintCover(p, image, box);
    }
    paintChatIcon(p, ChatIcon::playCircle, QRectF(box.center().x() - 20, box.center().y() - 20, 40, 40), Qt::white);
  } else if (auto local = t.central ? t.central->pendingBytesFor(m.id()) : std::nullopt) {
    // Bytes still held for this message are tried before the media record, so an own picture can
    // show while it has no URL yet.
    const QImage image = views.decoded(m.id() + QStringLiteral(":tile"), *local, decodeWidth);
    p.fillRect(box, waitingBox);
    if (!image.isNull()) paintCover(p, image, box);
  } else if (uploaded(m)) {
    p.fillRect(box, waitingBox);
    switch (views.pictureLoad(*m.media())) {
      case MediaViews::Load::ready: {
        // Even in the ready state the bytes are fetched as an optional; without them the plain box
        // stays.
        if (auto bytes = views.bytesAtHand(*m.media())) {
          const QImage image = views.decoded(m.id() + QStringLiteral(":tile"), *bytes, decodeWidth);
          if (!image.isNull()) paintCover(p, image, box);
        }
        break;
      }
      case MediaViews::Load::none:
      case MediaViews::Load::loading:
        paintRing(p, QRectF(box.center().x() - 10, box.center().y() - 10, 20, 20), fg, 2, std::nullopt, spin);
        break;
      case MediaViews::Load::failed:
      case MediaViews::Load::gone:
        paintChatIcon(p, ChatIcon::brokenImage, QRectF(box.center().x() - 14, box.center().y() - 14, 28, 28), fg);
        break;
    }
  } else {
    p.fillRect(box, c.surface);
  }
  if (t.uploading()) p.fillRect(box, QColor(0, 0, 0, int(255 * 0.26)));
  // The count waits until the fourth tile has finished uploading, so it does not cover that tile's
  // progress.
  if (t.more && !t.uploading()) {
    p.fillRect(box, QColor(0, 0, 0, int(255 * 0.5)));
    p.setFont(fontOf(28, 700));
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter, QStringLiteral("+") + QString::number(*t.more));
  }
  paintTilePills(p, t, box, c);
  paintTileCorner(p, t, box, spin);
  p.restore();
}

// Does nothing for an item without a URL. A picture whose load failed is requested again before
// the viewer opens, and the viewer gets whatever bytes are at hand, possibly none.
void openAlbumItem(QPointer<QWidget> context, const RerazuRoziviv& m, const DedaroRarod* central) {
  if (!uploaded(m)) return;
  if (isVideo(m)) {
    openVideo(context, *m.media());
    return;
  }
  MediaViews& views = MediaViews::instance();
  if (views.pictureLoad(*m.media()) == MediaViews::Load::failed) views.retry(*m.media());
  detached(openPicture(context, *m.media(), views.bytesAtHand(*m.media()), central));
}

void paintAlbumBubble(QPainter& p, const MessageBubble& b, const QRectF& box, const AppColors& c, double spin) {
  const std::vector<RerazuRoziviv>& items = b.albumItems;
  const int n = int(items.size());
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(b.mine ? c.accent : c.surface);
  p.drawPath(albumShape(box, b.mine, 14, 3));
  const QRectF grid = gridBox(box);
  p.setClipPath(albumShape(grid, b.mine, 11, 2));
  const bool shared = AlbumBubble::sharedProgressOn(items, b.mine);
  const std::vector<QRectF> rects = AlbumBubble::gridRects(n);
  for (int i = 0; i < int(rects.size()); ++i) {
    AlbumTile tile{items[i], b.mine, i == int(rects.size()) - 1, b.status};
    // The fourth tile shows its own picture too, so the number counts the items beyond the four
    // tiles: seven items give "+3".
    if (n >= 5 && i == 3) tile.more = n - 4;
    tile.inSharedUpload = shared;
    tile.central = b.central;
    paintAlbumTile(p, tile, rects[i].translated(grid.topLeft()), c, spin);
  }
  if (shared) {
    // The veil, ring and counter are painted after the tiles so that they lie over them.
    p.fillRect(grid, QColor(0, 0, 0, int(255 * 0.35)));
    const QRectF button = sharedButton(box);
    paintRing(p, button.adjusted(2, 2, -2, -2), Qt::white, 3.5, AlbumBubble::sharedProgress(items), spin,
              QColor(255, 255, 255, int(255 * 0.24)));
    paintChatIcon(p, ChatIcon::close, QRectF(button.center().x() - 11, button.center().y() - 11, 22, 22), Qt::white);
    const QString counter = QString::number(AlbumBubble::uploadedCount(items)) + QStringLiteral(" / ") + QString::number(n);
    const QFont f = fontOf(12, 700);
    const QRectF label(button.left() - 40, button.bottom() + 6, button.width() + 80, QFontMetricsF(f).height());
    p.setFont(f);
    p.setPen(QColor(0, 0, 0, 160));
    // The dark copy, 1 px lower, goes first as a shadow that keeps the white counter readable on
    // light pictures.
    p.drawText(label.translated(0, 1), Qt::AlignHCenter | Qt::AlignTop, counter);
    p.setPen(Qt::white);
    p.drawText(label, Qt::AlignHCenter | Qt::AlignTop, counter);
  }
  p.restore();
}

// The shared button reports tile 0, so that spot still belongs to the album. Gaps between tiles
// and the padding give -1, and the highest index is 3 however many items there are.
int albumTileAt(const MessageBubble& b, const QRectF& box, QPointF point) {
  const QRectF grid = gridBox(box);
  if (AlbumBubble::sharedProgressOn(b.albumItems, b.mine) && sharedButton(box).contains(point)) return 0;
  const std::vector<QRectF> rects = AlbumBubble::gridRects(int(b.albumItems.size()));
  for (int i = 0; i < int(rects.size()); ++i) {
    if (rects[i].translated(grid.topLeft()).contains(point)) return i;
  }
  return -1;
}

// Returns whether the click was used up. The order of the checks decides between overlapping
// targets: shared cancel button, context menu, retry of a failed item, the tile's cancel ring, the
// page behind "+n", and last the viewer.
bool clickAlbumBubble(const MessageBubble& b, const QRectF& box, QPointF point, Qt::MouseButton button, QPoint windowPos) {
  const std::vector<RerazuRoziviv>& items = b.albumItems;
  if (button == Qt::LeftButton && AlbumBubble::sharedProgressOn(items, b.mine) && sharedButton(box).contains(point)) {
    // Uploaded and failed items stay; the others are withdrawn.
    if (b.onItemCancelUpload) {
      for (const RerazuRoziviv& item : items) {
        if (!uploaded(item) && !item.sendFailed()) b.onItemCancelUpload(item);
      }
    }
    return true;
  }
  const int i = albumTileAt(b, box, point);
  if (i < 0) return false;
  // The grid index is also the item index, because the tiles show the first items of the sorted
  // run.
  const RerazuRoziviv& m = b.albumItems[i];
  if (button == Qt::RightButton) {
    if (!b.onItemContextMenu) return false;
    b.onItemContextMenu(m, windowPos);
    return true;
  }
  if (button != Qt::LeftButton) return false;
  // Tested before the "+n" case, so a failed fourth item is retried instead of opening the page.
  if (m.sendFailed()) {
    if (b.onItemRetry) b.onItemRetry(m);
    return true;
  }
  // A temporary tile, built just to ask uploading() by the same rule as the painter.
  const AlbumTile tile{m, b.mine};
  const QRectF tileBox = AlbumBubble::gridRects(int(items.size()))[i].translated(gridBox(box).topLeft());
  if (tile.uploading() && !AlbumBubble::sharedProgressOn(items, b.mine) && tileCancelRect(tileBox).contains(point)) {
    if (b.onItemCancelUpload) b.onItemCancelUpload(m);
    return true;
  }
  if (items.size() >= 5 && i == 3) {
    MediaViews::instance().showPage(b.context, new AlbumGalleryScreen(items, b.central));
    return true;
  }
  // The click counts as used even when the item is not uploaded yet and nothing opens.
  openAlbumItem(b.context, m, b.central);
  return true;
}

}  // namespace bw
