#pragma once
// What the chat pane shows while no chat is open.

#include <QWidget>

namespace bw {

class EmptyChatPane : public QWidget {
  Q_OBJECT
 public:
  explicit EmptyChatPane(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};

// A page of the content area whose screen comes later: its title on the page background.
class PlaceholderPage : public QWidget {
  Q_OBJECT
 public:
  explicit PlaceholderPage(QString title, bool surface = false, QWidget* parent = nullptr);
  const QString& title() const { return _title; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString _title;
  bool _surface;
};

}  // namespace bw
