/*
 * Shows a menu of painted rows at a point and completes with the value of the chosen row, or with
 * none. Each row reports its choice through a callback that stores the value in a one-shot and
 * closes the menu; a dismissal, the menu's deletion or the end of the `over` widget leads to an
 * empty answer instead. The one-shot lives in the coroutine's frame and is the context of the
 * menu's connections, so these end with it.
 */
#include "app/widgets/popup_menu.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QWidgetAction>

#include "app/theme/app_colors.h"
#include "app/theme/theme_controller.h"
#include "app/utils/one_shot.h"

namespace bw {

namespace {

// One entry: painted, highlighted under the pointer or with the keyboard focus, chosen by a click,
// Enter or Space.
class MenuRow : public QWidget {
 public:
  MenuRow(PopupMenuItem item, PopupMenuMetrics metrics, std::function<void(const QString&)> choose, QWidget* parent)
      : QWidget(parent), _item(std::move(item)), _metrics(metrics), _choose(std::move(choose)) {
    // Reads the member, since the parameter `item` has already been moved from.
    setObjectName(QStringLiteral("menuRow:") + _item.value);
    setAccessibleName(_item.label);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
  }
  const PopupMenuItem& item() const { return _item; }

  QSize sizeHint() const override {
    const int text = fontMetrics().horizontalAdvance(_item.label);
    // With a 20 px icon, a gap of 12 and a 100 px label this is 16 + 20 + 12 + 100 + 16 + 8 = 172.
    // Painting leaves the label 172 - 48 - 16 = 108 px, 8 more than it measured.
    return {kSide + _metrics.iconSize + _metrics.gap + text + kSide + 8, _metrics.rowHeight};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppColors& c = appColors();
    QPainter p(this);
    if (underMouse() || hasFocus()) p.fillRect(rect(), compositeOver(c.accent, 0.12, c.surface));
    const QColor color = _item.color.value_or(c.text);
    const QRectF box(kSide, (height() - _metrics.iconSize) / 2.0, _metrics.iconSize, _metrics.iconSize);
    // Without an icon its column stays blank, so the labels of all rows still line up.
    if (_item.icon) _item.icon(p, box, color);
    p.setPen(color);
    const int x = kSide + _metrics.iconSize + _metrics.gap;
    p.drawText(QRect(x, 0, width() - x - kSide, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
               _item.label);
  }
  void enterEvent(QEnterEvent*) override {
    // Taking the focus lets the arrow keys go on from the row under the pointer.
    setFocus(Qt::MouseFocusReason);
    update();
  }
  void leaveEvent(QEvent*) override { update(); }
  void focusInEvent(QFocusEvent*) override { update(); }
  void focusOutEvent(QFocusEvent*) override { update(); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) _choose(_item.value);
  }
  void keyPressEvent(QKeyEvent* event) override {
    switch (event->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
      case Qt::Key_Space:
        _choose(_item.value);
        return;
      case Qt::Key_Down:
      case Qt::Key_Up:
        // Rows are widgets: the menu's own arrow keys do not reach them.
        if (!focusNextPrevChild(event->key() == Qt::Key_Down)) event->ignore();
        return;
      default:
        // Other keys go up to the menu, which closes itself on Escape.
        event->ignore();
    }
  }

 private:
  static constexpr int kSide = 16;
  PopupMenuItem _item;
  PopupMenuMetrics _metrics;
  std::function<void(const QString&)> _choose;
};

}  // namespace

// Popup menus have no parent, so they are found among the top-level widgets. One that is hidden
// and awaiting deletion does not count.
QMenu* shownPopupMenu(const QString& objectName) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* menu = qobject_cast<QMenu*>(w);
    if (menu && menu->isVisible() && menu->objectName() == objectName) return menu;
  }
  return nullptr;
}

QCoro::Task<std::optional<QString>> popupMenu(QPointer<QWidget> over, std::vector<PopupMenuItem> items, QPoint position,
                                              QString objectName, PopupMenuMetrics metrics) {
  if (!over || items.empty()) co_return std::nullopt;
  const AppColors& c = appColors();
  OneShot<std::optional<QString>> chosen;
  // Without a parent, so that the page's end closes it rather than deleting it under its awaiter.
  QPointer<QMenu> menu = new QMenu();
  menu->setObjectName(objectName);
  menu->setStyleSheet(QStringLiteral("QMenu { background: %1; color: %2; padding: 6px 0; border: 1px solid %3; }")
                          .arg(c.surface.name(), c.text.name(), c.divider.name()));
  QObject::connect(over.data(), &QObject::destroyed, menu.data(), &QMenu::close);
  QWidget* first = nullptr;
  for (PopupMenuItem& item : items) {
    auto* action = new QWidgetAction(menu.data());
    auto* row = new MenuRow(std::move(item), metrics,
                            [&chosen, menu](const QString& value) {
                              // The value has to be set before closing, because closing queues the
                              // empty answer.
                              chosen.set(value);
                              if (menu) menu->close();
                            },
                            menu.data());
    // The action takes ownership of the row and is itself a child of the menu, so deleting the
    // menu frees both.
    action->setDefaultWidget(row);
    menu->addAction(action);
    if (!first) first = row;
  }
  // A choice is set before the menu hides; a dismissal finds nothing set one turn later.
  QObject::connect(menu.data(), &QMenu::aboutToHide, &chosen, [&chosen] {
    QTimer::singleShot(0, &chosen, [&chosen] { chosen.set(std::nullopt); });
  });
  // A menu deleted without having been closed must answer too, or the awaiter would wait forever.
  QObject::connect(menu.data(), &QObject::destroyed, &chosen, [&chosen] { chosen.set(std::nullopt); });
  // Returns at once, unlike `exec`, so no nested event loop runs; the focus is set afterwards,
  // when the row is visible.
  menu->popup(position);
  if (first) first->setFocus(Qt::PopupFocusReason);
  auto answer = chosen.wait();
  std::optional<QString> value = co_await answer;
  // Deleted from the event loop, as the menu may still be inside one of its own handlers.
  if (menu) menu->deleteLater();
  // When the asking widget has gone during the wait, even a choice already made is dropped.
  if (!over) co_return std::nullopt;
  co_return value;
}

}  // namespace bw
