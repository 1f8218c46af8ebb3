#pragma once
// The chat list's rows: every direct chat that is not cleared and every group, newest first, read
// from the central state. Rebuilding sorts times and positions only, never copying a record; what a
// row shows (name, second line, ticks, time, marks) is worked out from the state's record when it
// is first asked for, so a list of thousands costs only the rows on screen.

#include <memory>
#include <optional>
#include <vector>

#include <QAbstractListModel>
#include <QString>

#include "app/models/chat_list_row.h"
#include "app/screens/home/chat_target.h"

namespace bw {

class DedaroRarod;

// What one row shows.
struct ChatListItem {
  QString name;
  std::optional<QString> avatarUrl;
  bool isGroup = false;
  // The draft after "Draft:"; when set, nothing else is shown on the second line.
  std::optional<QString> draft;
  // The typing note, "No new messages" for a cleared chat, or the last message or call.
  QString line;
  bool typing = false;
  std::optional<DeliveryStatus> tick;
  QString time;
  int unread = 0;
  // Marked unread by hand while nothing is unread.
  bool marked = false;
  bool muted = false;
};

class ChatListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { KeyRole = Qt::UserRole + 1, TargetKeyRole };

  // The state must outlive the model.
  explicit ChatListModel(const DedaroRarod& state, QObject* parent = nullptr);

  // Reads the state again. The same chats in the same order only repaint; otherwise the model resets.
  void rebuild();
  // Forgets what the rows show (a draft, the language or the clock changed) and repaints them.
  void refreshShown();

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // The row's chat as the state holds it now; none when the state dropped it since the rebuild.
  std::optional<RadizoVaroZovaRozez> entry(int row) const;
  // The chat key: "dm:" + the other user's id, or "group:" + the group id.
  const QString& key(int row) const;
  // The ChatTarget key ("g:" or "u:" and the id), known without the record.
  QString targetKey(int row) const;
  std::optional<ChatTarget> target(int row) const;
  const ChatListItem& item(int row) const;
  // -1 when the chat is not in the list.
  int rowOfKey(const QString& key) const;

 private:
  struct Row {
    mutable QString key;  // made when first asked for
    QString id;  // the other user's or the group's id
    std::int64_t sortMicros = 0;
    bool isGroup = false;
    std::size_t index = 0;  // in the state's list at the rebuild
    // Apart from the row, worked out for the rows on screen only: a re-sort of thousands of chats
    // then moves small rows.
    mutable std::unique_ptr<ChatListItem> shown;
  };
  ChatListItem itemOf(const Row& row) const;

  const DedaroRarod& _state;
  std::vector<Row> _rows;
};

}  // namespace bw
