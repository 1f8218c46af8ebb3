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

void AvatarCircle::paintEvent(QPaintEvent*) {
  const AppColors& c = appColors();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(compositeOver(c.accent, 0.22, c.surface));
  p.drawEllipse(rect());
  const double side = width() * 0.56;
  paintIcon(p, _icon, QRectF((width() - side) / 2, (height() - side) / 2, side, side), c.mutedText, true);
}

}  // namespace bw
