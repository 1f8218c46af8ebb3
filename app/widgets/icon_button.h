#pragma once
// A round icon button of an app bar: one of the app's line icons in the muted text colour, its
// text shown as the tooltip and read as its accessible name.

#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QColor>

#include "app/widgets/chat_icons.h"
#include "app/widgets/icons.h"

namespace bw {

class IconButton : public QAbstractButton {
  Q_OBJECT
 public:
  IconButton(Icon icon, QString tooltip, QWidget* parent = nullptr);
  // A button whose shape is painted by `paint` into the icon box in the given colour.
  using Painter = std::function<void(QPainter&, const QRectF&, const QColor&)>;
  IconButton(Painter paint, QString tooltip, QWidget* parent = nullptr);
  // A chat page's header button, drawn with one of the chat icons.
  IconButton(ChatIcon icon, QString tooltip, QWidget* parent = nullptr);
  // Paints the icon in `ink` instead of the muted text colour (none: back to muted), e.g. a red
  // close button or a white one over a dark layer.
  void setInk(std::optional<QColor> ink);
  void setIconShape(Icon icon);
  Icon iconShape() const { return _icon; }
  void setTooltipText(const QString& text);

  QSize sizeHint() const override { return QSize(36, 36); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  Icon _icon;
  Painter _painter;
  std::optional<QColor> _ink;
  bool _hover = false;
};

}  // namespace bw
