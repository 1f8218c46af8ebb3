#pragma once
// The window's page stack: pages pushed over the first one, and the dialogs opened on it, so that
// popping back to the first page closes those dialogs too.

#include <QList>
#include <QPointer>
#include <QStackedWidget>

class QDialog;

namespace bw {

class Navigator : public QStackedWidget {
  Q_OBJECT
 public:
  explicit Navigator(QWidget* parent = nullptr);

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

  int depth() const { return count(); }
  int openDialogs() const;

 signals:
  void depthChanged(int depth);

 private:
  QList<QPointer<QDialog>> _dialogs;
};

// Repaints `widget` each time the theme's colours change.
void repaintOnThemeChange(QWidget* widget);

}  // namespace bw
