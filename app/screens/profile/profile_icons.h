#pragma once
// The icons of the profile and safety-number pages that the shared sets lack, and the outlined
// action button of the profile page.

#include <functional>
#include <optional>

#include <QColor>
#include <QPushButton>

#include "app/widgets/icons.h"

namespace bw {

enum class ProfileIcon { back, verifiedUser, personRemove, copy, verifiedBadge, chatBubble };

IconPaths profileIconPaths(ProfileIcon icon);
// Into an image only: the badge's tick is cut out of it (see iconImage).
void paintProfileIcon(QPainter& painter, ProfileIcon icon, const QRectF& box, const QColor& color);

// A full-width outlined button with a leading icon painted by `paint` in the button's text colour:
// the theme's text colour, or `ink` (the destructive red) for its text, icon and border. The icon
// follows the theme; `mirrored` flips it left to right.
class ProfileActionButton : public QPushButton {
  Q_OBJECT
 public:
  using Paint = std::function<void(QPainter&, const QRectF&, const QColor&)>;
  ProfileActionButton(QString text, Paint paint, std::optional<QColor> ink = std::nullopt, QWidget* parent = nullptr);
  void setPaint(Paint paint, bool mirrored = false);
  bool mirrored() const { return _mirrored; }

 private:
  void refresh();
  Paint _paint;
  std::optional<QColor> _ink;
  bool _mirrored = false;
};

}  // namespace bw
