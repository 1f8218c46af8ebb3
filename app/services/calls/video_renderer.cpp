/*
 * Brings video frames from the engine's threads to a widget on the event loop. A `Sink` added to
 * the stream's first video track copies a frame and queues it to its `VideoRenderer`, which keeps
 * only the newest one and emits `frameChanged`; `VideoView` then repaints from it. The sink's lock
 * and its guarded pointer are what the two sides share, and `_detach` must cut that link before
 * the renderer goes or changes streams.
 */
#include "app/services/calls/video_renderer.h"

#include <QMetaObject>
#include <QPainter>

namespace bw {

// Copies each frame into an image and posts it to the renderer; the renderer may be gone by then.
QImage frameImage(const calls::VideoFrame& frame) {
  if (frame.width <= 0 || frame.height <= 0) return {};
  // This QImage constructor only wraps the engine's pixels, so `copy` is needed for an image that
  // outlives the callback.
  return QImage(frame.argb.data(), frame.width, frame.height, frame.width * 4, QImage::Format_ARGB32).copy();
}

class VideoRenderer::Sink : public calls::VideoSink {
 public:
  explicit Sink(VideoRenderer* renderer) : _renderer(renderer) {}
  void onFrame(const calls::VideoFrame& frame) override {
    if (frame.width <= 0 || frame.height <= 0) return;
    QImage copy = frameImage(frame);
    // Taken after the pixels are copied, so `detach` waits for the short posting step at most.
    std::lock_guard guard(_lock);
    if (!_renderer) return;
    QPointer<VideoRenderer> target = _renderer;
    QMetaObject::invokeMethod(_renderer.data(), [target, copy = std::move(copy)]() mutable {
      if (target) target->_show(std::move(copy));
    }, Qt::QueuedConnection);
  }
  void detach() {
    std::lock_guard guard(_lock);
    _renderer = nullptr;
  }

 private:
  std::mutex _lock;
  QPointer<VideoRenderer> _renderer;
};

VideoRenderer::VideoRenderer(QObject* parent) : QObject(parent) {}

VideoRenderer::~VideoRenderer() { _detach(); }

void VideoRenderer::_detach() {
  // Removing the sink stops new frames; `detach` then covers a callback already under way, which
  // finds no renderer and drops its frame.
  if (_track && _sink) _track->removeSink(_sink);
  if (_sink) _sink->detach();
  _track.reset();
  _sink.reset();
}

void VideoRenderer::setStream(calls::StreamPtr stream) {
  _detach();
  _stream = std::move(stream);
  if (_stream) {
    for (const calls::TrackPtr& track : _stream->tracks()) {
      if (track->kind() != "video") continue;
      _track = track;
      _sink = std::make_shared<Sink>(this);
      _track->addSink(_sink);
      break;
    }
  }
  // With a new video track the old picture stays until its first frame arrives; only a stream
  // without video clears it.
  if (!_track && !_frame.isNull()) {
    _frame = QImage();
    emit frameChanged();
  }
}

void VideoRenderer::dispose() {
  setStream(nullptr);
  _initialized = false;
}

void VideoRenderer::_show(QImage frame) {
  _frame = std::move(frame);
  ++_framesShown;
  emit frameChanged();
}

VideoView::VideoView(VideoRenderer* renderer, QWidget* parent) : QWidget(parent), _renderer(renderer) {
  if (renderer) connect(renderer, &VideoRenderer::frameChanged, this, qOverload<>(&QWidget::update));
}

void VideoView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Call views draw on fixed dark colours whatever the theme.
  painter.fillRect(rect(), Qt::black);
  if (!_renderer) return;
  const QImage frame = _renderer->frame();
  if (frame.isNull()) return;
  // Fit shows the whole frame; fill crops it to cover the view.
  const QSize size = frame.size().scaled(this->size(), _fill ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
  // A 640x480 frame in a 480x480 view fits as 480x360 at y = 60; filling makes it 640x480 at x =
  // -80, and the widget's edge crops it.
  const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (_mirrored) {
    // Maps x to width - x; the centred target keeps its place and only its content is flipped.
    painter.translate(width(), 0);
    painter.scale(-1, 1);
  }
  painter.drawImage(target, frame);
}

}  // namespace bw
