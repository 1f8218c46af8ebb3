#pragma once
// The length of an audio file as Qt Multimedia's player reads it: what a receiver would hear.
#include <QDebug>
#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>

#include "tests/support/qt_test.h"

namespace bw::test {

// Milliseconds, or -1 when the file does not open as audio.
inline qint64 decodedDurationMs(const QString& path) {
  // Without an output Qt's player leaves the sound unlinked and fails the stream.
  QAudioOutput output;
  output.setMuted(true);
  QMediaPlayer player;
  player.setAudioOutput(&output);
  bool failed = false;
  QObject::connect(&player, &QMediaPlayer::errorOccurred, [&] { failed = true; });
  player.setSource(QUrl::fromLocalFile(path));
  waitUntil([&] { return failed || player.mediaStatus() == QMediaPlayer::InvalidMedia || player.duration() > 0; },
            std::chrono::seconds(30));
  if (failed || player.duration() <= 0) {
    qWarning() << "not decoded:" << path << player.mediaStatus() << player.errorString();
    return -1;
  }
  return player.duration();
}

}  // namespace bw::test
