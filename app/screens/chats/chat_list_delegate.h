#pragma once
// Paints one chat-list row from its ChatListItem: the avatar (or the tick box in selection mode),
// the name, the second line, and the time, mute, unread mark and count on the right. Painting is
// const and reads nothing but the model and the pane's marks.

#include <optional>

#include <QSet>
#include <QStyledItemDelegate>

namespace bw {

class ChatListDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  static constexpr int kRowHeight = 72;
  static constexpr int kAvatar = 40;

  explicit ChatListDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}

  // What the pane tells the rows; the pane repaints the view after changing them.
  bool selectMode = false;
  const QSet<QString>* selected = nullptr;
  // The ChatTarget key of the chat open in the shell.
  std::optional<QString> openKey;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // The unread pill's text: the count in full, never capped.
  static QString unreadText(int count) { return QString::number(count); }
};

}  // namespace bw
