/*
 * Plays a local video muted until it yields one frame, then turns that frame into a small base64
 * JPEG. Player and sink report through signals, while the coroutine waits on one timer at most
 * twice: first for the frame, then for the duration if it is still unknown. Scaling runs on a
 * worker. Without playback support or a frame, both fields stay empty.
 */
#include "app/services/media/video_thumbnail.h"

#include <QAudioOutput>
#include <QBuffer>
#include <QImage>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>
#include <qcoro/qcorotimer.h>

#include "app/services/media/media_elements.h"

#include "app/utils/worker.h"

namespace bw {

namespace {
constexpr int kThumbnailWidth = 220;
constexpr int kThumbnailQuality = 60;
}  // namespace

std::optional<QString> shrinkPicture(const QByteArray& bytes) {
  QImage image;
  if (!image.loadFromData(bytes) || image.isNull()) return std::nullopt;
  // Only the width is set and the height follows: 1920 x 1080 becomes 220 wide and about 124 high.
  if (image.width() > kThumbnailWidth) image = image.scaledToWidth(kThumbnailWidth, Qt::SmoothTransformation);
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "JPEG", kThumbnailQuality)) return std::nullopt;
  return QString::fromLatin1(jpeg.toBase64());
}

QCoro::Task<VideoThumbnail> videoThumbnail(QString path, std::chrono::milliseconds frameLimit,
                                           std::chrono::milliseconds durationLimit) {
  VideoThumbnail out;
  if (!mediaPlaybackAvailable()) co_return out;
  QMediaPlayer player;
  QAudioOutput audio;
  audio.setVolume(0);
  player.setAudioOutput(&audio);
  QVideoSink sink;
  player.setVideoOutput(&sink);

  // One single-shot timer is the gate: it fires at the limit, or at once when the awaited thing
  // (a frame, a failure) happens.
  QTimer gate;
  gate.setSingleShot(true);
  QImage still;
  bool failed = false;
  // Frames keep coming while the player runs. Only the first that converts to an image is kept;
  // one that does not convert leaves the wait running.
  QObject::connect(&sink, &QVideoSink::videoFrameChanged, &gate, [&](const QVideoFrame& frame) {
    if (still.isNull() && frame.isValid()) {
      still = frame.toImage();
      if (!still.isNull()) gate.start(0);
    }
  });
  QObject::connect(&player, &QMediaPlayer::errorOccurred, &gate, [&] {
    failed = true;
    gate.start(0);
  });
  QObject::connect(&player, &QMediaPlayer::mediaStatusChanged, &gate, [&](QMediaPlayer::MediaStatus status) {
    if (status == QMediaPlayer::InvalidMedia) {
      failed = true;
      gate.start(0);
    }
  });
  // Started before the source is set, so that a failure reported from within setSource() or play()
  // shortens this wait instead of being overwritten by the full limit.
  gate.start(frameLimit);
  player.setSource(QUrl::fromLocalFile(path));
  player.play();
  if (gate.isActive()) {
    auto opened = qCoro(gate).waitForTimeout();
    co_await std::move(opened);
  }
  if (failed || still.isNull()) {
    player.stop();
    co_return out;
  }
  player.pause();

  qint64 duration = player.duration();
  if (duration <= 0) {
    // Takes the first positive length only. An error also ends this second wait early, but the
    // frame already held is still used.
    QObject::connect(&player, &QMediaPlayer::durationChanged, &gate, [&](qint64 d) {
      if (d > 0 && duration <= 0) {
        duration = d;
        gate.start(0);
      }
    });
    gate.start(durationLimit);
    auto waiting = qCoro(gate).waitForTimeout();
    co_await std::move(waiting);
  }
  player.stop();

  QByteArray jpeg;
  {
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    // If this fails, shrinkPicture() finds no picture and only the thumbnail is missing; the
    // duration is still returned.
    still.save(&buffer, "JPEG");
  }
  auto shrinking = runOnWorker([jpeg] { return shrinkPicture(jpeg); });
  out.thumbnail = co_await std::move(shrinking);
  if (duration > 0) out.durationMs = duration;
  co_return out;
}

}  // namespace bw
