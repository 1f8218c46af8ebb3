#include "app/screens/pairing/qr_code_box.h"

#include <cmath>
#include <memory>

#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <qrencode.h>

#include "app/theme/theme_controller.h"

namespace bw {

namespace {

constexpr int kQuietBorder = 10;

struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

QImage renderQrCode(const QString& text, int side) {
  const QByteArray utf8 = text.toUtf8();
  // Version 0: the smallest that holds the text; qrencode picks the modes, case kept.
  std::unique_ptr<QRcode, QrFree> code(QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1));
  if (!code || code->width <= 0 || side <= 2 * kQuietBorder) return {};
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(Qt::white);
  const int modules = code->width;
  const double scale = double(side - 2 * kQuietBorder) / modules;
  // Module edges are rounded to whole pixels so neighbours meet without seams.
  auto edge = [&](int i) { return kQuietBorder + int(std::lround(i * scale)); };
  QPainter p(&image);
  for (int y = 0; y < modules; ++y) {
    for (int x = 0; x < modules; ++x) {
      if (code->data[y * modules + x] & 1) {
        p.fillRect(QRect(QPoint(edge(x), edge(y)), QPoint(edge(x + 1) - 1, edge(y + 1) - 1)), Qt::black);
      }
    }
  }
  return image;
}

QrCodeBox::QrCodeBox(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("pairingCodeBox"));
  setFixedSize(kSide, kSide);
  _spin = new QTimer(this);
  connect(_spin, &QTimer::timeout, this, [this] {
    _angle = (_angle + 30) % 360;
    update();
  });
  _spin->start(50);
}

void QrCodeBox::setCode(const QString& text) {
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
  p.drawArc(arc, -_angle * 16, 270 * 16);
}

}  // namespace bw
