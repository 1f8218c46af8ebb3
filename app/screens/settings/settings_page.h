#pragma once
// The frame every settings pane and its pages share: an app bar with the title (and a back button
// on a page pushed over a pane), then a list at most 640 px wide, centred, that scrolls. In place
// of the list the page can show a progress arc or a centred line of text.
//
// A pane fills its rows once and sets their texts and values in `refresh()`, which runs again on
// every change of the pane's owners, of the language and of the theme.

#include <functional>

#include <QPointer>
#include <QWidget>

#include "app/widgets/list_row.h"

class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace bw {

class IconButton;
class Navigator;

class SettingsPage : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kListWidth = 640;

  // `pushed`: a page over a pane, closed by its back button and by Esc.
  explicit SettingsPage(bool pushed = false, QWidget* parent = nullptr);

  void setTitle(const QString& title);
  QString title() const;

  // Rows are added to the end of the list.
  ListRow* addRow(RowIcon icon, const QString& title, std::function<void()> onTap = {});
  SwitchRow* addSwitch(RowIcon icon, const QString& title, std::function<void(bool)> onToggle);
  QLabel* addHeading(const QString& text);
  void addDivider();
  // A paragraph of text (muted unless `plain`), wrapped, with the list's side margins.
  QLabel* addText(const QString& text, Qt::Alignment alignment = Qt::AlignLeft, bool plain = false);
  void addWidget(QWidget* widget, Qt::Alignment alignment = {});
  void addSpacing(int px);
  QVBoxLayout* listLayout() const { return _list; }

  // What the body shows: the list, a centred progress arc, or a centred muted text.
  void showList();
  void showProgress();
  void showMessage(const QString& text);
  bool showsProgress() const;
  bool showsList() const;
  QString message() const;

  // The navigator the page stands in (its pages go there); null outside one.
  Navigator* navigator() const;
  // Pushes `page` over this one in its navigator.
  void push(QWidget* page);
  // Pops this page when it is the top of its navigator.
  void close();

 protected:
  // Sets every text and value from the owners; the default does nothing.
  virtual void refresh() {}
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  bool _pushed;
  QLabel* _title = nullptr;
  IconButton* _back = nullptr;
  QStackedWidget* _body = nullptr;
  QScrollArea* _scroll = nullptr;
  QVBoxLayout* _list = nullptr;
  QLabel* _message = nullptr;
};

// Calls `pane->refresh`-like `onChange` whenever `owner` emits `changed()`, with `context` as the
// connection's context.
template <class Owner>
void refreshOn(Owner* owner, QObject* context, std::function<void()> onChange) {
  if (owner) QObject::connect(owner, &Owner::changed, context, std::move(onChange));
}

}  // namespace bw
