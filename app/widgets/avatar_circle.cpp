#include "app/widgets/avatar_circle.h"

#include <QPainter>

#include "app/theme/theme_controller.h"
#include "app/widgets/navigator.h"

namespace bw {

AvatarCircle::AvatarCircle(int size, std::optional<QString> url, Icon icon, QWidget* parent)
    : QWidget(parent), _url(std::move(url)), _icon(icon) {
  setFixedSize(size, size);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  repaintOnThemeChange(this);
}

void paintAvatarCircle(QPainter& p, const QRectF& box, Icon icon) {
  const AppColors& c = appColors();
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(compositeOver(c.accent, 0.22, c.surface));
  p.drawEllipse(box);
  const double side = box.width() * 0.56;
  paintIcon(p, icon, QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side), c.mutedText, true);
  p.restore();
}

void AvatarCircle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintAvatarCircle(p, QRectF(rect()), _icon);
}

}  // namespace bw
