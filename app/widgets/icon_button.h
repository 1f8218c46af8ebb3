#pragma once
// A round icon button of an app bar: one of the app's line icons in the muted text colour, its
// text shown as the tooltip and read as its accessible name.

#include <optional>

#include <QAbstractButton>
#include <QColor>

#include "app/widgets/icons.h"

namespace bw {

class IconButton : public QAbstractButton {
  Q_OBJECT
 public:
  IconButton(Icon icon, QString tooltip, QWidget* parent = nullptr);
  void setIconShape(Icon icon);
  Icon iconShape() const { return _icon; }
  void setTooltipText(const QString& text);
  // Paints the icon in this colour instead of the muted text role (buttons over a dark layer).
  std::optional<QColor> color;

  QSize sizeHint() const override { return QSize(36, 36); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  Icon _icon;
  bool _hover = false;
};

}  // namespace bw
