#pragma once
// The app bar of a page pushed on a navigator: a back arrow that pops the page, the title, and
// the page's own buttons at the right.

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace bw {

class IconButton;

class PageBar : public QWidget {
  Q_OBJECT
 public:
  PageBar(QString title, QWidget* page);
  void setTitle(const QString& title);
  // Adds a button at the right end; the bar takes it.
  void addButton(QWidget* button);
  IconButton* backButton() const { return _back; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QHBoxLayout* _row = nullptr;
  QLabel* _title = nullptr;
  IconButton* _back = nullptr;
};

// A scrolling column at most `maxWidth` px wide, centred, with 20 px padding: its layout, whose
// parent widget is the column; `*area` is the scroll area to place (owned by `parent` until placed).
QVBoxLayout* scrollingColumn(QWidget* parent, QScrollArea** area, int maxWidth = 520);

// Pops `page` off the nearest navigator above it when it is that navigator's top page.
void popPage(QWidget* page);

}  // namespace bw
