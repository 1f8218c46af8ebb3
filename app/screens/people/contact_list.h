#pragma once
// The people picker's lists: the contacts filtered as the user types (an address book can hold
// thousands, so the texts are lowered once and only the matching rows are painted), and the way a
// person's row is painted, shared by the contact rows and the lookup row.

#include <functional>
#include <optional>
#include <set>
#include <vector>

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include "app/models/chat_records.h"

namespace bw {

// The contacts left after `excludeIds`, and the ones a query keeps: its contact name or username
// holds the query in lower case, or its phone number without blanks holds the query without blanks.
class ContactFilter {
 public:
  void setContacts(std::vector<ContactEntry> contacts, const std::set<QString>& excludeIds);
  // Indexes into contacts(), in their order.
  std::vector<int> matches(const QString& query) const;
  const std::vector<ContactEntry>& contacts() const { return _contacts; }

 private:
  struct Keys {
    QString name;      // lower case
    QString username;  // lower case
    QString phone;     // without blanks
  };
  std::vector<ContactEntry> _contacts;
  std::vector<Keys> _keys;
};

class ContactListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { UserIdRole = Qt::UserRole + 1 };
  explicit ContactListModel(QObject* parent = nullptr);

  void setContacts(std::vector<ContactEntry> contacts, const std::set<QString>& excludeIds);
  void setQuery(const QString& query);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  const ContactEntry& entry(int row) const;

 private:
  ContactFilter _filter;
  QString _query;
  std::vector<int> _rows;
};

// What one person's row shows.
struct PersonRowLook {
  QString title;
  QString subtitle;
  std::optional<QString> avatarUrl;
  enum class End { none, chevron, checkBox } end = End::none;
  bool checked = false;
};

inline constexpr int kPersonRowHeight = 64;

void paintPersonRow(QPainter& painter, const QRect& rect, const PersonRowLook& look, bool hovered);

// Paints the contact rows: avatar, contact name in bold, phone number muted, a check box in
// multiple choice; a 1 px divider between rows.
class ContactDelegate : public QStyledItemDelegate {
 public:
  // `checked` tells whether a user id is ticked; none in single choice.
  ContactDelegate(std::function<bool(const QString&)> checked, QObject* parent = nullptr);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  std::function<bool(const QString&)> _checked;
};

// The one row of the user a lookup found.
class PersonRow : public QWidget {
  Q_OBJECT
 public:
  explicit PersonRow(QWidget* parent = nullptr);
  void setLook(PersonRowLook look);
  const PersonRowLook& look() const { return _look; }
  QSize sizeHint() const override { return {320, kPersonRowHeight}; }

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }

 private:
  PersonRowLook _look;
};

}  // namespace bw
