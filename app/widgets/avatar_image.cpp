/*
 * Gets avatar pictures from memory, then a folder of files, then the network, and prepares a
 * picked file as a JPEG for upload. image() answers from memory at once and otherwise starts
 * load() in the background. load() records running and failed addresses around _load(), which does
 * the reading and fetching. A picture that arrives is put in memory and announced with `loaded`,
 * so a view can ask again and get it. The object may go while a load waits, so load() writes its
 * state only behind a guard.
 */
#include "app/widgets/avatar_image.h"

#include <cmath>
#include <limits>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include "app/services/api/http_transport.h"
#include "app/services/core/detached.h"
#include "app/utils/atomic_file.h"
#include "app/services/prefs/bounded_image.h"
#include "app/utils/errors.h"
#include "app/utils/worker.h"
#include "app/widgets/dialog_answer.h"
#include "app/utils/paths.h"

namespace bw {

QString avatarCacheName(const QString& url) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const QChar c : url) {
    // XOR before multiplying, wrapping at 64 bits. Changing a constant or this order renames every
    // file and orphans the cache already on disk.
    h ^= c.unicode();
    h *= 0x100000001b3ULL;
  }
  const auto v = static_cast<std::int64_t>(h);
  QString text;
  if (v < 0) {
    // The magnitude of a negative value; for the smallest one it is 2^63 itself.
    const std::uint64_t magnitude = ~h + 1;
    // The empty URL leaves the start value, whose top bit is set, and so gives
    // "-340d631b7bdddcdb", 17 characters.
    text = QStringLiteral("-") + QString::number(magnitude, 16);
  } else {
    text = QString::number(static_cast<std::uint64_t>(v), 16);
  }
  // The minus sign counts towards the 16 and the zeros go in front of it: "-1f" becomes thirteen
  // zeros and then "-1f".
  return text.size() < 16 ? text.rightJustified(16, QLatin1Char('0')) : text;
}

bool avatarUrlAllowed(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid() || parsed.host().isEmpty() || !parsed.userInfo().isEmpty()) return false;
  const QString scheme = parsed.scheme();
  return scheme == u"http" || scheme == u"https";
}

namespace {

QImage decode(const QByteArray& bytes, QString* error = nullptr) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // Turns the picture upright by the orientation stored in it, which many camera photos rely on.
  reader.setAutoTransform(true);
  QImage image = reader.read();
  if (image.isNull() && error) *error = reader.errorString();
  return image;
}

}  // namespace

QByteArray processAvatar(const QByteArray& bytes) {
  QBuffer probe;
  probe.setData(bytes);
  probe.open(QIODevice::ReadOnly);
  QImageReader reader(&probe);
  // The buffer has no file name, so the format comes from the content, not from an extension.
  if (reader.format().isEmpty()) throw FormatError(QStringLiteral("Not an image"));
  // Decoded just large enough for a 512 px square: a big photo is read at the reduced size and
  // so stays inside Qt's image allocation limit.
  const QSize stated = reader.size();
  int maxSide = std::numeric_limits<int>::max();
  if (stated.isValid() && std::min(stated.width(), stated.height()) > 512) {
    const int longer = std::max(stated.width(), stated.height());
    const int shorter = std::min(stated.width(), stated.height());
    // Rounded up so that the shorter side does not fall under 512: 4000 x 3000 gives ceil(682.67)
    // = 683, with a shorter side of about 512. An unknown or small size leaves the limit at the
    // largest int.
    maxSide = int(std::ceil(512.0 * longer / shorter));
  }
  QImage image = decodeBounded(bytes, maxSide);
  if (image.isNull()) {
    QString error;
    // Decoded a second time only to get the reader's error text.
    decode(bytes, &error);
    throw FormatError(error.isEmpty() ? QStringLiteral("Not an image") : error);
  }
  const int side = std::min(image.width(), image.height());
  // The middle square: 683 x 512 is cut from x = 85, y = 0 with side 512.
  QImage square = image.copy((image.width() - side) / 2, (image.height() - side) / 2, side, side);
  // A smaller picture keeps its size; it is never enlarged.
  if (side > 512) square = square.scaled(512, 512, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  // JPEG has no alpha channel, so the picture is made opaque first.
  square.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPEG", 88);
  return out;
}

QCoro::Task<std::optional<QByteArray>> pickAvatarJpeg(QWidget* parent) {
  // Not deleted on close: it is read after its answer and deleted then.
  auto* dialog = new QFileDialog(parent);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setNameFilter(QStringLiteral("Images (*.bmp,*.gif,*.jpeg,*.jpg,*.png,*.webp) (*.bmp *.gif *.jpeg *.jpg *.png *.webp)"));
  dialog->setWindowModality(Qt::WindowModal);
  QPointer<QFileDialog> guard(dialog);
  dialog->open();
  auto answer = dialogAnswer(parent, dialog);
  const std::optional<int> result = co_await std::move(answer);
  // The dialog is a child of `parent` and can be destroyed with it during the wait.
  if (!guard) co_return std::nullopt;
  const QStringList files = result == QDialog::Accepted ? guard->selectedFiles() : QStringList();
  if (files.isEmpty()) co_return std::nullopt;
  // Read and decoded on a worker, so a big photo does not stall the window.
  auto processing = runOnWorker([path = files.front()] {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw FormatError(file.errorString());
    return processAvatar(file.readAll());
  });
  QByteArray jpeg = co_await std::move(processing);
  co_return std::optional<QByteArray>(jpeg);
}

AvatarImages& AvatarImages::instance() {
  // Made on first use and never deleted, so it is not torn down among the statics after the
  // application object.
  static auto* images = new AvatarImages();
  return *images;
}

AvatarImages::AvatarImages(QString folder, QObject* parent)
    : QObject(parent), _folder(std::move(folder)), _network(std::make_unique<QNetworkAccessManager>()) {}

// Defined here because the unique_ptr needs the full QNetworkAccessManager, which the header only
// declares.
AvatarImages::~AvatarImages() = default;

QString AvatarImages::folder() const {
  return _folder.isEmpty() ? QDir(appSupportDir()).filePath(QStringLiteral("avatar_cache")) : _folder;
}

void AvatarImages::clearMemory() {
  _images.clear();
  _failed.clear();
}

std::optional<QImage> AvatarImages::image(const QString& url) {
  if (auto it = _images.find(url); it != _images.end()) return it->second;
  const auto failed = _failed.find(url);
  // With the default 60 s, a request 59 s after the failure gets none and starts nothing; one at
  // 60 s starts a load. load() itself does not check this, so a direct call goes ahead during the
  // wait.
  const bool waiting = failed != _failed.end() && clock() - failed->second < retryAfter;
  if (!_running.count(url) && !waiting && avatarUrlAllowed(url)) {
    // The lambda captures nothing: captures would die with the temporary lambda at the first
    // suspension, while parameters live in the coroutine's frame.
    detached([](AvatarImages* self, QString u) -> QCoro::Task<> {
      QPointer<AvatarImages> guard(self);
      try {
        auto loading = self->load(u);
        co_await std::move(loading);
      } catch (...) {
        // A picture that cannot be had leaves the tinted circle; nothing to report.
      }
    }(this, url));
  }
  return std::nullopt;
}

QCoro::Task<QImage> AvatarImages::load(QString url) {
  _running.insert(url);
  QPointer<AvatarImages> guard(this);
  try {
    auto loading = _load(url);
    QImage image = co_await std::move(loading);
    if (guard) {
      _running.erase(url);
      _failed.erase(url);
      // Stored before the signal, so a slot that calls image() finds the picture.
      _images[url] = image;
      emit loaded(url);
    }
    co_return image;
  } catch (...) {
    if (guard) {
      _running.erase(url);
      // A new failure overwrites the old time and restarts the wait.
      _failed[url] = clock();
    }
    throw;
  }
}

QCoro::Task<QImage> AvatarImages::_load(QString url) {
  // Checked again because load() can be called without going through image().
  if (!avatarUrlAllowed(url)) throw FormatError(QStringLiteral("avatar address refused"));
  const QString dir = folder();
  QDir().mkpath(dir);
  const QString path = dir + QStringLiteral("/") + avatarCacheName(url);
  QByteArray bytes;
  // A missing, unreadable or empty file leaves `bytes` empty and leads to the download.
  if (QFile file(path); file.open(QIODevice::ReadOnly)) bytes = file.readAll();
  if (!bytes.isEmpty()) {
    QString error;
    QImage image = decode(bytes, &error);
    if (image.isNull()) {
      // A damaged file fails this load, but with the file gone the next one downloads the picture
      // again.
      QFile::remove(path);
      throw FormatError(error);
    }
    co_return image;
  }
  QNetworkRequest request{QUrl(url)};
  // A redirect could lead anywhere; the address itself was checked.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  auto replying = awaitReply(_network->get(request), timeout);
  // From here on only locals are used, no members.
  const HttpReply reply = co_await std::move(replying);
  // A redirect is not followed, so its 3xx status ends here as an error.
  if (reply.status != 200 || reply.body.isEmpty()) {
    throw StateError(QStringLiteral("avatar HTTP ") + QString::number(reply.status));
  }
  QString error;
  QImage image = decode(reply.body, &error);
  // A body that is no picture is never stored, so the next load asks again.
  if (image.isNull()) throw FormatError(error);
  try {
    writeFileAtomically(path, reply.body);
  } catch (const StateError&) {
    // Shown all the same; only its reuse in a later run is lost.
  }
  co_return image;
}

}  // namespace bw
