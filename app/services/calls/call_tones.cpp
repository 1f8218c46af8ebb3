/*
 * Resolves the tones of a call to URLs and hands them to one lazily made player. Each play method
 * picks a source and a loop flag and goes through _play, which stops the current sound before it
 * starts the new one. The play coroutines finish once playback has been asked for, so awaiting one
 * does not wait for the sound to end.
 */
#include "app/services/calls/call_tones.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QAudioOutput>

namespace bw {
namespace {

const char* const kRingback = "asset:///assets/sounds/ringback.wav";
const char* const kBusy = "asset:///assets/sounds/busy.wav";
const char* const kFailed = "asset:///assets/sounds/call_failed.wav";
const char* const kSystemRings[] = {"Ring05.wav", "Ring01.wav", "Ring10.wav"};

class MultimediaTonePlayer : public TonePlayer {
 public:
  MultimediaTonePlayer() { _player.setAudioOutput(&_output); }
  void play(const QUrl& source, bool loop) override {
    _player.stop();
    _player.setLoops(loop ? QMediaPlayer::Infinite : QMediaPlayer::Once);
    _player.setSource(source);
    _player.play();
  }
  void stop() override { _player.stop(); }

 private:
  // Declared before the player, so it is built first and destroyed last: the player keeps a
  // pointer to it.
  QAudioOutput _output;
  QMediaPlayer _player;
};

}  // namespace

std::unique_ptr<TonePlayer> makeMultimediaTonePlayer() { return std::make_unique<MultimediaTonePlayer>(); }

CallTones::Folders CallTones::defaultFolders() {
  // The host program sits beside data/, which holds the app library and its assets.
  return {QStringLiteral("C:\\Windows\\Media\\"), QCoreApplication::applicationDirPath() + QStringLiteral("/data")};
}

CallTones::CallTones(PlayerMaker makePlayer, Folders folders)
    : _makePlayer(std::move(makePlayer)), _folders(std::move(folders)) {}

TonePlayer& CallTones::_p() {
  if (!_player) _player = _makePlayer();
  return *_player;
}

QUrl CallTones::assetSource(const QString& asset) const {
  static const QString scheme = QStringLiteral("asset:///");
  if (!asset.startsWith(scheme)) return QUrl(asset);
  // mid() drops all nine characters of the scheme, its last slash included, so the slash is put
  // back here.
  return QUrl::fromLocalFile(_folders.assetsRoot + QLatin1Char('/') + asset.mid(scheme.size()));
}

QUrl CallTones::incomingRingSource() const {
  for (const char* name : kSystemRings) {
    // Joined without a separator, so systemSounds has to end in one; assetsRoot needs none.
    const QString path = _folders.systemSounds + QLatin1String(name);
    if (QFileInfo::exists(path)) return QUrl::fromLocalFile(path);
  }
  return assetSource(QLatin1String(kRingback));
}

void CallTones::_play(const QUrl& source, bool loop) {
  // A sound that cannot be played leaves the call silent, never broken.
  try {
    // Inside the try because the maker may throw too; _player then stays empty and the next sound
    // tries to make it again.
    TonePlayer& player = _p();
    player.stop();
    player.play(source, loop);
  } catch (...) {
  }
}

QCoro::Task<> CallTones::playIncomingRing() {
  _play(incomingRingSource(), true);
  co_return;
}
QCoro::Task<> CallTones::playRingback() {
  _play(assetSource(QLatin1String(kRingback)), true);
  co_return;
}
QCoro::Task<> CallTones::playBusy() {
  _play(assetSource(QLatin1String(kBusy)), false);
  co_return;
}
QCoro::Task<> CallTones::playFailed() {
  _play(assetSource(QLatin1String(kFailed)), false);
  co_return;
}
QCoro::Task<> CallTones::stop() {
  if (_player) _player->stop();
  co_return;
}

}  // namespace bw
