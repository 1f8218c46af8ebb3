#pragma once
// A video renderer: the newest frame of a stream's first video track as a QImage, for a widget
// to draw. Frames arrive on the engine's threads and are handed to the event loop.

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <mutex>

#include "app/services/calls/call_engine.h"

namespace bw {

// A copy of an engine frame as an image of its own.
QImage frameImage(const calls::VideoFrame& frame);

class VideoRenderer : public QObject {
  Q_OBJECT
 public:
  explicit VideoRenderer(QObject* parent = nullptr);
  ~VideoRenderer() override;

  void initialize() { _initialized = true; }
  bool initialized() const { return _initialized; }
  // Shows the stream's first video track; none clears the picture.
  void setStream(calls::StreamPtr stream);
  const calls::StreamPtr& stream() const { return _stream; }
  // Releases the stream and the picture; the renderer may be initialised again.
  void dispose();

  QImage frame() const { return _frame; }
  QSize frameSize() const { return _frame.size(); }
  int framesShown() const { return _framesShown; }

 signals:
  void frameChanged();

 private:
  class Sink;
  void _detach();
  void _show(QImage frame);

  bool _initialized = false;
  calls::StreamPtr _stream;
  calls::TrackPtr _track;
  std::shared_ptr<Sink> _sink;
  QImage _frame;
  int _framesShown = 0;
};

// Draws a renderer's picture centred on black, scaled to fit whole, or with `setFill` cropped to
// fill the view; `setMirrored` shows it as a mirror does (the own camera).
class VideoView : public QWidget {
  Q_OBJECT
 public:
  explicit VideoView(VideoRenderer* renderer, QWidget* parent = nullptr);
  void setFill(bool fill) { _fill = fill; update(); }
  void setMirrored(bool mirrored) { _mirrored = mirrored; update(); }
  bool fill() const { return _fill; }
  bool mirrored() const { return _mirrored; }
  VideoRenderer* renderer() const { return _renderer; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPointer<VideoRenderer> _renderer;
  bool _fill = false;
  bool _mirrored = false;
};

}  // namespace bw
