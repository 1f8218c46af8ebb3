/*
 * Draws a round avatar: a tinted disc, then either the picture cropped to the circle or, without a
 * url, an icon. AvatarCircle is the widget form; it keeps the url rather than the picture, asks
 * AvatarImages again at each paint and repaints when that url is reported loaded.
 */
#include "app/widgets/avatar_circle.h"

#include <QPainter>
#include <QPainterPath>

#include "app/theme/theme_controller.h"
#include "app/widgets/avatar_image.h"
#include "app/widgets/navigator.h"

namespace bw {

void paintAvatar(QPainter& p, const QRectF& box, const std::optional<QString>& url, Icon icon) {
  const AppColors& c = appColors();
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setPen(Qt::NoPen);
  p.setBrush(compositeOver(c.accent, 0.22, c.background));
  p.drawEllipse(box);
  if (url) {
    // Until the picture is available the bare disc shows; the icon is kept for avatars with no
    // url.
    if (const auto image = AvatarImages::instance().image(*url)) {
      QPainterPath circle;
      circle.addEllipse(box);
      p.setClipPath(circle);
      // Scaled to cover the circle, centred.
      const QSizeF size = QSizeF(image->size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
      // A 200 by 100 picture in a 40 by 40 box becomes 80 by 40, and the clip cuts 20 from each
      // side.
      p.drawImage(QRectF(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2, size.width(),
                         size.height()),
                  *image);
    }
  } else {
    const double side = box.width() * 0.56;
    paintIcon(p, icon, QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side), c.accentText, true);
  }
  p.restore();
}

AvatarCircle::AvatarCircle(int size, std::optional<QString> url, Icon icon, QWidget* parent)
    : QWidget(parent), _url(std::move(url)), _icon(icon) {
  setFixedSize(size, size);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  repaintOnThemeChange(this);
  connect(&AvatarImages::instance(), &AvatarImages::loaded, this, [this](const QString& loaded) {
    if (_url && *_url == loaded) update();
  });
}

void AvatarCircle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintAvatar(p, QRectF(rect()), _url, _icon);
}

}  // namespace bw
