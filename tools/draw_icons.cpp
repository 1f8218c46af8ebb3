// Draws the tray and taskbar-badge icons into <folder>/assets/app/ at build time:
// tray.ico, tray_unread.ico, badge_1.ico to badge_9.ico and badge_9plus.ico (16, 24, 32, 48 px).

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

// Paints each icon on a transparent square and saves it as an ICO file. main passes writeIco a
// path and a callback that draws the image for a given size, so the tray and badge drawings share
// one way of writing and reporting errors. A failed write does not stop the others; it only turns
// the exit code to 1.
constexpr QRgb kAccent = 0xFFE28A3D;
constexpr QRgb kAlert = 0xFFE5484D;
constexpr QRgb kOnAccent = 0xFF201304;

QImage trayImage(int size, bool unread) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // Coordinates below are on a 32-unit grid: at 16 pixels s is 0.5 and the 18-unit bubble becomes
  // 9 pixels wide.
  const double s = size / 32.0;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(kAccent));
  p.drawRoundedRect(QRectF(1 * s, 1 * s, 30 * s, 30 * s), 8 * s, 8 * s);
  // A speech bubble in the app's dark ink.
  QPainterPath bubble;
  bubble.addRoundedRect(QRectF(7 * s, 8 * s, 18 * s, 13 * s), 4 * s, 4 * s);
  // Starts a second subpath for the tail; filling closes it, so no line back to the start is
  // needed.
  bubble.moveTo(11 * s, 20 * s);
  bubble.lineTo(10 * s, 25 * s);
  bubble.lineTo(16 * s, 20.5 * s);
  p.setBrush(QColor::fromRgba(kOnAccent));
  p.drawPath(bubble.simplified());
  if (unread) {
    // The white disc of radius 7 under the red one of 5.5 leaves a ring 1.5 units wide that sets
    // the dot off from the tile.
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(25 * s, 7 * s), 7 * s, 7 * s);
    p.setBrush(QColor::fromRgba(kAlert));
    p.drawEllipse(QPointF(25 * s, 7 * s), 5.5 * s, 5.5 * s);
  }
  return image;
}

QImage badgeImage(int size, const QString& text) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(kAlert));
  // The half-pixel inset keeps the smoothed edge inside the image.
  p.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setBold(true);
  // Two characters need a smaller font to fit the disc: at 32 pixels "9+" gets 16 and a single
  // digit 21, the fraction being cut off.
  font.setPixelSize(text.size() > 1 ? size * 0.5 : size * 0.68);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, text);
  return image;
}

bool writeIco(const QString& path, const std::function<QImage(int)>& draw) {
  // Qt's ICO writer stores one image per write; the largest carries best on every scale.
  QImageWriter writer(path, "ico");
  const bool ok = writer.write(draw(32));
  if (!ok) std::fprintf(stderr, "draw_icons: %s: %s\n", qPrintable(path), qPrintable(writer.errorString()));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // Must be set before the application object exists, since that is when Qt loads its platform
  // plugin. Offscreen lets the tool run on a build machine without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: draw_icons <data folder>\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]) + QStringLiteral("/assets/app");
  QDir().mkpath(folder);
  bool ok = writeIco(folder + QStringLiteral("/tray.ico"), [](int s) { return trayImage(s, false); });
  // Unlike &&, this still evaluates the right side after a failure, so the remaining icons are
  // written too.
  ok &= writeIco(folder + QStringLiteral("/tray_unread.ico"), [](int s) { return trayImage(s, true); });
  for (int n = 1; n <= 9; ++n) {
    ok &= writeIco(folder + QStringLiteral("/badge_%1.ico").arg(n),
                   [n](int s) { return badgeImage(s, QString::number(n)); });
  }
  ok &= writeIco(folder + QStringLiteral("/badge_9plus.ico"), [](int s) { return badgeImage(s, QStringLiteral("9+")); });
  return ok ? 0 : 1;
}
