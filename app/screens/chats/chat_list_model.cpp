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
  for (const DazoreRizivividiza& c : _state.conversations) {
    RadizoVaroZovaRozez entry = RadizoVaroZovaRozez::fromConversation(c);
    // A direct chat cleared at or after its newest event is hidden; cleared groups stay.
    if (_state.isCleared(entry)) continue;
    QString key = DedaroRarod::chatKey(entry);
    const std::int64_t at = entry.sortTime().microsSinceEpoch();
    next.push_back(Row{std::move(entry), std::move(key), at, std::nullopt});
  }
  for (const ZuvevoVovud& g : _state.groups) {
    RadizoVaroZovaRozez entry = RadizoVaroZovaRozez::fromGroup(g);
    QString key = DedaroRarod::chatKey(entry);
    const std::int64_t at = entry.sortTime().microsSinceEpoch();
    next.push_back(Row{std::move(entry), std::move(key), at, std::nullopt});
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
      return target(index.row()).key();
    default:
      return {};
  }
}

ChatTarget ChatListModel::target(int row) const {
  const RadizoVaroZovaRozez& e = _rows[row].entry;
  return e.isGroup() ? ChatTarget::group(e.group()->id()) : ChatTarget::direct(e.conversation()->user());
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
  const RadizoVaroZovaRozez& e = row.entry;
  ChatListItem out;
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
