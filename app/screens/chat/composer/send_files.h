#pragma once
// The one road of every file the user sends from a chat: picked, pasted or dropped files are
// checked (missing ones skipped, over 1 GiB refused with a notice, at most 100 photos and videos),
// confirmed in a dialog that lists them, and handed as one batch to the central state, which
// shows them at once and makes two or more photos and videos one album.
//
// FileDropZone lies over a chat page: while files are dragged over it, a "Drop to send" overlay
// covers the page; a drop hands the dropped paths to the page.

#include <functional>
#include <optional>

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "app/state/dedaro_rarod.h"

class QDialog;

namespace bw {

// One file of a media batch, as sendMediaBatch takes it.
using MediaBatchItem = BatchItem;

inline constexpr qint64 kMaxSendBytes = qint64(1) << 30;  // 1 GiB, itself accepted
inline constexpr int kMaxPhotosAndVideos = 100;
// Pictures up to this size are read whole and sent as pictures; larger ones go from the file as
// documents, so a batch never holds more than this per picture in memory.
inline constexpr qint64 kMaxPictureBytesInMemory = qint64(64) << 20;

// A file that exists and is small enough.
struct AcceptedFile {
  QString file;
  QString mime;
  qint64 size = 0;
};

// The file's name: the last segment of its path.
QString _nameOf(const QString& file);
// The MIME type: video and picture extensions first, then the platform's lookup by name, then by
// name and the first 32 bytes; "application/octet-stream" when nothing answers.
QString _mimeOf(const QString& file);
// "IMAGE", "VIDEO" or "DOCUMENT".
QString _kindOf(const QString& mime);

// Exactly one of groupId and otherUserId is given. The page's one-shot choices (the reply target,
// the view-once switch) are taken by the caller before. Nothing is reported back; nothing is
// shown or sent when `context` goes before the dialog is answered; a confirmed batch belongs to
// the state and is sent even when `context` goes while its items are prepared.
QCoro::Task<> sendFilesFlow(QPointer<QWidget> context, DedaroRarod* state, QStringList files,
                            std::optional<QString> replyToId, QString recipientName, bool viewOnce,
                            std::optional<QString> groupId, std::optional<QString> otherUserId);

// The confirmation dialog the flow awaits (tests find it through this name).
inline constexpr const char* kSendFilesDialogName = "sendFilesDialog";

class FileDropZone : public QWidget {
  Q_OBJECT
 public:
  // Lies over `page` (as its child, always its size) and takes the page's drops.
  FileDropZone(QWidget* page, std::function<void(QStringList)> onFiles);
  // Disabled: no overlay and no drops taken.
  void setDropsEnabled(bool enabled);
  bool dropsEnabled() const { return _enabled; }
  bool dragging() const { return _dragging; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void _setDragging(bool dragging);

  QPointer<QWidget> _page;
  std::function<void(QStringList)> _onFiles;
  bool _enabled = true;
  bool _dragging = false;
};

}  // namespace bw
