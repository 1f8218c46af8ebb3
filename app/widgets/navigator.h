#pragma once
// The window's page stack: pages pushed over the first one, and the dialogs opened on it, so that
// popping back to the first page closes those dialogs too. A page can also be awaited for the value
// it ends with (a picker's choice).

#include <optional>

#include <QList>
#include <QPointer>
#include <QStackedWidget>
#include <QVariant>
#include <qcoro/qcorotask.h>

class QDialog;

namespace bw {

class PageWait;

class Navigator : public QStackedWidget {
  Q_OBJECT
 public:
  explicit Navigator(QWidget* parent = nullptr);
  ~Navigator() override;

  // Takes ownership; the page is shown at once.
  void push(QWidget* page);
  // Removes the top page unless it is the first.
  void pop();
  // Closes every dialog and every page above the first.
  void popToFirst();
  // Sets the first page, replacing the whole stack.
  void setRoot(QWidget* page);
  // Opens `dialog` window-modal over the navigator and tracks it until it closes.
  void openDialog(QDialog* dialog);

  // Pushes `page` and completes with the value the page ends with (`finishPage`), or with none when
  // it goes any other way: the back arrow, `popToFirst`, `setRoot`, or the navigator's own end.
  // When `owner` is given and goes first, the page is taken off too: its answer has nobody to go to.
  // The task resumes from the event loop, never inside a pop or a destructor.
  QCoro::Task<std::optional<QVariant>> pushForResult(QWidget* page, QPointer<QObject> owner = {});
  // Ends the awaited page that holds `from` with `value`, taking it (and any page above it) off
  // its navigator. False, and nothing changes, when `from` is on no awaited page.
  static bool finishPage(QWidget* from, QVariant value);

  // The nearest navigator above `widget`, and the outermost (the window's); null when none.
  static Navigator* enclosing(QWidget* widget);
  static Navigator* outermost(QWidget* widget);

  int depth() const { return count(); }
  int openDialogs() const;

  // While covered (the app lock), no window of the pages shows: the dialogs open are hidden, those
  // opened meanwhile wait, and uncovering shows them all again in their order.
  void setCovered(bool covered);
  bool covered() const { return _covered; }

 signals:
  void depthChanged(int depth);

 private:
  struct AwaitedPage {
    QPointer<QWidget> page;  // null once deleted, so a new page at the same address never matches
    QPointer<PageWait> wait;
  };
  void removePage(QWidget* page);
  // Takes `page` and every page above it off the stack.
  void removeFrom(QWidget* page);
  PageWait* waitOf(QWidget* page) const;

  QList<QPointer<QDialog>> _dialogs;
  QList<AwaitedPage> _waits;
  QList<QMetaObject::Connection> _ownerLinks;
  struct Held {
    QPointer<QWidget> window;
    bool opened = false;  // hidden while open, rather than not yet opened
  };
  void hold(QWidget* window, bool opened);
  bool ownsWindow(const QWidget* window) const;

  QList<Held> _held;
  bool _covered = false;
};

// Awaits `page` on `navigator` for a value of type T (stored in the page's QVariant with
// QVariant::fromValue); none when the page ends without one or with a value of another type.
template <typename T>
QCoro::Task<std::optional<T>> pushForResult(Navigator* navigator, QWidget* page, QPointer<QObject> owner = {}) {
  auto waiting = navigator->pushForResult(page, std::move(owner));
  const std::optional<QVariant> value = co_await std::move(waiting);
  if (!value || !value->canConvert<T>()) co_return std::nullopt;
  co_return std::optional<T>(value->value<T>());
}

// Repaints `widget` each time the theme's colours change.
void repaintOnThemeChange(QWidget* widget);

}  // namespace bw
