#pragma once
// The one voice-note player of the app: at most one note plays at a time, and every voice-note
// view reads its state from here. The note's file comes from the media store.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>
#include <QUrl>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

namespace bw {

// The media player under the voice player; the real one is Qt Multimedia's. open() starts
// playback of a file from its beginning.
class VoiceBackend : public QObject {
  Q_OBJECT
 public:
  virtual void open(const QUrl& file) = 0;
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual void stop() = 0;
  virtual void setPosition(std::chrono::milliseconds position) = 0;
 signals:
  void playingChanged(bool playing);
  void positionChanged(std::chrono::milliseconds position);
  void durationChanged(std::chrono::milliseconds duration);
  void completed();
};

std::unique_ptr<VoiceBackend> makeMultimediaVoiceBackend();

class VoicePlayer : public QObject {
  Q_OBJECT
 public:
  using Json = nlohmann::ordered_json;
  using FileSource = std::function<QCoro::Task<QString>(Json media)>;
  using BackendMaker = std::function<std::unique_ptr<VoiceBackend>()>;

  // The process-wide player, on Qt Multimedia and the media store; made at first use.
  static VoicePlayer& instance();

  // The backend is made at the first play or seek and kept for the whole run.
  VoicePlayer(BackendMaker makeBackend, FileSource files, QObject* parent = nullptr);

  // Plays, pauses or resumes the note of `media` ("mediaUrl", optional "durationMs"). A failure
  // to get the note's file ends the loading state and reaches the caller.
  QCoro::Task<void> toggle(Json media);
  // Moves to that fraction (clamped to 0..1) of the note; nothing while the length is unknown.
  QCoro::Task<void> seek(double fraction);
  // Forgets the current note.
  QCoro::Task<void> stop();
  bool isCurrent(const QString& mediaUrl) const { return _mediaUrl && *_mediaUrl == mediaUrl; }

  const std::optional<QString>& mediaUrl() const { return _mediaUrl; }
  bool playing() const { return _playing; }
  bool loading() const { return _loading; }
  std::chrono::milliseconds position() const { return _position; }
  std::chrono::milliseconds duration() const { return _duration; }

 signals:
  void changed();

 private:
  VoiceBackend& backend();

  BackendMaker _makeBackend;
  FileSource _files;
  std::unique_ptr<VoiceBackend> _player;
  std::optional<QString> _mediaUrl;
  bool _playing = false;
  bool _loading = false;
  std::chrono::milliseconds _position{0};
  std::chrono::milliseconds _duration{0};
};

}  // namespace bw
