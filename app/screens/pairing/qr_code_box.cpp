/*
 * Paints either the rendered QR code or a turning arc, with the null state of _code deciding which
 * and whether the timer runs.
 */
#include "app/screens/pairing/qr_code_box.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include "app/theme/theme_controller.h"

namespace bw {

QrCodeBox::QrCodeBox(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("pairingCodeBox"));
  setFixedSize(kSide, kSide);
  _spin = new QTimer(this);
  connect(_spin, &QTimer::timeout, this, [this] {
    // 30 degrees each 50 ms makes a full turn in 12 steps, or 600 ms.
    _angle = (_angle + 30) % 360;
    update();
  });
  _spin->start(50);
}

void QrCodeBox::setCode(const QString& text) {
  // Leaves 280 - 2 * 12 = 256 px for the code. A null image from the renderer also falls back to
  // the spinner.
  _code = text.isEmpty() ? QImage() : renderQrCode(text, kSide - 2 * kPadding);
  if (_code.isNull()) {
    if (!_spin->isActive()) _spin->start(50);
  } else {
    _spin->stop();
  }
  update();
}

void QrCodeBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath box;
  box.addRoundedRect(QRectF(rect()), 16, 16);
  p.fillPath(box, Qt::white);
  if (!_code.isNull()) {
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(QPoint(kPadding, kPadding), _code);
    return;
  }
  // On the white box the spinner keeps the accent colour of the light theme in both themes.
  p.setPen(QPen(AppColors::lightSet().accentText, 4, Qt::SolidLine, Qt::RoundCap));
  const QRectF arc(width() / 2.0 - 18, height() / 2.0 - 18, 36, 36);
  // Qt counts arcs in sixteenths of a degree, counter-clockwise; the minus sign makes the spinner
  // turn clockwise.
  p.drawArc(arc, -_angle * 16, 270 * 16);
}

}  // namespace bw
