#pragma once
// ZoomView: one picture on black, fitted whole, zoomed with the wheel about the pointer and
// dragged when larger than the view. Qt has no such view; the picture viewer and the view-once
// page share this one. The picture is decoded on a worker at the size it is shown, and again
// when zoomed past that size; a stand-in (the bubble's smaller picture) shows meanwhile.

#include <memory>
#include <optional>

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QTimer>
#include <QWidget>
#include <qcoro/qcorotask.h>

namespace bw {

class ZoomView : public QWidget {
  Q_OBJECT
 public:
  explicit ZoomView(QWidget* parent = nullptr);
  ~ZoomView() override;

  enum class State { loading, picture, broken };
  State state() const { return _state; }

  // Scales are relative to the fitted picture (1 = fitted whole).
  void setScaleRange(double smallest, double largest);
  double scale() const { return _scale; }

  // Shows the picture in `bytes`, with `standIn` drawn until the first decode ends.
  void setPicture(QByteArray bytes, QImage standIn = {});
  // The picture could not be had: the broken-picture icon.
  void setBroken();

  // Where the picture stands in the view now; empty before its size is known.
  QRectF pictureRect() const;
  // The width of the sharpest decode drawn so far (0: none yet).
  int decodedWidth() const { return _image.isNull() ? 0 : _image.width(); }
  QSize naturalSize() const { return _natural; }
  // The width a decode should have for the picture as shown now.
  int wantedWidth() const;

  // Zooms by `factor` keeping the picture's point under `at` in place.
  void zoomAt(QPointF at, double factor);

 signals:
  // A primary click that moved nothing.
  void tapped();
  // A right click or a long press.
  void contextRequested(QPoint globalPos);
  // A decode ended (sharp, or the bytes were no picture).
  void decodeFinished();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  double fitScale() const;
  void clampOffset();
  void decodeIfNeeded();
  void startDecode();
  QCoro::Task<> runDecode(QByteArray bytes, int widthPx);

  State _state = State::loading;
  QByteArray _bytes;
  QImage _image;    // the sharpest decode so far
  QImage _standIn;
  QSize _natural;   // after orientation
  double _scale = 1, _smallest = 0.5, _largest = 2.5;
  QPointF _offset;  // from the centred place
  bool _decoding = false;
  std::optional<QPointF> _pressAt;
  QPointF _lastDrag;
  bool _dragged = false;
  QTimer _spin;
  QTimer _longPress;
  QTimer _decodeSoon;
  int _spinStep = 0;
};

}  // namespace bw
