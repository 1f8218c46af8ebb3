#pragma once
// A round icon button of an app bar: one of the app's line icons in the muted text colour, its
// text shown as the tooltip and read as its accessible name.

#include <functional>
#include <optional>

#include <QAbstractButton>

#include "app/widgets/chat_icons.h"
#include "app/widgets/icons.h"

namespace bw {

class IconButton : public QAbstractButton {
  Q_OBJECT
 public:
  IconButton(Icon icon, QString tooltip, QWidget* parent = nullptr);
  // A chat page's header button, drawn with one of the chat icons.
  IconButton(ChatIcon icon, QString tooltip, QWidget* parent = nullptr);
  // A fixed colour in place of the muted text role (a red close button).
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
  std::optional<ChatIcon> _chatIcon;
  std::optional<QColor> _ink;
  bool _hover = false;
};

}  // namespace bw
