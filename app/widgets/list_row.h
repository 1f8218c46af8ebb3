#pragma once
// The rows of settings and info lists: an icon, a title, an optional subtitle (both wrap) and one trailing
// mark (chevron, check mark, switch, progress arc, open-externally). A row is a button: it takes
// the keyboard focus, Space or Enter activates it, and its title is its accessible name.
//
// `SwitchRow` never moves by itself. It shows the value its owner holds (`setOn`); a click only
// asks for the other value (`toggleRequested`), so the switch moves when the owner has stored the
// change and calls `setOn` again, never before.

#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QColor>
#include <QVariantAnimation>

#include "app/widgets/chat_icons.h"
#include "app/widgets/icons.h"

namespace bw {

// Paints an icon into its box in the given colour.
using RowIcon = std::function<void(QPainter&, const QRectF&, const QColor&)>;
RowIcon rowIcon(Icon icon);
RowIcon rowIcon(ChatIcon icon);

// A turning arc of `side` px in the accent colour, turning while shown.
class ProgressArc : public QWidget {
  Q_OBJECT
 public:
  explicit ProgressArc(int side, QWidget* parent = nullptr);
  // Paints the arc at `angle` degrees into `box` (rows that paint their own arc use it).
  static void paint(QPainter& painter, const QRectF& box, int angle, qreal width = 2.5);

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  QVariantAnimation _turn;
};

class ListRow : public QAbstractButton {
  Q_OBJECT
 public:
  enum class Trailing { none, chevron, check, toggle, progress, external };

  // A null icon leaves the icon column out.
  ListRow(RowIcon icon, QString title, QWidget* parent = nullptr);

  void setTitle(const QString& title);
  QString title() const { return text(); }
  // An empty subtitle is left out; line breaks are kept, long lines wrap.
  void setSubtitle(const QString& subtitle);
  const QString& subtitle() const { return _subtitle; }
  void setIcon(RowIcon icon);
  void setTrailing(Trailing trailing);
  Trailing trailing() const { return _trailing; }
  // The check mark of a chosen row (shown only with Trailing::check).
  void setMarked(bool marked);
  bool marked() const { return _marked; }
  // Colours other than the theme's text and muted roles (a red destructive row, a green state).
  void setTitleColor(std::optional<QColor> color);
  void setIconColor(std::optional<QColor> color);
  void setTitleBold(bool bold);
  // A busy row shows the progress arc at its end and ignores clicks.
  void setBusy(bool busy);
  bool busy() const { return _busy; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  // What stands at the end of the row; the switch draws itself.
  virtual void paintTrailing(QPainter& painter, const QRectF& box);
  QRectF trailingBox() const;

 private:
  QRect titleRect(int width) const;
  QRect subtitleRect(int width) const;
  int trailingWidth() const;

  RowIcon _icon;
  QString _subtitle;
  Trailing _trailing = Trailing::none;
  bool _marked = false;
  bool _bold = false;
  bool _busy = false;
  bool _hover = false;
  std::optional<QColor> _titleColor;
  std::optional<QColor> _iconColor;
  QVariantAnimation _turn;
};

class SwitchRow : public ListRow {
  Q_OBJECT
 public:
  SwitchRow(RowIcon icon, QString title, QWidget* parent = nullptr);

  // The owner's value; only this moves the switch.
  void setOn(bool on);
  bool isOn() const { return isChecked(); }

 signals:
  // The user asks for `wanted` (the other value); the switch has not moved.
  void toggleRequested(bool wanted);

 protected:
  // A click leaves the value to the owner.
  void nextCheckState() override {}
  void paintTrailing(QPainter& painter, const QRectF& box) override;
};

}  // namespace bw
