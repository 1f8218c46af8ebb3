/*
 * Takes a list of local paths through to one media batch for a chat, and turns a page into a drop
 * target that yields such a list. Sizes, types and the picture and video limit are checked before
 * the user is asked; contents are read only after the dialog is accepted. The type found for a
 * file decides its kind, and the kind decides the row icon, whether it counts towards the limit
 * and what is loaded for it. The flow suspends at notices, the dialog and file work, so it checks
 * again afterwards that the objects it needs still exist.
 */
#include "app/screens/chat/composer/send_files.h"

#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QUrl>
#include <QVBoxLayout>

#include "app/l10n/tr.h"
#include "app/screens/chat/composer/composer_icons.h"
#include "app/services/media/video_thumbnail.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/dialog_answer.h"
#include "app/widgets/navigator.h"
#include "app/utils/errors.h"
#include "app/utils/worker.h"
#include "app/widgets/chat_icons.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/notice_dialog.h"

namespace bw {

namespace {

// The comparison is case-sensitive, so the caller passes a path already in lower case.
bool endsWithAny(const QString& path, std::initializer_list<const char*> suffixes) {
  for (const char* s : suffixes) {
    if (path.endsWith(QLatin1String(s))) return true;
  }
  return false;
}

// The size of a dialog row: bytes, then KB, MB and GB with one decimal.
QString sizeText(qint64 bytes) {
  if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
  const char* units[] = {"KB", "MB", "GB"};
  double value = double(bytes) / 1024;
  int unit = 0;
  // The first division has already been done, so unit 0 means KB, and the loop stops at GB, the
  // last name in the table. 1536 bytes give 1.5 KB; 5242880 bytes give 5120 KB, then 5.0 MB.
  while (value >= 1024 && unit < 2) {
    value /= 1024;
    ++unit;
  }
  return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

// Numbered above Qt::UserRole to stay clear of Qt's own roles. Both hold strings: the kind from
// _kindOf and the size already formatted, so painting a row computes neither.
enum Role { kindRole = Qt::UserRole + 1, sizeRole };

// One dense row per file: the kind's icon, the name cut with an ellipsis, the size below it.
class FileRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The row height of 42 is used again where confirmationDialog works out the height of the list;
  // change both together.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {380, 42}; }
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const AppColors& c = appColors();
    const QRectF r = option.rect;
    const QString kind = index.data(kindRole).toString();
    const ChatIcon icon = kind == QStringLiteral("IMAGE")   ? ChatIcon::image
                          : kind == QStringLiteral("VIDEO") ? ChatIcon::videocam
                                                            : ChatIcon::document;
    // The view paints its rows with one painter, so the font, pen and render hint set here are put
    // back at the end.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    paintChatIcon(*p, icon, QRectF(r.left() + 6, r.center().y() - 11, 22, 22), c.accentText);
    QFont name = option.font;
    name.setPixelSize(14);
    const QRectF text(r.left() + 40, r.top() + 3, r.width() - 46, 19);
    p->setFont(name);
    p->setPen(c.text);
    p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(name).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, int(text.width())));
    QFont small = option.font;
    small.setPixelSize(12);
    p->setFont(small);
    p->setPen(c.mutedText);
    p->drawText(QRectF(text.left(), r.top() + 22, text.width(), 17), Qt::AlignLeft | Qt::AlignVCenter,
                index.data(sizeRole).toString());
    p->restore();
  }
};

// A QLabel guesses the format by default and would render a recipient name containing tags as rich
// text; plain format shows it literally.
QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

void setInk(QLabel* label, const QColor& color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

// Only builds the dialog; the caller shows it and waits for the result. The object names matter,
// as sendFilesFlow finds the send button by its name.
QDialog* confirmationDialog(const std::vector<AcceptedFile>& accepted, const QString& recipient, bool viewOnce) {
  const AppColors& c = appColors();
  auto* dialog = new QDialog();
  dialog->setObjectName(QString::fromLatin1(kSendFilesDialogName));
  const QString title = accepted.size() == 1 ? l10n().sendFilesOne() : l10n().sendFilesMany(QString::number(accepted.size()));
  dialog->setWindowTitle(title);
  dialog->setFixedWidth(420);
  auto* column = new QVBoxLayout(dialog);
  column->setContentsMargins(24, 20, 24, 16);
  column->setSpacing(0);
  auto* heading = plainLabel(title, dialog);
  heading->setObjectName(QStringLiteral("sendFilesTitle"));
  heading->setProperty("role", QStringLiteral("dialogTitle"));
  column->addWidget(heading);
  column->addSpacing(12);
  auto* to = plainLabel(l10n().sendFilesTo(recipient), dialog);
  to->setObjectName(QStringLiteral("sendFilesTo"));
  setInk(to, c.mutedText);
  column->addWidget(to);
  if (viewOnce) {
    column->addSpacing(6);
    auto* line = new QWidget(dialog);
    line->setObjectName(QStringLiteral("sendFilesViewOnce"));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* flame = chatIconView(ChatIcon::fire, 16, [] { return appColors().accentText; }, line);
    auto* text = plainLabel(l10n().sendFilesViewOnce(), line);
    text->setWordWrap(true);
    QFont f = text->font();
    f.setPixelSize(13);
    text->setFont(f);
    setInk(text, c.accentText);
    row->addWidget(flame, 0, Qt::AlignTop);
    row->addWidget(text, 1);
    column->addWidget(line);
  }
  column->addSpacing(12);
  auto* list = new QListWidget(dialog);
  list->setObjectName(QStringLiteral("sendFilesList"));
  list->setItemDelegate(new FileRowDelegate(list));
  list->setFrameShape(QFrame::NoFrame);
  list->setSelectionMode(QAbstractItemView::NoSelection);
  list->setFocusPolicy(Qt::NoFocus);
  list->setUniformItemSizes(true);
  for (const AcceptedFile& f : accepted) {
    auto* item = new QListWidgetItem(_nameOf(f.file), list);
    item->setData(kindRole, _kindOf(f.mime));
    item->setData(sizeRole, sizeText(f.size));
  }
  // Grows with the rows up to 280 pixels and scrolls beyond that: three files give 3 * 42 + 4 =
  // 130, while seven would need 298 and get 280.
  list->setFixedHeight(std::min(280, int(accepted.size()) * 42 + 4));
  column->addWidget(list);
  column->addSpacing(16);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* cancel = new QPushButton(l10n().dialogCancel(), dialog);
  cancel->setObjectName(QStringLiteral("sendFilesCancel"));
  cancel->setProperty("role", QStringLiteral("text"));
  // Buttons in a QDialog are auto-default, so a focused Cancel would take over the Enter key. With
  // this off, Enter stays with the send button.
  cancel->setAutoDefault(false);
  auto* send = new QPushButton(l10n().sendFilesSend(), dialog);
  send->setObjectName(QStringLiteral("sendFilesSend"));
  send->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(send);
  column->addLayout(buttons);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(send, &QPushButton::clicked, dialog, &QDialog::accept);
  return dialog;
}

// Blocks until the file is read, so sendFilesFlow calls it on a worker. A file that cannot be
// opened throws instead of yielding empty bytes.
QByteArray readWhole(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw StateError(QStringLiteral("Cannot read %1").arg(_nameOf(path)));
  return file.readAll();
}

}  // namespace

QString _nameOf(const QString& file) {
  // A path ending in a slash has no file name; the whole path is returned then, so the result is
  // empty only for empty input.
  const QString name = QFileInfo(file).fileName();
  return name.isEmpty() ? file : name;
}

// Goes from cheap to costly: known video suffixes, known picture suffixes, then the MIME database
// with the first bytes of the file. The first two steps never open the file, so for those suffixes
// the name alone decides.
QString _mimeOf(const QString& file) {
  const QString path = file.toLower();
  if (endsWithAny(path, {".mp4", ".mov", ".mkv", ".webm", ".avi", ".3gp", ".3g2", ".flv", ".f4v", ".mpg", ".mpeg", ".ts",
                         ".mts", ".m2ts", ".ogv"})) {
    if (path.endsWith(QLatin1String(".mov"))) return QStringLiteral("video/quicktime");
    if (path.endsWith(QLatin1String(".mkv"))) return QStringLiteral("video/x-matroska");
    if (path.endsWith(QLatin1String(".webm"))) return QStringLiteral("video/webm");
    // The remaining suffixes of the list share this type, which _kindOf knows as a video: clip.AVI
    // is lowered to clip.avi and becomes video/mp4.
    return QStringLiteral("video/mp4");
  }
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  if (dot >= 0) {
    static const std::vector<std::pair<QString, QString>> pictures = {
        {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".jpe", "image/jpeg"}, {".jfif", "image/jpeg"},
        {".pjpeg", "image/jpeg"}, {".pjp", "image/jpeg"}, {".png", "image/png"}, {".gif", "image/gif"},
        {".webp", "image/webp"}, {".bmp", "image/bmp"}, {".dib", "image/bmp"}};
    // The extension keeps its dot, as the table's keys do. If the last dot is in a folder name,
    // the rest of the path comes along and matches no key.
    const QString extension = path.mid(dot);
    for (const auto& [ext, mime] : pictures) {
      if (extension == ext) return mime;
    }
  }
  QByteArray head;
  QFile f(file);
  if (f.open(QIODevice::ReadOnly)) head = f.read(32);
  const QMimeDatabase db;
  const QMimeType byName = db.mimeTypeForFile(file, QMimeDatabase::MatchExtension);
  // The database answers with a default type when it knows nothing better; that counts as no
  // answer, so the next lookup gets its turn.
  const QString nameOnly = byName.isValid() && !byName.isDefault() ? byName.name() : QString();
  // A video type found by name wins over the contents. It may still be one that _kindOf does not
  // list, and the file is then sent as a document.
  if (nameOnly.startsWith(QLatin1String("video/"))) return nameOnly;
  const QMimeType both = db.mimeTypeForFileNameAndData(file, head);
  if (both.isValid() && !both.isDefault()) return both.name();
  if (!nameOnly.isEmpty()) return nameOnly;
  return QStringLiteral("application/octet-stream");
}

// Exact matches only, so another image type such as image/tiff becomes a document. These strings
// are compared in the row delegate and throughout sendFilesFlow, so they must change together.
QString _kindOf(const QString& mime) {
  static const QStringList images = {"image/jpeg", "image/png", "image/gif", "image/webp", "image/bmp"};
  static const QStringList videos = {"video/mp4", "video/quicktime", "video/x-matroska", "video/webm"};
  if (images.contains(mime)) return QStringLiteral("IMAGE");
  if (videos.contains(mime)) return QStringLiteral("VIDEO");
  return QStringLiteral("DOCUMENT");
}

// The arguments are taken by value because the coroutine outlives the call: its frame keeps the
// copies across each suspension, where references could dangle.
QCoro::Task<> sendFilesFlow(QPointer<QWidget> context, DedaroRarod* state, QStringList files,
                            std::optional<QString> replyToId, QString recipientName, bool viewOnce,
                            std::optional<QString> groupId, std::optional<QString> otherUserId) {
  std::vector<AcceptedFile> accepted;
  QStringList refused;
  for (const QString& file : files) {
    const QFileInfo info(file);
    // Missing paths and folders are dropped without a notice; only files over the size limit are
    // reported.
    if (!info.exists() || !info.isFile()) continue;
    const qint64 size = info.size();
    if (size > kMaxSendBytes) {
      refused << _nameOf(file);
      continue;
    }
    accepted.push_back({file, _mimeOf(file), size});
  }
  // The notice is awaited before the confirmation opens, so the two do not overlap. The files
  // within the limit carry on afterwards.
  if (!refused.isEmpty() && context) {
    auto notice = showWarningNotice(context, l10n().sendFilesTooLarge(), l10n().sendFilesAtMost1Gb(),
                                    refused.join(QStringLiteral(", ")));
    co_await std::move(notice);
  }
  // The page may have been closed while the notice was up, so the context is tested again here.
  if (accepted.empty() || !context) co_return;
  const auto visual = std::count_if(accepted.begin(), accepted.end(),
                                    [](const AcceptedFile& f) { return _kindOf(f.mime) != QStringLiteral("DOCUMENT"); });
  // Documents do not count, and exactly the limit passes. One too many stops the whole batch; it
  // is not trimmed to fit.
  if (visual > kMaxPhotosAndVideos) {
    auto notice = showWarningNotice(context, l10n().sendFilesTooMany(), l10n().sendFilesUpTo100(),
                                    l10n().sendFilesYouPicked(QString::number(visual)));
    co_await std::move(notice);
    co_return;
  }
  QDialog* dialog = confirmationDialog(accepted, recipientName, viewOnce);
  openDialogOver(context, dialog);
  if (auto* send = dialog->findChild<QPushButton*>(QStringLiteral("sendFilesSend"))) send->setFocus();
  // Guarded by the state from here: a confirmed batch goes out even when the page closes, so the
  // question is awaited for as long as it is open.
  QPointer<DedaroRarod> central(state);
  auto answering = dialogAnswer(nullptr, dialog);
  const std::optional<int> answer = co_await std::move(answering);
  // Cancelling, or a dialog that ends without an answer, stops here before any file contents have
  // been read.
  if (answer != QDialog::Accepted || !central) co_return;

  std::vector<MediaBatchItem> items;
  // Items are prepared one after another, which keeps the order shown in the dialog. Picture bytes
  // stay in memory until the whole batch is handed over.
  for (const AcceptedFile& f : accepted) {
    MediaBatchItem item;
    item.file = f.file;
    item.mediaType = _kindOf(f.mime);
    // A picture too large to hold in memory goes from its file, as a document does.
    if (item.mediaType == QStringLiteral("IMAGE") && f.size > kMaxPictureBytesInMemory) {
      // Must come before the branches below, which test the media type: the picture then gets a
      // file name and no bytes. Its MIME type stays that of a picture.
      item.mediaType = QStringLiteral("DOCUMENT");
    }
    item.mimeType = f.mime;
    if (item.mediaType == QStringLiteral("VIDEO")) {
      auto thumbnailing = videoThumbnail(f.file);
      const VideoThumbnail thumb = co_await std::move(thumbnailing);
      if (thumb.durationMs) item.durationMs = int(*thumb.durationMs);
      item.thumbnail = thumb.thumbnail;
    } else if (item.mediaType == QStringLiteral("IMAGE")) {
      // The lambda holds its own copy of the path, so the worker does not depend on the loop
      // variable.
      auto reading = runOnWorker([path = f.file] { return readWhole(path); });
      item.bytes = co_await std::move(reading);
    } else {
      item.fileName = _nameOf(f.file);
    }
    items.push_back(std::move(item));
  }
  // The state may have gone during the awaits above. The loop does not touch it, so one test just
  // before the call is enough.
  if (!central) co_return;
  auto sending = central->sendMediaBatch(groupId, std::move(items), otherUserId, replyToId, viewOnce);
  co_await std::move(sending);
}

// The overlay is a child of the page, so Qt deletes it with the page. It stays hidden until a drag
// enters.
FileDropZone::FileDropZone(QWidget* page, std::function<void(QStringList)> onFiles)
    : QWidget(page), _page(page), _onFiles(std::move(onFiles)) {
  setObjectName(QStringLiteral("fileDropZone"));
  // The overlay lets the pointer through; the page itself takes the drag and drop events.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  page->setAcceptDrops(true);
  page->installEventFilter(this);
  setGeometry(page->rect());
  hide();
  repaintOnThemeChange(this);
}

void FileDropZone::setDropsEnabled(bool enabled) {
  _enabled = enabled;
  if (_page) _page->setAcceptDrops(enabled);
  // Takes the overlay down if drops are switched off in the middle of a drag.
  if (!enabled) _setDragging(false);
}

void FileDropZone::_setDragging(bool dragging) {
  _dragging = dragging;
  if (dragging) {
    if (_page) setGeometry(_page->rect());
    // Puts the overlay above sibling widgets that were added or raised since the last drag.
    raise();
    show();
  } else {
    hide();
  }
}

bool FileDropZone::eventFilter(QObject* watched, QEvent* event) {
  // Returning true keeps an event from the page, false lets it through. Resizes are passed on
  // because the page has to handle them as well.
  if (watched != _page) return false;
  switch (event->type()) {
    case QEvent::Resize:
      setGeometry(_page->rect());
      return false;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // Qt derives the drag-enter and drag-move events from QDropEvent, so one cast serves both.
      auto* drag = static_cast<QDropEvent*>(event);
      if (!_enabled) {
        drag->ignore();
        return true;
      }
      drag->acceptProposedAction();
      // Moves arrive repeatedly during a drag; they are accepted too, but only the entry raises
      // the overlay.
      if (event->type() == QEvent::DragEnter) _setDragging(true);
      return true;
    }
    case QEvent::DragLeave:
      _setDragging(false);
      return true;
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      // Qt sends no DragLeave after a drop, so the overlay has to be hidden here as well.
      _setDragging(false);
      if (!_enabled) return true;
      drop->acceptProposedAction();
      QStringList files;
      for (const QUrl& url : drop->mimeData()->urls()) {
        // A drop can carry web addresses, for example a link from a browser. Those are left out,
        // and if nothing remains the callback is not called.
        if (url.isLocalFile()) files << url.toLocalFile();
      }
      if (!files.isEmpty() && _onFiles) _onFiles(files);
      return true;
    }
    default:
      return false;
  }
}

void FileDropZone::paintEvent(QPaintEvent*) {
  const AppColors& c = appColors();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor fill = c.background;
  // Slightly transparent, so the page still shows faintly through the overlay.
  fill.setAlphaF(0.85);
  const QRectF box = QRectF(rect()).adjusted(12, 12, -12, -12);
  p.setPen(QPen(c.accent, 2));
  p.setBrush(fill);
  p.drawRoundedRect(box, 18, 18);
  const QPointF centre = box.center();
  // The icon spans from 44 above the centre to 4 below it; the text starts at 14 below, which
  // leaves a gap of 10.
  paintComposerIcon(p, ComposerIcon::upload, QRectF(centre.x() - 24, centre.y() - 44, 48, 48), c.accentText);
  QFont f = font();
  f.setPixelSize(18);
  f.setWeight(QFont::ExtraBold);
  p.setFont(f);
  p.setPen(c.text);
  p.drawText(QRectF(box.left(), centre.y() + 14, box.width(), 28), Qt::AlignHCenter | Qt::AlignTop, l10n().sendFilesDrop());
}

}  // namespace bw
