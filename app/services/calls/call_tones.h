#pragma once
// The sounds of a call: the incoming ring, the ringback the caller hears, the busy and the
// failure tone. One player, made at the first sound and kept; every sound replaces the last.

#include <functional>
#include <memory>

#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

namespace bw {

// The player under the tones; the real one is Qt Multimedia's. play() starts the source from its
// beginning, looped until stop() or the next play() when `loop` is set.
class TonePlayer {
 public:
  virtual ~TonePlayer() = default;
  virtual void play(const QUrl& source, bool loop) = 0;
  virtual void stop() = 0;
};

std::unique_ptr<TonePlayer> makeMultimediaTonePlayer();

class CallTones {
 public:
  using PlayerMaker = std::function<std::unique_ptr<TonePlayer>()>;

  // The system sound folder and our own sounds folder ("asset:///assets/sounds/x.wav" reads as
  // `assetsRoot` + "/assets/sounds/x.wav").
  struct Folders {
    QString systemSounds;
    QString assetsRoot;
  };
  // Windows' own media folder, and the data folder beside the program.
  static Folders defaultFolders();

  explicit CallTones(PlayerMaker makePlayer = makeMultimediaTonePlayer, Folders folders = defaultFolders());

  QCoro::Task<> playIncomingRing();
  QCoro::Task<> playRingback();
  QCoro::Task<> playBusy();
  QCoro::Task<> playFailed();
  // Makes no player when none was ever made.
  QCoro::Task<> stop();

  // What playIncomingRing plays: the first system ring that exists, else the ringback asset.
  QUrl incomingRingSource() const;
  QUrl assetSource(const QString& asset) const;
  bool hasPlayer() const { return _player != nullptr; }

 private:
  TonePlayer& _p();
  void _play(const QUrl& source, bool loop);

  PlayerMaker _makePlayer;
  Folders _folders;
  std::unique_ptr<TonePlayer> _player;
};

}  // namespace bw
