#pragma once
// The duration and a small preview picture of a local video, made before it is sent.

#include <chrono>
#include <optional>

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

namespace bw {

struct VideoThumbnail {
  std::optional<qint64> durationMs;
  std::optional<QString> thumbnail;  // JPEG, standard base64
};

// Never fails: a file that cannot be played, or shows no frame in time, gives both fields none.
QCoro::Task<VideoThumbnail> videoThumbnail(QString path, std::chrono::milliseconds frameLimit = std::chrono::seconds(8),
                                           std::chrono::milliseconds durationLimit = std::chrono::seconds(2));

// A picture at most 220 pixels wide (narrower ones keep their size) as JPEG of quality 60 in
// standard base64; none for bytes that are no picture. Pure: runs on a background worker.
std::optional<QString> shrinkPicture(const QByteArray& bytes);

}  // namespace bw
