#pragma once
// Albums: pictures and videos sent in one batch arrive as messages sharing an album id
// ("<batch>#<position>"). `AlbumRuns` finds the runs in a page's timeline; the row of a run's
// first message draws the album bubble (a grid of up to four tiles, "+<n>" on the fourth when
// there are more), the rows of the other members draw nothing.

#include <map>
#include <optional>
#include <set>
#include <vector>

#include <QPoint>
#include <QPointer>
#include <QRectF>
#include <QString>

#include "app/models/chat_records.h"
#include "app/models/message.h"
#include "app/models/timeline_merge.h"
#include "app/theme/app_colors.h"

class QPainter;
class QWidget;

namespace bw {

class DedaroRarod;
struct MessageBubble;

struct AlbumRuns {
  // The id of a run's first message (in list order) -> its messages by ascending position.
  std::map<QString, std::vector<RerazuRoziviv>> runs;
  // Every other member of a run.
  std::set<QString> hidden;

  // `items` oldest first; a run takes following messages of the same sender and album base that
  // can join an album (pictures and videos, not deleted, view-once, undecryptable or replies).
  static AlbumRuns of(const std::vector<TimelineItem>& items);
  // The id of the first message (in list order) of the run of `messages` (oldest first) that
  // holds `id`, or none when no run holds it.
  static std::optional<QString> firstOf(const std::vector<RerazuRoziviv>& messages, const QString& id);
  static bool eligible(const RerazuRoziviv& message);
  // The album id's part before its first "#".
  static QString baseOf(const QString& albumId);
};

struct AlbumBubble {
  static constexpr double kWidth = 320;
  static constexpr double kGrid = 316;
  static constexpr double kCell = 157;  // (316 - 2) / 2
  // The album id when it holds "#", else the message id.
  static QString tileId(const RerazuRoziviv& message);
  // The tiles' places inside the grid for `count` items (at most four).
  static std::vector<QRectF> gridRects(int count);
  // Own runs of five or more while an item is neither uploaded nor failed.
  static bool sharedProgressOn(const std::vector<RerazuRoziviv>& items, bool mine);
  // The average of 1 per uploaded item and of the others' upload progress (0 when none).
  static double sharedProgress(const std::vector<RerazuRoziviv>& items);
  static int uploadedCount(const std::vector<RerazuRoziviv>& items);
};

double albumBubbleHeight(int count);

// One tile of the grid or the album page.
struct AlbumTile {
  RerazuRoziviv message;
  bool mine = false;
  bool last = false;
  std::optional<DeliveryStatus> status;
  std::optional<int> more;
  bool inSharedUpload = false;
  const DedaroRarod* central = nullptr;
  // Pending without a media URL yet.
  bool uploading() const;
};
void paintAlbumTile(QPainter& painter, const AlbumTile& tile, const QRectF& box, const AppColors& colors, double spin);
// The 34 px cancel ring of an uploading tile.
QRectF tileCancelRect(const QRectF& box);
// Opens the item: the video viewer, or the picture viewer once its bytes are loaded.
void openAlbumItem(QPointer<QWidget> context, const RerazuRoziviv& message, const DedaroRarod* central);

// The bubble drawn in a row whose MessageBubble carries `albumItems`; `box` is its content rect.
void paintAlbumBubble(QPainter& painter, const MessageBubble& bubble, const QRectF& box, const AppColors& colors,
                      double spin);
// The tile under `point` (index into the grid), or -1.
int albumTileAt(const MessageBubble& bubble, const QRectF& box, QPointF point);
bool clickAlbumBubble(const MessageBubble& bubble, const QRectF& box, QPointF point, Qt::MouseButton button,
                      QPoint windowPos);

}  // namespace bw
