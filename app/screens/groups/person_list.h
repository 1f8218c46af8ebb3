#pragma once
// A painted list of people: avatar, name, an optional subtitle, a label at the end and small icon
// buttons hit-tested inside the row. One widget for the whole list, so a group of hundreds of
// members refreshes by swapping its rows' data, never by making widgets.

#include <optional>
#include <vector>

#include <QColor>
#include <QString>
#include <QWidget>

#include "app/widgets/icons.h"

namespace bw {

struct PersonListAction {
  QString key;  // what `actionTriggered` reports
  Icon icon;
  QString tooltip;
  std::optional<QColor> ink;  // none: the muted text colour
  bool enabled = true;
  bool operator==(const PersonListAction&) const = default;
};

struct PersonListRow {
  QString id;
  std::optional<QString> avatarUrl;
  QString title;
  QString subtitle;
  bool subtitleAccent = false;  // "Online": accent text, semi-bold
  QString endLabel;
  std::vector<PersonListAction> actions;
  bool clickable = true;
  bool operator==(const PersonListRow&) const = default;
};

class PersonList : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kRowHeight = 60;

  explicit PersonList(QWidget* parent = nullptr);

  // Replaces the rows in place; repaints only when something shown changed.
  void setRows(std::vector<PersonListRow> rows);
  const std::vector<PersonListRow>& rows() const { return _rows; }
  // Where row `row` and its action `action` are, in the list's coordinates (for tests and hit tests).
  QRect rowRect(int row) const;
  QRect actionRect(int row, int action) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

 signals:
  void activated(int row);
  void actionTriggered(int row, const QString& key);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;

 private:
  struct Hit {
    int row = -1;
    int action = -1;
  };
  Hit hitAt(const QPoint& pos) const;
  void setHover(Hit hit);

  std::vector<PersonListRow> _rows;
  Hit _hover;
  Hit _pressed;
  int _current = -1;  // the keyboard's row
};

}  // namespace bw
