#pragma once
// One entry of the home shell's rail: an icon (or an avatar), a label while the rail is wide
// enough, an optional badge, and a tooltip while the label is hidden.

#include <functional>
#include <optional>

#include <QWidget>

#include "app/widgets/icons.h"

namespace bw {

class RailItem : public QWidget {
  Q_OBJECT
 public:
  enum class BadgeKind { none, count, dot };

  RailItem(Icon icon, QWidget* parent = nullptr);

  void setLabel(const QString& label);
  void setTooltipText(const QString& tooltip);  // empty: the label
  void setSelected(bool selected);
  void setBrand(bool brand);
  void setIcon(Icon icon);
  void setAvatar(QWidget* avatar);              // shown in place of the icon; owned
  void setCountBadge(int count);                // 0 hides it
  void setDotBadge(std::optional<QColor> color);
  void setRailWidth(int width, bool expanded);
  void setOnTap(std::function<void()> onTap) { _onTap = std::move(onTap); }

  bool labelShown() const;
  QString label() const { return _label; }
  // The badge's text: the number below 100, "99+" from 100; empty without a count badge.
  QString badgeText() const;
  bool selected() const { return _selected; }

  static QString countText(int count);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void updateTooltip();

  Icon _icon;
  QWidget* _avatar = nullptr;
  QString _label;
  QString _tooltip;
  bool _selected = false;
  bool _brand = false;
  int _count = 0;
  std::optional<QColor> _dot;
  int _railWidth = 64;
  bool _expanded = false;
  std::function<void()> _onTap;
};

}  // namespace bw
