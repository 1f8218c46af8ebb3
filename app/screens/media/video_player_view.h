#pragma once
// VideoPlayerView: a video played by Qt Multimedia into a video sink and drawn by us, fitted whole on
// black, with our own controls (play/pause, seek with position and duration, mute, volume).
// QVideoWidget shows nothing on the offscreen platform nor in grab(), so it is not used. The
// player lives as long as the view, or until release().

#include <QImage>
#include <QUrl>
#include <QWidget>

class QAudioOutput;
class QLabel;
class QMediaPlayer;
class QSlider;
class QVideoFrame;
class QVideoSink;

namespace bw {

class IconButton;

class VideoPlayerView : public QWidget {
  Q_OBJECT
 public:
  explicit VideoPlayerView(QWidget* parent = nullptr);
  ~VideoPlayerView() override;

  // Opens the file and starts playing.
  void open(const QUrl& file);
  void togglePlay();
  void setMuted(bool muted);
  // Stops and lets go of the file; the view shows black afterwards.
  void release();

  bool playing() const;
  bool released() const { return _player == nullptr; }
  qint64 positionMs() const;
  qint64 durationMs() const;
  int framesShown() const { return _frames; }
  bool muted() const;
  QMediaPlayer* player() const { return _player; }
  IconButton* playButton() const { return _play; }
  QSlider* seekSlider() const { return _seek; }

  // The position text: "m:ss / m:ss".
  static QString timeText(qint64 positionMs, qint64 durationMs);

 signals:
  // The player could not play; it is released one turn later.
  void failed(const QString& error);
  void playingChanged(bool playing);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void showFrame(const QVideoFrame& frame);
  void refreshControls();

  QMediaPlayer* _player = nullptr;
  QAudioOutput* _audio = nullptr;
  QVideoSink* _sink = nullptr;
  QImage _frame;
  int _frames = 0;
  QWidget* _controls = nullptr;
  IconButton* _play = nullptr;
  QSlider* _seek = nullptr;
  QLabel* _time = nullptr;
  IconButton* _mute = nullptr;
  QSlider* _volume = nullptr;
  bool _seeking = false;
};

}  // namespace bw
