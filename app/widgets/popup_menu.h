#pragma once
// A themed pop-up menu of painted entries (icon, gap, label, an optional colour for both), awaited
// for the value of the chosen entry. The entries are painted rows, so one of them can stand in its
// own colour (a red last entry), which QMenu's own items cannot.

#include <functional>
#include <optional>
#include <vector>

#include <QColor>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

class QMenu;
class QPainter;
class QRectF;
class QWidget;

namespace bw {

struct PopupMenuItem {
  QString value;
  // Paints the icon into its box in the given colour.
  std::function<void(QPainter&, const QRectF&, const QColor&)> icon;
  QString label;
  // Icon and label; none is the theme's text colour.
  std::optional<QColor> color{};
};

struct PopupMenuMetrics {
  int rowHeight = 48;
  int iconSize = 19;
  int gap = 12;  // between the icon and the label
};

// Shows the entries at the global `position` and yields the chosen entry's value; none when the
// menu was dismissed, or when `over` went (the menu closes with it). The menu is a QMenu named
// `objectName`; each row is a widget named "menuRow:" and its value.
QCoro::Task<std::optional<QString>> popupMenu(QPointer<QWidget> over, std::vector<PopupMenuItem> items, QPoint position,
                                              QString objectName, PopupMenuMetrics metrics = {});

// The menu `popupMenu` shows now, for tests; null when none.
QMenu* shownPopupMenu(const QString& objectName);

}  // namespace bw
