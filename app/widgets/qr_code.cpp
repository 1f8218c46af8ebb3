#include "app/widgets/qr_code.h"

#include <cmath>
#include <memory>

#include <QPainter>
#include <qrencode.h>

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

}  // namespace bw
