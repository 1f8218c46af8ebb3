/*
 * Plays a video file and paints its frames together with a control bar. The player decodes into a
 * video sink, showFrame turns each valid frame into an image, and paintEvent draws the latest one.
 * Signals from the player lead to refreshControls, which reads the state afresh from the player
 * rather than keeping a copy. After release() the player and audio pointers are null, so the
 * methods that use them check first, and a released view cannot be opened again.
 */
#include "app/screens/media/video_player_view.h"

#include <QAudioOutput>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QPainter>
#include <QSlider>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include "app/l10n/tr.h"
#include "app/screens/media/viewer_page.h"
#include "app/widgets/icon_button.h"

namespace bw {
namespace {

// Shared by paintEvent and resizeEvent, so the picture area ends exactly where the control bar
// begins.
constexpr int kControlsHeight = 52;

// Part seconds are dropped and negative times count as zero. Minutes do not roll over into hours:
// 3725000 ms gives 3725 s, shown as "62:05".
QString clock(qint64 ms) {
  const qint64 s = std::max<qint64>(0, ms) / 1000;
  return QString::number(s / 60) + QLatin1Char(':') + QString::number(s % 60).rightJustified(2, QLatin1Char('0'));
}

}  // namespace

VideoPlayerView::VideoPlayerView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("videoView"));
  // paintEvent fills the whole rectangle with black first, which this attribute requires because
  // Qt no longer clears the background.
  setAttribute(Qt::WA_OpaquePaintEvent);
  _player = new QMediaPlayer(this);
  _audio = new QAudioOutput(this);
  _player->setAudioOutput(_audio);
  _sink = new QVideoSink(this);
  _player->setVideoSink(_sink);
  connect(_sink, &QVideoSink::videoFrameChanged, this, &VideoPlayerView::showFrame);
  // Listeners get failed() while the player still exists. With this view as the timer's context,
  // the delayed release is dropped if the view is destroyed first.
  connect(_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString& text) {
    // Not inside the player's own signal (that crashed): the player is let go of one turn later.
    QTimer::singleShot(0, this, [this] { release(); });
    emit failed(text.isEmpty() ? QStringLiteral("unknown error") : text);
  });
  connect(_player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
    refreshControls();
    emit playingChanged(state == QMediaPlayer::PlayingState);
  });
  connect(_player, &QMediaPlayer::positionChanged, this, [this] { refreshControls(); });
  connect(_player, &QMediaPlayer::durationChanged, this, [this] { refreshControls(); });

  _controls = new QWidget(this);
  _controls->setObjectName(QStringLiteral("videoControls"));
  auto* row = new QHBoxLayout(_controls);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(8);
  // The icons follow the player's state at each paint.
  _play = new IconButton(
      [this](QPainter& p, const QRectF& box, const QColor& color) {
        paintViewerIcon(p, playing() ? ViewerIcon::pause : ViewerIcon::play, box, color);
      },
      l10n().viewerPause(), _controls);
  _play->setInk(QColor(255, 255, 255));
  _play->setObjectName(QStringLiteral("videoPlay"));
  _play->setFocusPolicy(Qt::NoFocus);
  connect(_play, &QAbstractButton::clicked, this, &VideoPlayerView::togglePlay);
  _seek = new QSlider(Qt::Horizontal, _controls);
  _seek->setObjectName(QStringLiteral("videoSeek"));
  _seek->setAccessibleName(l10n().viewerPosition());
  _seek->setFocusPolicy(Qt::NoFocus);
  // While the handle is held, refreshControls leaves the slider alone; otherwise position updates
  // would pull it from under the pointer. The jump happens once, on release of the handle.
  connect(_seek, &QSlider::sliderPressed, this, [this] { _seeking = true; });
  connect(_seek, &QSlider::sliderReleased, this, [this] {
    _seeking = false;
    if (_player) _player->setPosition(_seek->value());
  });
  // Qt emits actionTriggered before value() is updated, so the target has to be read from
  // sliderPosition(). Drag moves are left to the sliderReleased handler.
  connect(_seek, &QSlider::actionTriggered, this, [this](int action) {
    // A click on the groove or a key: go there at once.
    if (action != QAbstractSlider::SliderMove && _player) _player->setPosition(_seek->sliderPosition());
  });
  _time = new QLabel(_controls);
  _time->setObjectName(QStringLiteral("videoTime"));
  _mute = new IconButton(
      [this](QPainter& p, const QRectF& box, const QColor& color) {
        paintViewerIcon(p, muted() ? ViewerIcon::muted : ViewerIcon::volume, box, color);
      },
      l10n().viewerMute(), _controls);
  _mute->setInk(QColor(255, 255, 255));
  _mute->setObjectName(QStringLiteral("videoMute"));
  _mute->setFocusPolicy(Qt::NoFocus);
  connect(_mute, &QAbstractButton::clicked, this, [this] { setMuted(!muted()); });
  _volume = new QSlider(Qt::Horizontal, _controls);
  _volume->setObjectName(QStringLiteral("videoVolume"));
  _volume->setAccessibleName(l10n().viewerVolume());
  _volume->setFocusPolicy(Qt::NoFocus);
  _volume->setRange(0, 100);
  _volume->setValue(100);
  _volume->setFixedWidth(90);
  // The slider counts in percent and the audio output takes a factor from 0 to 1, so 45 becomes
  // 0.45.
  connect(_volume, &QSlider::valueChanged, this, [this](int value) {
    if (_audio) _audio->setVolume(value / 100.0);
  });
  row->addWidget(_play);
  row->addWidget(_seek, 1);
  row->addWidget(_time);
  row->addWidget(_mute);
  row->addWidget(_volume);
  QPalette pal = _controls->palette();
  pal.setColor(QPalette::WindowText, Qt::white);
  pal.setColor(QPalette::Window, QColor(0, 0, 0, 160));
  _controls->setPalette(pal);
  _controls->setAutoFillBackground(true);
  // Has to come after the widgets are built, since it uses the buttons, the seek slider and the
  // time label without null checks.
  refreshControls();
}

VideoPlayerView::~VideoPlayerView() { release(); }

void VideoPlayerView::open(const QUrl& file) {
  if (!_player) return;
  _player->setSource(file);
  _player->play();
}

void VideoPlayerView::togglePlay() {
  if (!_player) return;
  if (_player->playbackState() == QMediaPlayer::PlayingState) {
    _player->pause();
  } else {
    _player->play();
  }
}

// No signal of the audio output is connected here, so the mute button is refreshed by hand.
void VideoPlayerView::setMuted(bool on) {
  if (_audio) _audio->setMuted(on);
  refreshControls();
}

// Signals are cut first, so that stopping and clearing the source cannot call back into this view
// or emit playingChanged. The player goes before the audio output it plays through. A second call
// returns at once, which lets the destructor follow an earlier release.
void VideoPlayerView::release() {
  if (!_player) return;
  disconnect(_sink, nullptr, this, nullptr);
  _player->disconnect(this);
  _player->stop();
  _player->setSource(QUrl());
  delete _player;
  _player = nullptr;
  delete _audio;
  _audio = nullptr;
  _frame = QImage();
  update();
}

bool VideoPlayerView::playing() const { return _player && _player->playbackState() == QMediaPlayer::PlayingState; }
qint64 VideoPlayerView::positionMs() const { return _player ? _player->position() : 0; }
qint64 VideoPlayerView::durationMs() const { return _player ? _player->duration() : 0; }
bool VideoPlayerView::muted() const { return _audio && _audio->isMuted(); }

QString VideoPlayerView::timeText(qint64 positionMs, qint64 durationMs) {
  return clock(positionMs) + QStringLiteral(" / ") + clock(durationMs);
}

void VideoPlayerView::showFrame(const QVideoFrame& frame) {
  // An invalid frame is skipped, so the last good picture stays on screen and the frame count does
  // not change.
  if (!frame.isValid()) return;
  _frame = frame.toImage();
  ++_frames;
  update();
}

void VideoPlayerView::refreshControls() {
  const bool on = playing();
  _play->setTooltipText(on ? l10n().viewerPause() : l10n().viewerPlay());
  // The slider works in int milliseconds, so longer values are capped at INT_MAX. The range is set
  // before the value because a slider clamps its value to the current range. Setting the value
  // here does not seek, as seeking hangs on user actions and not on valueChanged.
  _seek->setRange(0, int(std::min<qint64>(durationMs(), INT_MAX)));
  if (!_seeking) _seek->setValue(int(std::min<qint64>(positionMs(), INT_MAX)));
  _time->setText(timeText(positionMs(), durationMs()));
  _mute->setTooltipText(muted() ? l10n().viewerUnmute() : l10n().viewerMute());
  _play->update();
  _mute->update();
}

void VideoPlayerView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  if (_frame.isNull()) return;
  const QRect area = rect().adjusted(0, 0, 0, -kControlsHeight);
  // Fits the frame into the area above the controls and centres it. In an 800x652 view the area is
  // 800x600; a 1920x1080 frame scales to 800x450 and starts 75 pixels from the top.
  QSizeF size = QSizeF(_frame.size()).scaled(QSizeF(area.size()), Qt::KeepAspectRatio);
  const QRectF target(area.left() + (area.width() - size.width()) / 2, area.top() + (area.height() - size.height()) / 2,
                      size.width(), size.height());
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(target, _frame);
}

void VideoPlayerView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The bar is in no layout of this view, so it is pinned to the bottom edge at every resize.
  _controls->setGeometry(0, height() - kControlsHeight, width(), kControlsHeight);
}

}  // namespace bw
