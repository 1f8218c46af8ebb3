#include "app/services/prefs/chat_backgrounds.h"

#include "app/services/prefs/preference_store.h"
#include "app/utils/errors.h"
#include "app/utils/paths.h"
#include "app/utils/worker.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImageReader>
#include <QImageWriter>
#include <QPointer>
#include <qcoro/qcorosignal.h>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace bw {
namespace {

using Json = nlohmann::ordered_json;

constexpr int kMaxSide = 1920;

QString preferenceKey(const QString& key) { return QStringLiteral("chat_bg_") + key; }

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
  const std::optional<ChatBackground> current = co_await load(key);
  PreferenceStore& store = PreferenceStore::instance();
  if (json) {
    co_await store.setString(preferenceKey(key), QString::fromStdString(json->dump()));
  } else {
    co_await store.remove(preferenceKey(key));
  }
  std::optional<QString> newPath;
  if (json && json->contains("path") && (*json)["path"].is_string()) newPath = QString::fromStdString((*json)["path"].get<std::string>());
  if (const auto oldPath = customPath(current); oldPath && oldPath != newPath) QFile::remove(*oldPath);
}

QCoro::Task<> ChatBackgrounds::setPreset(QString key, ChatBackgroundPreset preset) {
  auto saved = _save(key, PresetChatBackground{std::move(preset)}.toJson());
  co_await std::move(saved);
}

QCoro::Task<> ChatBackgrounds::setImage(QString key, QByteArray jpegBytes) {
  const QString dir = folder();
  if (!QDir().mkpath(dir)) throw StateError("cannot create the backgrounds folder");
  const QString path =
      QDir(dir).filePath(key + u'-' + QString::number(QDateTime::currentMSecsSinceEpoch()) + QStringLiteral(".jpg"));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(jpegBytes) != jpegBytes.size() ||
      !file.flush()) {
    throw StateError("cannot write the background picture");
  }
#ifndef _WIN32
  ::fsync(file.handle());
#endif
  file.close();
  auto saved = _save(key, CustomChatBackground{path}.toJson());
  co_await std::move(saved);
}

QCoro::Task<> ChatBackgrounds::clear(QString key) {
  auto saved = _save(key, std::nullopt);
  co_await std::move(saved);
}

QCoro::Task<> ChatBackgrounds::clearAll() {
  try {
    PreferenceStore& store = PreferenceStore::instance();
    const QStringList keys = co_await store.keys();
    for (const QString& k : keys) {
      if (k.startsWith(QStringLiteral("chat_bg_"))) co_await store.remove(k);
    }
  } catch (...) {
  }
  QDir(folder()).removeRecursively();
}

QByteArray processBackgroundPicture(const QByteArray& fileBytes) {
  QBuffer input;
  input.setData(fileBytes);
  input.open(QIODevice::ReadOnly);
  QImageReader reader(&input);
  reader.setAutoTransform(true);  // EXIF orientation: the pixels stand upright
  QImage image = reader.read();
  if (image.isNull()) throw FormatError(QStringLiteral("Not an image"));

  const int w = image.width();
  const int h = image.height();
  if (std::max(w, h) > kMaxSide) {
    const QSize target = h > w ? QSize(int(std::lround(double(w) * kMaxSide / h)), kMaxSide)
                               : QSize(kMaxSide, int(std::lround(double(h) * kMaxSide / w)));
    image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  }

  QByteArray jpeg;
  QBuffer output(&jpeg);
  output.open(QIODevice::WriteOnly);
  QImageWriter writer(&output, "jpeg");
  writer.setQuality(85);
  if (!writer.write(image.convertToFormat(QImage::Format_RGB32))) throw FormatError(QStringLiteral("Not an image"));
  return jpeg;
}

QCoro::Task<QByteArray> backgroundJpegFromFile(QString path) {
  if (path.toLower().endsWith(QStringLiteral(".gif"))) throw BackgroundGifException();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw StateError(file.errorString());
  const QByteArray bytes = file.readAll();
  file.close();
  // Decoding and encoding a large photo takes long enough to freeze the window.
  auto processed = runOnWorker([bytes] { return processBackgroundPicture(bytes); });
  co_return co_await std::move(processed);
}

QCoro::Task<std::optional<QByteArray>> pickBackgroundJpeg(QWidget* parent) {
  // Opened window-modal and awaited, so no nested event loop runs under the caller.
  QPointer<QFileDialog> dialog = new QFileDialog(parent);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->open();
  co_await qCoro(dialog.data(), &QDialog::finished);
  if (!dialog) co_return std::nullopt;
  const QList<QUrl> urls = dialog->result() == QDialog::Accepted ? dialog->selectedUrls() : QList<QUrl>();
  dialog->deleteLater();
  const QUrl picked = urls.isEmpty() ? QUrl() : urls.first();
  if (picked.isEmpty() || !picked.isLocalFile()) co_return std::nullopt;
  auto converted = backgroundJpegFromFile(picked.toLocalFile());
  co_return co_await std::move(converted);
}

}  // namespace bw
