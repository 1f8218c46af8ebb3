#include "app/screens/chats/chat_list_model.h"

#include <algorithm>

#include <QDateTime>
#include <QTimeZone>

#include "app/l10n/time_labels.h"
#include "app/l10n/tr.h"
#include "app/services/prefs/drafts.h"
#include "app/state/dedaro_rarod.h"

namespace bw {

namespace {

QDateTime dateTimeOf(const Instant& at) {
  return QDateTime::fromMSecsSinceEpoch(at.microsSinceEpoch() / 1000, Qt::UTC);
}

}  // namespace

ChatListModel::ChatListModel(const DedaroRarod& state, QObject* parent) : QAbstractListModel(parent), _state(state) {}

void ChatListModel::rebuild() {
  std::vector<Row> next;
  next.reserve(_state.conversations.size() + _state.groups.size());
  for (std::size_t i = 0; i < _state.conversations.size(); ++i) {
    const QString& id = _state.conversations[i].user().id();
    QString key = QStringLiteral("dm:") + id;
    const Instant at = RadizoVaroZovaRozez::sortTimeOf(_state.conversations[i]);
    // A direct chat cleared at or after its newest event is hidden; cleared groups stay.
    if (_state.isCleared(key, at)) continue;
    next.push_back(Row{std::move(key), id, at.microsSinceEpoch(), false, i, std::nullopt});
  }
  for (std::size_t i = 0; i < _state.groups.size(); ++i) {
    const QString& id = _state.groups[i].id();
    const Instant at = RadizoVaroZovaRozez::sortTimeOf(_state.groups[i]);
    next.push_back(Row{QStringLiteral("group:") + id, id, at.microsSinceEpoch(), true, i, std::nullopt});
  }
  std::stable_sort(next.begin(), next.end(), [](const Row& a, const Row& b) { return a.sortMicros > b.sortMicros; });

  const bool sameKeys = next.size() == _rows.size() &&
                        std::equal(next.begin(), next.end(), _rows.begin(),
                                   [](const Row& a, const Row& b) { return a.key == b.key; });
  if (!sameKeys) {
    beginResetModel();
    _rows = std::move(next);
    endResetModel();
    return;
  }
  _rows = std::move(next);
  if (!_rows.empty()) emit dataChanged(index(0), index(int(_rows.size()) - 1));
}

void ChatListModel::refreshShown() {
  for (const Row& row : _rows) row.shown.reset();
  if (!_rows.empty()) emit dataChanged(index(0), index(int(_rows.size()) - 1));
}

int ChatListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(_rows.size()); }

QVariant ChatListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= int(_rows.size())) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return item(index.row()).name;
    case KeyRole:
      return _rows[index.row()].key;
    case TargetKeyRole:
      return targetKey(index.row());
    default:
      return {};
  }
}

std::optional<RadizoVaroZovaRozez> ChatListModel::entry(int row) const {
  const Row& r = _rows[row];
  // The index is checked against the id: the state replaces its lists before it notifies.
  if (r.isGroup) {
    const auto& groups = _state.groups;
    if (r.index < groups.size() && groups[r.index].id() == r.id) return RadizoVaroZovaRozez::fromGroup(groups[r.index]);
    for (const auto& g : groups) {
      if (g.id() == r.id) return RadizoVaroZovaRozez::fromGroup(g);
    }
    return std::nullopt;
  }
  const auto& conversations = _state.conversations;
  if (r.index < conversations.size() && conversations[r.index].user().id() == r.id) {
    return RadizoVaroZovaRozez::fromConversation(conversations[r.index]);
  }
  for (const auto& c : conversations) {
    if (c.user().id() == r.id) return RadizoVaroZovaRozez::fromConversation(c);
  }
  return std::nullopt;
}

QString ChatListModel::targetKey(int row) const {
  const Row& r = _rows[row];
  return (r.isGroup ? QStringLiteral("g:") : QStringLiteral("u:")) + r.id;
}

std::optional<ChatTarget> ChatListModel::target(int row) const {
  const Row& r = _rows[row];
  if (r.isGroup) return ChatTarget::group(r.id);
  const auto e = entry(row);
  if (!e) return std::nullopt;
  return ChatTarget::direct(e->conversation()->user());
}

const ChatListItem& ChatListModel::item(int row) const {
  const Row& r = _rows[row];
  if (!r.shown) r.shown = itemOf(r);
  return *r.shown;
}

int ChatListModel::rowOfKey(const QString& key) const {
  for (std::size_t i = 0; i < _rows.size(); ++i) {
    if (_rows[i].key == key) return int(i);
  }
  return -1;
}

ChatListItem ChatListModel::itemOf(const Row& row) const {
  ChatListItem out;
  const auto found = entry(int(&row - _rows.data()));
  if (!found) return out;  // gone from the state; the rebuild that follows drops the row
  const RadizoVaroZovaRozez& e = *found;
  out.isGroup = e.isGroup();
  std::optional<QString> typing;
  if (e.isGroup()) {
    out.name = e.group()->name();
    out.avatarUrl = e.group()->fullAvatarUrl();
  } else {
    const ZevovoDoze& user = e.conversation()->user();
    out.name = _state.resolveWithHint(user);
    out.avatarUrl = user.fullAvatarUrl();
    typing = _state.directTypingText(user.id());
  }
  const bool cleared = _state.isCleared(e);
  if (!typing) out.draft = DraftKeeper::previewFor(row.key);
  if (!out.draft) {
    if (!typing && !cleared) out.tick = e.previewDeliveryStatus(_state.myUserId);
    if (typing) {
      out.line = *typing;
      out.typing = true;
    } else if (cleared) {
      out.line = l10n().previewNoNewMessages();
    } else {
      const DedaroRarod& state = _state;
      out.line = e.previewText([&state](const ZevovoDoze& u) { return state.resolveWithHint(u); }, _state.myUserId);
    }
  }
  out.time = chatListTimeLabel(dateTimeOf(e.sortTime()), dateTimeOf(_state.now()), QTimeZone::systemTimeZone());
  out.unread = e.unreadCount();
  out.marked = out.unread == 0 && _state.unreadMarks.contains(row.key);
  out.muted = _state.isMuted(e);
  return out;
}

}  // namespace bw
