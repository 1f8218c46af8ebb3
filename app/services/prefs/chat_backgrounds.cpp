/*
 * Stores a background for each chat as a JSON preference, with chosen pictures as JPEG files in
 * one folder that the JSON points to. setPreset(), setImage() and clear() all go through _save(),
 * which replaces the preference and then deletes the picture it no longer needs. A picked file
 * passes through backgroundJpegFromFile() to become a bounded JPEG, the form setImage() expects.
 * Reading is forgiving: load() and loadBackgroundPicture() answer none on failure, while the
 * writing paths throw.
 */
#include "app/services/prefs/chat_backgrounds.h"
#include "app/services/prefs/bounded_image.h"

#include "app/services/prefs/preference_store.h"
#include "app/utils/errors.h"
#include "app/utils/life_guard.h"
#include "app/utils/paths.h"
#include "app/utils/worker.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImageReader>
#include <QImageWriter>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <qcoro/qcoronetworkreply.h>

#include <cmath>
#include <memory>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace bw {
namespace {

using Json = nlohmann::ordered_json;

constexpr int kMaxSide = 1920;

// A reply's finish resumes its awaiter inside the reply's signal: the manager goes on the next turn.
struct LaterDeleter {
  void operator()(QObject* object) const { object->deleteLater(); }
};

// clearAll() finds the entries by this same prefix, so the two must change together.
QString preferenceKey(const QString& key) { return QStringLiteral("chat_bg_") + key; }

// The chat key as it goes into a file name: only letters, digits, "-" and "_", so that no key can
// name a place outside the folder.
QString fileSafeKey(const QString& key) {
  // Replaces each other character by "_", so "a/b:1" becomes "a_b_1". Different keys can end up
  // alike here; the preference is still stored under the unchanged key.
  QString out;
  out.reserve(key.size());
  for (const QChar c : key) {
    const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
                       c == u'_';
    out += plain ? c : u'_';
  }
  return out.isEmpty() ? QStringLiteral("_") : out;
}

std::optional<QString> customPath(const std::optional<ChatBackground>& background) {
  if (!background) return std::nullopt;
  if (const auto* custom = std::get_if<CustomChatBackground>(&*background)) return custom->path;
  return std::nullopt;
}

}  // namespace

QString ChatBackgrounds::folder() { return QDir(appSupportDir()).filePath(QStringLiteral("backgrounds")); }

QCoro::Task<std::optional<ChatBackground>> ChatBackgrounds::load(QString key) {
  try {
    const std::optional<QString> stored = co_await PreferenceStore::instance().getString(preferenceKey(key));
    if (!stored) co_return std::nullopt;
    // With exceptions switched off, bad JSON gives a discarded value, which is not an object and
    // so reads as none.
    const Json json = Json::parse(stored->toStdString(), nullptr, false);
    if (!json.is_object()) co_return std::nullopt;
    std::optional<ChatBackground> background = chatBackgroundFromJson(json);
    // A picture whose file is gone (and a network address, which is never a file) reads as none.
    if (const auto path = customPath(background); path && !QFileInfo(*path).isFile()) co_return std::nullopt;
    co_return background;
  } catch (...) {
    co_return std::nullopt;
  }
}

QCoro::Task<> ChatBackgrounds::_save(QString key, std::optional<Json> json) {
  // Read before the preference is replaced, since afterwards nothing would name the old picture.
  // load() gives none for a network address or a missing file, so any path taken from it was a
  // real file at that moment.
  const std::optional<ChatBackground> current = co_await load(key);
  PreferenceStore& store = PreferenceStore::instance();
  if (json) {
    co_await store.setString(preferenceKey(key), QString::fromStdString(json->dump()));
  } else {
    co_await store.remove(preferenceKey(key));
  }
  std::optional<QString> newPath;
  if (json && json->contains("path") && (*json)["path"].is_string()) newPath = QString::fromStdString((*json)["path"].get<std::string>());
  // Comes after the store has accepted the change: if storing throws, the old preference still has
  // its picture. When the new background uses the same path, the file stays.
  if (const auto oldPath = customPath(current); oldPath && oldPath != newPath) QFile::remove(*oldPath);
}

QCoro::Task<> ChatBackgrounds::setPreset(QString key, ChatBackgroundPreset preset) {
  auto saved = _save(key, PresetChatBackground{std::move(preset)}.toJson());
  co_await std::move(saved);
}

QCoro::Task<> ChatBackgrounds::setImage(QString key, QByteArray jpegBytes) {
  const QString dir = folder();
  if (!QDir().mkpath(dir)) throw StateError("cannot create the backgrounds folder");
  // The time in milliseconds gives each new picture its own name, so the old one is not
  // overwritten while the preference still points to it.
  const QString path =
      QDir(dir).filePath(fileSafeKey(key) + u'-' + QString::number(QDateTime::currentMSecsSinceEpoch()) + QStringLiteral(".jpg"));
  QFile file(path);
  // A short write or a failed flush counts as failure too, so the preference is not pointed at a
  // truncated picture.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(jpegBytes) != jpegBytes.size() ||
      !file.flush()) {
    throw StateError("cannot write the background picture");
  }
#ifndef _WIN32
  ::fsync(file.handle());
#endif
  // The file is complete and closed before the preference names it. In the other order, load()
  // inside _save() or a crash in between could meet a path with no picture behind it.
  file.close();
  auto saved = _save(key, CustomChatBackground{path}.toJson());
  co_await std::move(saved);
}

QCoro::Task<> ChatBackgrounds::clear(QString key) {
  auto saved = _save(key, std::nullopt);
  co_await std::move(saved);
}

QCoro::Task<> ChatBackgrounds::clearAll() {
  PreferenceStore& store = PreferenceStore::instance();
  QStringList keys;
  // If the keys cannot be listed, the list stays empty and the folder is still removed below.
  try {
    keys = co_await store.keys();
  } catch (...) {
  }
  // One failed removal must not keep the others.
  for (const QString& k : keys) {
    if (!k.startsWith(QStringLiteral("chat_bg_"))) continue;
    try {
      co_await store.remove(k);
    } catch (...) {
    }
  }
  // Takes every picture at once, including any that no preference names. setImage() creates the
  // folder again when needed.
  QDir(folder()).removeRecursively();
}

QByteArray processBackgroundPicture(const QByteArray& fileBytes) {
  const QImage image = decodeBounded(fileBytes, kMaxSide);
  if (image.isNull()) throw FormatError(QStringLiteral("Not an image"));

  QByteArray jpeg;
  QBuffer output(&jpeg);
  output.open(QIODevice::WriteOnly);
  QImageWriter writer(&output, "jpeg");
  writer.setQuality(85);
  // JPEG has no transparency, so the picture is brought to an opaque format first.
  if (!writer.write(image.convertToFormat(QImage::Format_RGB32))) throw FormatError(QStringLiteral("Not an image"));
  return jpeg;
}

QCoro::Task<QByteArray> backgroundJpegFromFile(QString path) {
  // Judged by the name alone, in any letter case, and before the file is opened, so the caller can
  // tell a GIF from other failures.
  if (path.toLower().endsWith(QStringLiteral(".gif"))) throw BackgroundGifException();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw StateError(file.errorString());
  const QByteArray bytes = file.readAll();
  file.close();
  // Decoding and encoding a large photo takes long enough to freeze the window.
  auto processed = runOnWorker([bytes] { return processBackgroundPicture(bytes); });
  co_return co_await std::move(processed);
}

QCoro::Task<std::optional<QImage>> loadBackgroundPicture(CustomChatBackground background,
                                                         std::chrono::milliseconds limit) {
  try {
    QByteArray bytes;
    if (background.isNetwork()) {
      std::unique_ptr<QNetworkAccessManager, LaterDeleter> network(new QNetworkAccessManager);
      QNetworkRequest request{QUrl(background.path)};
      // This timeout restarts whenever bytes arrive, so a slow trickle could outlast it; the
      // single-shot timer below bounds the whole transfer. That timer is tied to the reply and
      // does nothing once the reply is gone.
      request.setTransferTimeout(int(limit.count()));
      QNetworkReply* reply = network->get(request);
      // The whole picture within the limit, not only some bytes of it.
      QTimer::singleShot(limit, reply, [reply] { reply->abort(); });
      if (!reply->isFinished()) co_await reply;
      const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      // An abort by either timeout sets an error, so a partly loaded picture is dropped and
      // `bytes` stays empty, which reads as none below.
      if (reply->error() == QNetworkReply::NoError && status == 200) bytes = reply->readAll();
      reply->deleteLater();
    } else {
      auto reading = runOnWorker([path = background.path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
      });
      bytes = co_await std::move(reading);
    }
    if (bytes.isEmpty()) co_return std::nullopt;
    // Bounded here as well, because a network picture has not been through
    // processBackgroundPicture() and may have any size.
    auto decoding = runOnWorker([bytes] { return decodeBounded(bytes, kMaxSide); });
    const QImage image = co_await std::move(decoding);
    if (image.isNull()) co_return std::nullopt;
    co_return image;
  } catch (...) {
    co_return std::nullopt;
  }
}

QCoro::Task<std::optional<QByteArray>> pickBackgroundJpeg(QWidget* parent) {
  // Opened window-modal and awaited, so no nested event loop runs under the caller.
  QPointer<QFileDialog> dialog = new QFileDialog(parent);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->open();
  // Asked on behalf of `parent`: it ends when the parent or the dialog goes.
  auto finished = guardedSignal(parent ? static_cast<QObject*>(parent) : dialog.data(), dialog.data(), &QDialog::finished);
  const std::optional<int> result = co_await std::move(finished);
  // The dialog can be destroyed with its parent during the wait. The QPointer is then null and
  // must not be used.
  if (!result || !dialog) co_return std::nullopt;
  // The selection is copied out before the dialog is handed over for deletion; a cancelled dialog
  // gives an empty list.
  const QList<QUrl> urls = *result == QDialog::Accepted ? dialog->selectedUrls() : QList<QUrl>();
  dialog->deleteLater();
  const QUrl picked = urls.isEmpty() ? QUrl() : urls.first();
  if (picked.isEmpty() || !picked.isLocalFile()) co_return std::nullopt;
  // None means that nothing usable was chosen. A chosen file that is a GIF, unreadable or not a
  // picture throws instead, so the caller can report it.
  auto converted = backgroundJpegFromFile(picked.toLocalFile());
  co_return co_await std::move(converted);
}

}  // namespace bw
