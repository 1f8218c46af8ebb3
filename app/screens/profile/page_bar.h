#pragma once
// The app bar of a page pushed on a navigator: a back arrow that pops the page, the title, and
// the page's own buttons at the right.

#include <QWidget>

class QHBoxLayout;
class QLabel;

namespace bw {

class IconButton;

class PageBar : public QWidget {
  Q_OBJECT
 public:
  PageBar(QString title, QWidget* page);
  void setTitle(const QString& title);
  // Adds a button at the right end; the bar takes it.
  void addAction(QWidget* action);
  IconButton* backButton() const { return _back; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QHBoxLayout* _row = nullptr;
  QLabel* _title = nullptr;
  IconButton* _back = nullptr;
};

// Pops `page` off the nearest navigator above it when it is that navigator's top page.
void popPage(QWidget* page);

}  // namespace bw
