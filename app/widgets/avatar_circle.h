#pragma once
// The round avatar: a tinted circle with the fallback icon; pictures come with the avatar cache.

#include <optional>

#include <QWidget>

#include "app/widgets/icons.h"

class QPainter;

namespace bw {

// The avatar's circle and fallback icon in `box`, for views that paint many of them (list rows).
void paintAvatarCircle(QPainter& painter, const QRectF& box, Icon icon);

class AvatarCircle : public QWidget {
  Q_OBJECT
 public:
  AvatarCircle(int size, std::optional<QString> url, Icon icon, QWidget* parent = nullptr);
  void setUrl(std::optional<QString> url) { _url = std::move(url); update(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::optional<QString> _url;
  Icon _icon;
};

}  // namespace bw
