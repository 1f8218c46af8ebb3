#include "app/widgets/navigator.h"

#include <QDialog>

#include "app/theme/theme_controller.h"

namespace bw {

Navigator::Navigator(QWidget* parent) : QStackedWidget(parent) {}

void Navigator::push(QWidget* page) {
  addWidget(page);
  setCurrentWidget(page);
  emit depthChanged(count());
}

void Navigator::pop() {
  if (count() <= 1) return;
  QWidget* top = widget(count() - 1);
  removeWidget(top);
  top->deleteLater();
  emit depthChanged(count());
}

void Navigator::popToFirst() {
  for (const QPointer<QDialog>& dialog : std::as_const(_dialogs)) {
    if (dialog) dialog->reject();
  }
  _dialogs.clear();
  while (count() > 1) pop();
}

void Navigator::setRoot(QWidget* page) {
  while (count() > 0) {
    QWidget* old = widget(0);
    removeWidget(old);
    old->deleteLater();
  }
  push(page);
}

void Navigator::openDialog(QDialog* dialog) {
  if (!dialog->parent()) dialog->setParent(this, dialog->windowFlags() | Qt::Dialog);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  _dialogs.append(dialog);
  connect(dialog, &QDialog::finished, this, [this, dialog] { _dialogs.removeAll(QPointer<QDialog>(dialog)); });
  dialog->open();
}

int Navigator::openDialogs() const {
  int open = 0;
  for (const QPointer<QDialog>& dialog : _dialogs) open += dialog && dialog->isVisible() ? 1 : 0;
  return open;
}

void repaintOnThemeChange(QWidget* widget) {
  if (ThemeController* theme = ThemeController::instance()) {
    QObject::connect(theme, &ThemeController::changed, widget, [widget] { widget->update(); });
  }
}

}  // namespace bw
