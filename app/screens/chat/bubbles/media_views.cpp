/*
 * Loads, measures, decodes and caches pictures for the chat, and holds the replaceable functions
 * through which media is fetched, opened, saved and shown. A caller asks pictureLoad for a state
 * by URL, then `decoded` for an image of a given width; both return at once and start a detached
 * task when something is lacking. The task stores its result and emits `repaint`, upon which the
 * caller can ask again. All caches belong to the one instance, and a generation number keeps tasks
 * begun before a reset from writing into them.
 */
#include "app/screens/chat/bubbles/media_views.h"

#include <QBuffer>
#include <qcoro/qcorosignal.h>
#include <QDesktopServices>
#include <QFileDialog>
#include <QImageReader>
#include <QUrl>
#include <QWidget>

#include "app/screens/chat/bubbles/media_reveal.h"
#include "app/services/core/detached.h"
#include "app/services/media/media_store.h"
#include "app/utils/media_dimensions.h"
#include "app/utils/worker.h"
#include "app/widgets/dialog_answer.h"
#include "app/widgets/navigator.h"

namespace bw {
namespace {

// A picture header may claim any size; decoding allocates what it claims. 256 MiB holds a
// 48-megapixel photo in 32-bit colour; anything larger is refused before a pixel is read.
constexpr int kAllocationLimitMb = 256;
// 67108864 pixels, which at 4 bytes each come to exactly the 256 MiB above.
constexpr qint64 kMaxPixels = 64ll * 1024 * 1024;

}  // namespace

QString mediaUrlOf(const nlohmann::ordered_json& media) {
  return mediaText(media, "mediaUrl").value_or(QString());
}

// Gives nothing for media that is not an object, a missing key or a value that is not a string, so
// callers need no checks of their own.
std::optional<QString> mediaText(const nlohmann::ordered_json& media, const char* key) {
  if (!media.is_object()) return std::nullopt;
  auto it = media.find(key);
  if (it == media.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

// Returns a null image on any failure. `widthPx` limits the width as shown, after rotation; 0 or
// less means no scaling, and a smaller picture is not enlarged.
QImage decodePicture(const QByteArray& bytes, int widthPx) {
  QByteArray copy = bytes;
  QBuffer buffer(&copy);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  const QSize size = reader.size();
  // The size comes from the header, so an oversized picture is turned away before decoding. The
  // product is taken in 64 bits because two ints could overflow.
  if (!size.isValid() || size.isEmpty() || qint64(size.width()) * size.height() > kMaxPixels) return {};
  // The reader scales before the orientation is applied: scale the stored width.
  const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
  const QSize shown = turned ? size.transposed() : size;
  if (widthPx > 0 && shown.width() > widthPx) {
    const double f = double(widthPx) / shown.width();
    // A stored 4000 x 3000 picture turned by 90 degrees shows 3000 wide. For a limit of 440 it is
    // read as 587 x 440 and comes out 440 x 587 after the turn. The floor of 1 keeps very narrow
    // pictures from losing a side.
    reader.setScaledSize(QSize(std::max(1, int(std::lround(size.width() * f))), std::max(1, int(std::lround(size.height() * f)))));
  }
  QImage image = reader.read();
  if (image.isNull()) return {};
  return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
}

// Allocated once and not deleted, so it stays usable while other statics are destroyed at exit.
MediaViews& MediaViews::instance() {
  static MediaViews* views = new MediaViews;
  return *views;
}

MediaViews::MediaViews() {
  QImageReader::setAllocationLimit(kAllocationLimitMb);
  loader = [](Json media) { return MediaStore::bytes(std::move(media)); };
  fileLoader = [](Json media) { return MediaStore::file(std::move(media)); };
  openFile = [](const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
  pickSaveFile = [](QWidget* context, QString title, QString suggested) -> QCoro::Task<std::optional<QString>> {
    QPointer<QFileDialog> dialog = new QFileDialog(context ? context->window() : nullptr, title);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectFile(suggested);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    // Asked on behalf of `context`: the question closes with it.
    auto answer = dialogAnswer(context, dialog);
    const std::optional<int> result = co_await std::move(answer);
    std::optional<QString> chosen;
    // `dialog` is a QPointer because the dialog can be deleted during the wait.
    if (dialog && result == QDialog::Accepted && !dialog->selectedFiles().isEmpty()) chosen = dialog->selectedFiles().front();
    co_return chosen;
  };
  revealFile = [](const QString& path) { revealInFileManager(path); };
  showPage = [](QWidget* context, QWidget* page) {
    for (QWidget* w = context; w; w = w->parentWidget()) {
      if (auto* navigator = qobject_cast<Navigator*>(w)) {
        navigator->push(page);
        return;
      }
    }
    // With no Navigator among the parents, the page becomes a window of its own and has to delete
    // itself when closed.
    page->setAttribute(Qt::WA_DeleteOnClose);
    page->resize(720, 640);
    page->show();
  };
  connect(&MediaStore::progress(), &MediaProgress::changed, this, &MediaViews::repaint);
}

void MediaViews::reset() {
  // Tasks still running hold the old number and drop their results when they see it changed.
  ++_generation;
  _loads.clear();
  _shapes.clear();
  _decoded.clear();
  _ages.clear();
  _lastOfKey.clear();
  _decoding.clear();
  _broken.clear();
  _thumbs.clear();
  _opening.clear();
  _decodedBytes = 0;
}

// Frees the images but keeps load states and shapes. The generation stays the same, so decodes
// already running still deliver.
void MediaViews::dropDecoded() {
  _decoded.clear();
  _ages.clear();
  _lastOfKey.clear();
  _decodedBytes = 0;
}

std::optional<QByteArray> MediaViews::bytesAtHand(const Json& media) const {
  if (mediaUrlOf(media).isEmpty()) return std::nullopt;
  return MediaStore::peek(media);
}

// Returns the state for a URL and starts a load only from `none`. `failed` and `gone` are returned
// as they are, so repainting does not repeat a failed request; only `retry` does.
MediaViews::Load MediaViews::pictureLoad(const Json& media) {
  const QString url = mediaUrlOf(media);
  if (url.isEmpty()) return Load::none;
  PictureLoad& load = _loads[url];
  if (load.state == Load::ready && !bytesAtHand(media)) load.state = Load::none;  // the media cache let it go
  if (load.state == Load::none) {
    if (auto bytes = bytesAtHand(media)) {
      load.state = Load::ready;
      if (!_shapes.contains(url)) rememberShape(url, *bytes);
    } else {
      // Set before the task starts, because runLoad writes its outcome into the same entry.
      load.state = Load::loading;
      detached(runLoad(media, url));
    }
  }
  return load.state;
}

void MediaViews::retry(const Json& media) {
  const QString url = mediaUrlOf(media);
  if (url.isEmpty()) return;
  PictureLoad& load = _loads[url];
  if (load.state == Load::loading || load.state == Load::ready) return;
  // The failed box stays until the new request ends.
  detached(runLoad(media, url));
}

// The URL is passed separately because `media` is moved into the loader.
QCoro::Task<> MediaViews::runLoad(Json media, QString url) {
  const int generation = _generation;
  Load outcome = Load::ready;
  QByteArray bytes;
  try {
    auto loading = loader(std::move(media));
    bytes = co_await std::move(loading);
  } catch (const MediaGoneException&) {
    outcome = Load::gone;
  } catch (...) {
    outcome = Load::failed;
  }
  if (generation != _generation) co_return;
  // The shape is stored before the signals, so a listener that lays out anew on contentChanged
  // finds it.
  if (outcome == Load::ready) rememberShape(url, bytes);
  _loads[url].state = outcome;
  emit contentChanged(url);
  emit repaint();
}

// An empty outer value means the picture was never measured; an empty inner one means its bytes
// gave no size.
std::optional<std::optional<QSizeF>> MediaViews::shapeOf(const QString& url) const {
  auto it = _shapes.find(url);
  if (it == _shapes.end()) return std::nullopt;
  return *it;
}

std::optional<QSizeF> MediaViews::rememberShape(const QString& url, const QByteArray& bytes) {
  auto it = _shapes.find(url);
  if (it != _shapes.end()) return *it;
  const std::optional<QSizeF> size = imageSizeFromBytes(bytes);
  if (!url.isEmpty()) _shapes.insert(url, size);
  return size;
}

QImage MediaViews::lastDecoded(const QString& key) const {
  auto last = _lastOfKey.find(key);
  if (last == _lastOfKey.end()) return {};
  auto stand = _decoded.find(*last);
  return stand != _decoded.end() ? stand->image : QImage();
}

// Returns the image for exactly this width if cached. Otherwise it starts one decode and meanwhile
// returns the last image of the same key at another width, or a null image.
QImage MediaViews::decoded(const QString& key, const QByteArray& bytes, int widthPx) {
  const QString cacheKey = key + QLatin1Char('@') + QString::number(widthPx);
  auto it = _decoded.find(cacheKey);
  if (it != _decoded.end()) {
    // Moves the entry to the young end of the list. splice keeps the list iterator stored in the
    // cache entry valid.
    _ages.splice(_ages.end(), _ages, it->age);
    return it->image;
  }
  // `_decoding` stops repaints from starting the same decode again. `_broken` goes by key, not
  // width: once a picture fails to decode, no width is tried until reset.
  if (!_decoding.count(cacheKey) && !_broken.count(key)) {
    _decoding.insert(cacheKey);
    if (onDecodeStarted) onDecodeStarted(bytes, widthPx);
    detached(runDecode(cacheKey, key, bytes, widthPx));
  }
  auto last = _lastOfKey.find(key);
  if (last != _lastOfKey.end()) {
    auto stand = _decoded.find(*last);
    if (stand != _decoded.end()) return stand->image;
  }
  return {};
}

QCoro::Task<> MediaViews::runDecode(QString cacheKey, QString key, QByteArray bytes, int widthPx) {
  const int generation = _generation;
  auto decoding = runOnWorker([bytes = std::move(bytes), widthPx] { return decodePicture(bytes, widthPx); });
  QImage image = co_await std::move(decoding);
  if (generation != _generation) co_return;
  _decoding.erase(cacheKey);
  if (image.isNull()) {
    _broken.insert(key);
  } else {
    insertDecoded(cacheKey, key, std::move(image));
  }
  emit repaint();
}

// `_ages` runs from oldest to newest, and each cached image keeps the iterator to its place there,
// so list and cache must change together.
void MediaViews::insertDecoded(const QString& cacheKey, const QString& key, QImage image) {
  _decodedBytes += image.sizeInBytes();
  _ages.push_back(cacheKey);
  _decoded.insert(cacheKey, Decoded{std::move(image), std::prev(_ages.end())});
  _lastOfKey.insert(key, cacheKey);
  // The newest image is never dropped, even if it alone exceeds the budget. `_lastOfKey` may go on
  // naming a dropped entry, which is why its readers look the entry up again.
  while (_decodedBytes > decodedBudget && _ages.size() > 1) {
    const QString oldest = _ages.front();
    _ages.pop_front();
    auto it = _decoded.find(oldest);
    if (it == _decoded.end()) continue;
    _decodedBytes -= it->image.sizeInBytes();
    _decoded.erase(it);
  }
}

// Decodes on the calling thread, unlike `decoded`. Invalid base64 or a broken picture is cached as
// a null image, so it is not tried again at each paint.
QImage MediaViews::thumbnail(const QString& base64) {
  auto it = _thumbs.find(base64);
  if (it != _thumbs.end()) return *it;
  const auto decodedBytes = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  QImage image;
  // A thumbnail is the sender's picture: decoded no wider than twice the widest tile (so a huge
  // one costs no more than a real thumbnail), and the cache holds a bounded number of them.
  constexpr int kThumbWidth = 440;
  constexpr qsizetype kMaxThumbs = 400;
  if (decodedBytes) image = decodePicture(*decodedBytes, kThumbWidth);
  // A full cache is emptied as a whole; thumbnails still in use are decoded again when next asked
  // for.
  if (_thumbs.size() >= kMaxThumbs) _thumbs.clear();
  _thumbs.insert(base64, image);
  return image;
}

void MediaViews::setOpening(const QString& url, bool on) {
  if (on) _opening.insert(url); else _opening.erase(url);
  emit repaint();
}

}  // namespace bw
