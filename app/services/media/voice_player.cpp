/*
 * Keeps the state of one current voice note and drives a playback backend for it. toggle() fetches
 * the file of a new note and opens it, or pauses and resumes the current one. The backend answers
 * through signals, which update the playing flag, position and duration and then emit changed()
 * for the views. The address in _mediaUrl decides whether a finished fetch is still wanted.
 */
#include "app/services/media/voice_player.h"

#include <algorithm>

#include <QAudioOutput>
#include <QMediaPlayer>

#include "app/services/media/media_elements.h"
#include "app/services/media/media_store.h"

namespace bw {

namespace {

// Passes QMediaPlayer's signals on in the backend's own terms. Any state but PlayingState counts
// as not playing, and the end of the media is reported separately as completed().
class MultimediaVoiceBackend final : public VoiceBackend {
 public:
  MultimediaVoiceBackend() {
    _player.setAudioOutput(&_audio);
    connect(&_player, &QMediaPlayer::playbackStateChanged, this,
            [this](QMediaPlayer::PlaybackState state) { emit playingChanged(state == QMediaPlayer::PlayingState); });
    connect(&_player, &QMediaPlayer::positionChanged, this,
            [this](qint64 ms) { emit positionChanged(std::chrono::milliseconds(ms)); });
    connect(&_player, &QMediaPlayer::durationChanged, this,
            [this](qint64 ms) { emit durationChanged(std::chrono::milliseconds(ms)); });
    connect(&_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
      if (status == QMediaPlayer::EndOfMedia) emit completed();
    });
  }
  void open(const QUrl& file) override {
    _player.setSource(file);
    _player.play();
  }
  void play() override { _player.play(); }
  void pause() override { _player.pause(); }
  void stop() override { _player.stop(); }
  void setPosition(std::chrono::milliseconds position) override { _player.setPosition(position.count()); }

 private:
  // Declared before the player, so it is destroyed after it and the player does not outlive its
  // output.
  QAudioOutput _audio;
  QMediaPlayer _player;
};

// Without the media elements nothing plays: every call is answered by staying stopped.
class SilentVoiceBackend final : public VoiceBackend {
 public:
  void open(const QUrl&) override {}
  void play() override {}
  void pause() override {}
  void stop() override {}
  void setPosition(std::chrono::milliseconds) override {}
};

}  // namespace

std::unique_ptr<VoiceBackend> makeMultimediaVoiceBackend() {
  if (!mediaPlaybackAvailable()) return std::make_unique<SilentVoiceBackend>();
  return std::make_unique<MultimediaVoiceBackend>();
}

VoicePlayer& VoicePlayer::instance() {
  // Allocated and not deleted, so no destructor runs at exit, when Qt's application object may
  // already be gone.
  static VoicePlayer* player = new VoicePlayer(&makeMultimediaVoiceBackend, [](Json media) { return MediaStore::file(std::move(media)); });
  return *player;
}

VoicePlayer::VoicePlayer(BackendMaker makeBackend, FileSource files, QObject* parent)
    : QObject(parent), _makeBackend(std::move(makeBackend)), _files(std::move(files)) {}

// The signals are connected only when the backend is made; connecting on each call would run every
// handler several times.
VoiceBackend& VoicePlayer::backend() {
  if (!_player) {
    _player = _makeBackend();
    connect(_player.get(), &VoiceBackend::playingChanged, this, [this](bool playing) {
      _playing = playing;
      emit changed();
    });
    connect(_player.get(), &VoiceBackend::positionChanged, this, [this](std::chrono::milliseconds position) {
      _position = position;
      emit changed();
    });
    connect(_player.get(), &VoiceBackend::durationChanged, this, [this](std::chrono::milliseconds duration) {
      // A zero length is ignored, so the duration given with the note stays until the backend
      // knows a real one.
      if (duration.count() > 0) _duration = duration;
      emit changed();
    });
    connect(_player.get(), &VoiceBackend::completed, this, [this] {
      _playing = false;
      // Back to the beginning, so that the views show the note as unplayed.
      _position = std::chrono::milliseconds(0);
      emit changed();
    });
  }
  return *_player;
}

// A note that is not current, or any note while a fetch runs, takes the loading path. Otherwise
// the call pauses a playing note or resumes a paused one.
QCoro::Task<void> VoicePlayer::toggle(Json media) {
  auto it = media.find("mediaUrl");
  const QString url = it != media.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
  if (!isCurrent(url) || _loading) {
    _mediaUrl = url;
    _loading = true;
    _position = std::chrono::milliseconds(0);
    auto d = media.find("durationMs");
    _duration = std::chrono::milliseconds(d != media.end() && d->is_number_integer() ? d->get<qint64>() : 0);
    emit changed();
    QString path;
    try {
      auto fetching = _files(media);
      path = co_await std::move(fetching);
    } catch (...) {
      _loading = false;
      emit changed();
      throw;
    }
    // Another toggle() or a stop() may have changed the note during the fetch; this file is then
    // not opened.
    if (!isCurrent(url)) {
      _loading = false;
      emit changed();
      co_return;
    }
    backend().open(QUrl::fromLocalFile(path));
    _loading = false;
    emit changed();
    co_return;
  }
  if (_playing) {
    backend().pause();
    co_return;
  }
  // Resuming at the end starts over: at 5000 of 5000 ms the position goes to 0 first. An unknown
  // length is 0 and must not count as reached.
  if (_duration.count() > 0 && _position >= _duration) backend().setPosition(std::chrono::milliseconds(0));
  backend().play();
}

QCoro::Task<void> VoicePlayer::seek(double fraction) {
  if (_duration.count() == 0) co_return;
  const double clamped = std::clamp(fraction, 0.0, 1.0);
  // With a length of 8000 ms, 0.25 moves to 2000 ms and 1.7 to 8000 ms. _position is not set here;
  // it follows from the backend's signal.
  backend().setPosition(std::chrono::milliseconds(qint64(double(_duration.count()) * clamped)));
  co_return;
}

QCoro::Task<void> VoicePlayer::stop() {
  _mediaUrl.reset();
  _playing = false;
  // Uses the pointer and not backend(), which would make a backend just to stop it. Clearing the
  // address above also makes a running fetch drop its file.
  if (_player) _player->stop();
  emit changed();
  co_return;
}

}  // namespace bw
