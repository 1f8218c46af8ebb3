#include "app/widgets/navigator.h"

#include <QApplication>
#include <QDialog>

#include <utility>

#include "app/theme/theme_controller.h"
#include "app/utils/one_shot.h"

namespace bw {

// One awaited page's answer: a value, or none when the page went without one.
class PageWait : public OneShot<std::optional<QVariant>> {};

Navigator::Navigator(QWidget* parent) : QStackedWidget(parent) {}

Navigator::~Navigator() {
  // The pages go with the navigator; their awaiters learn it here, and an owner deleted among the
  // pages must not reach back into a navigator half torn down.
  for (const QMetaObject::Connection& link : std::as_const(_ownerLinks)) disconnect(link);
  // The dialogs are children too; one that reports its close while going must not reach `_dialogs`.
  for (const QPointer<QDialog>& dialog : std::as_const(_dialogs)) {
    if (dialog) disconnect(dialog, nullptr, this, nullptr);
  }
  for (const AwaitedPage& awaited : std::as_const(_waits)) {
    if (awaited.wait) awaited.wait->set(std::nullopt);
  }
}

PageWait* Navigator::waitOf(QWidget* page) const {
  for (const AwaitedPage& awaited : _waits) {
    if (awaited.page == page) return awaited.wait;
  }
  return nullptr;
}

void Navigator::push(QWidget* page) {
  addWidget(page);
  setCurrentWidget(page);
  emit depthChanged(count());
}

void Navigator::removePage(QWidget* page) {
  removeWidget(page);
  page->deleteLater();
  if (PageWait* wait = waitOf(page)) wait->set(std::nullopt);
  _waits.removeIf([page](const AwaitedPage& awaited) { return awaited.page == page || !awaited.page; });
}

void Navigator::removeFrom(QWidget* page) {
  while (count() > 0 && indexOf(page) >= 0) removePage(widget(count() - 1));
  emit depthChanged(count());
}

void Navigator::pop() {
  if (count() <= 1) return;
  removePage(widget(count() - 1));
  emit depthChanged(count());
}

void Navigator::popToFirst() {
  // Taken out first: each rejection's `finished` removes its dialog from the list.
  const QList<QPointer<QDialog>> dialogs = std::exchange(_dialogs, {});
  for (const QPointer<QDialog>& dialog : dialogs) {
    if (dialog) dialog->reject();
  }
  while (count() > 1) pop();
}

void Navigator::setRoot(QWidget* page) {
  while (count() > 0) removePage(widget(0));
  push(page);
}

QCoro::Task<std::optional<QVariant>> Navigator::pushForResult(QWidget* page, QPointer<QObject> owner) {
  PageWait wait;
  _waits.append({page, &wait});
  // A page deleted by someone else still answers.
  connect(page, &QObject::destroyed, &wait, [&wait] { wait.set(std::nullopt); });
  if (owner) {
    _ownerLinks.append(connect(owner, &QObject::destroyed, this, [this, page = QPointer<QWidget>(page)] {
      if (page && indexOf(page) >= 0) removeFrom(page);
    }));
  }
  push(page);
  // `this` is not touched after the wait: the navigator may be gone by then.
  auto answer = wait.wait();
  std::optional<QVariant> value = co_await answer;
  co_return value;
}

bool Navigator::finishPage(QWidget* from, QVariant value) {
  for (QWidget* w = from; w; w = w->parentWidget()) {
    auto* navigator = qobject_cast<Navigator*>(w->parentWidget());
    if (!navigator) continue;
    PageWait* wait = navigator->waitOf(w);
    if (!wait) continue;
    wait->set(std::move(value));
    navigator->removeFrom(w);
    return true;
  }
  return false;
}

Navigator* Navigator::enclosing(QWidget* widget) {
  for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
    if (auto* n = qobject_cast<Navigator*>(w)) return n;
  }
  return nullptr;
}

Navigator* Navigator::outermost(QWidget* widget) {
  Navigator* found = nullptr;
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* n = qobject_cast<Navigator*>(w)) found = n;
  }
  return found;
}

void Navigator::openDialog(QDialog* dialog) {
  if (!dialog->parent()) dialog->setParent(this, dialog->windowFlags() | Qt::Dialog);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  _dialogs.append(dialog);
  connect(dialog, &QDialog::finished, this, [this, dialog] { _dialogs.removeAll(QPointer<QDialog>(dialog)); });
  if (_covered) {
    hold(dialog, false);
    return;
  }
  dialog->open();
}

void Navigator::setCovered(bool covered) {
  if (covered == _covered) return;
  _covered = covered;
  if (covered) {
    // Top-level windows are not hidden with their parent: each is hidden here, or its window
    // modality would also block the cover's own button.
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (window->isVisible() && ownsWindow(window)) {
        window->hide();
        hold(window, true);
      }
    }
    return;
  }
  const QList<Held> held = std::exchange(_held, {});
  for (const Held& h : held) {
    if (!h.window) continue;
    auto* dialog = qobject_cast<QDialog*>(h.window.data());
    if (dialog && !h.opened) {
      dialog->open();
    } else {
      h.window->show();
    }
  }
}

void Navigator::hold(QWidget* window, bool opened) {
  _held.append({window, opened});
  // A dialog that ends while held (popped, or answered by code) is not shown again.
  if (auto* dialog = qobject_cast<QDialog*>(window)) {
    connect(dialog, &QDialog::finished, this, [this, dialog] {
      _held.removeIf([dialog](const Held& h) { return h.window == dialog; });
    });
  }
}

// The windows opened by the pages: parented somewhere inside this navigator, or straight to its
// window (file pickers). Windows of the call layer are neither.
bool Navigator::ownsWindow(const QWidget* window) const {
  if (window == this->window()) return false;
  if (window->parentWidget() == this->window()) return true;
  for (const QWidget* w = window->parentWidget(); w; w = w->parentWidget()) {
    if (w == this) return true;
  }
  return false;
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
