#pragma once
// The background of each one-to-one chat, a setting of this computer alone: the preference
// "chat_bg_" + the other user's id, and for a picture a JPEG in the folder "backgrounds".

#include <chrono>
#include <optional>

#include <QImage>

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

#include "app/models/chat_background.h"

namespace bw {

// pickBackgroundJpeg refuses GIFs: they can't be a chat background.
class BackgroundGifException : public std::exception {
 public:
  const char* what() const noexcept override { return "BackgroundGifException"; }
};

class ChatBackgrounds {
 public:
  ChatBackgrounds() = delete;

  // Never fails: none for no background, an unreadable preference, or a picture whose file is gone.
  static QCoro::Task<std::optional<ChatBackground>> load(QString key);
  // These fail when the preference store or the file write fails; the previous choice then stays.
  static QCoro::Task<> setPreset(QString key, ChatBackgroundPreset preset);
  static QCoro::Task<> setImage(QString key, QByteArray jpegBytes);
  static QCoro::Task<> clear(QString key);
  // Removes every chat's background and picture; never fails.
  static QCoro::Task<> clearAll();

  static QString folder();

 private:
  static QCoro::Task<> _save(QString key, std::optional<nlohmann::ordered_json> json);
};

// Decodes a picture, stands it upright by its EXIF orientation, bounds its longer side to 1920
// pixels (nearest-pixel scaling) and encodes it as JPEG of quality 85. Pure; runs on a worker.
// Throws FormatError("Not an image").
QByteArray processBackgroundPicture(const QByteArray& fileBytes);

// The picture of a custom background, decoded for drawing with its longer side bounded to 1920:
// read from the file, or fetched over HTTP(S) for a network address within `limit`. None when it
// can't be had or is no picture; never fails. Decoding runs on a worker.
QCoro::Task<std::optional<QImage>> loadBackgroundPicture(CustomChatBackground background,
                                                         std::chrono::milliseconds limit = std::chrono::seconds(30));

// Lets the user pick a picture file; none when cancelled. Throws BackgroundGifException for a
// ".gif" name, FormatError for a file that is no picture, StateError when it can't be read.
QCoro::Task<std::optional<QByteArray>> pickBackgroundJpeg(QWidget* parent);

// The same after the file dialog: reads `path` and processes it on a one-shot worker.
QCoro::Task<QByteArray> backgroundJpegFromFile(QString path);

}  // namespace bw
