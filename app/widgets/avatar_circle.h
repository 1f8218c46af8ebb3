#pragma once
// The round avatar: the picture of its URL from the avatar cache, or the fallback icon without one,
// on a tinted circle. Never initials; the same colours for everyone.

#include <optional>

#include <QWidget>

#include "app/widgets/icons.h"

class QPainter;

namespace bw {

// Paints an avatar into `box` (lists and bubbles that paint their rows themselves use it).
void paintAvatar(QPainter& painter, const QRectF& box, const std::optional<QString>& url, Icon icon);

class AvatarCircle : public QWidget {
  Q_OBJECT
 public:
  AvatarCircle(int size, std::optional<QString> url, Icon icon, QWidget* parent = nullptr);
  void setUrl(std::optional<QString> url) {
    if (url == _url) return;
    _url = std::move(url);
    update();
  }
  const std::optional<QString>& url() const { return _url; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::optional<QString> _url;
  Icon _icon;
};

}  // namespace bw
