/*
 * Turns the state's two lists, direct chats and groups, into one sorted list of light rows.
 * rebuild() fixes which chats are listed and in what order, and a row keeps just an id, a time and
 * a position in the state's list. Everything else is fetched later: item() asks itemOf(), which
 * finds the record through entry() and stores the result in the row. Stored items go stale when
 * the state, a draft, the language or the clock changes, so rebuild() or refreshShown() must
 * follow. The row accessors index without a range check, so callers must pass a valid row.
 */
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
  const auto& conversations = _state.conversations;
  const auto& groups = _state.groups;
  // Positions run through both lists: with 3 direct chats firstGroup is 3, and position 4 means
  // groups[1].
  const std::size_t firstGroup = conversations.size();
  // Small (time, position) pairs are sorted, not rows; positions count the direct chats, then the groups.
  struct Order {
    std::int64_t micros;
    std::size_t pos;
  };
  std::vector<Order> order;
  order.reserve(conversations.size() + groups.size());
  // One buffer serves every key looked up among the cleared chats.
  const bool anyCleared = !_state.clearedAt.empty();
  // The first three characters, "dm:", stay in the buffer and only the id behind them is replaced
  // in each round. Without cleared chats no key is built at all.
  QString key = QStringLiteral("dm:");
  for (std::size_t i = 0; i < conversations.size(); ++i) {
    const Instant at = RadizoVaroZovaRozez::sortTimeOf(conversations[i]);
    if (anyCleared) {
      key.truncate(3);
      key.append(conversations[i].user().id());
      // A direct chat cleared at or after its newest event is hidden; cleared groups stay.
      if (_state.isCleared(key, at)) continue;
    }
    order.push_back({at.microsSinceEpoch(), i});
  }
  for (std::size_t i = 0; i < groups.size(); ++i)
    order.push_back({RadizoVaroZovaRozez::sortTimeOf(groups[i]).microsSinceEpoch(), firstGroup + i});
  // Newest first; equal times keep the state's order, as a stable sort would.
  std::sort(order.begin(), order.end(),
            [](const Order& a, const Order& b) { return a.micros != b.micros ? a.micros > b.micros : a.pos < b.pos; });

  auto isGroupAt = [&](std::size_t pos) { return pos >= firstGroup; };
  auto idAt = [&](std::size_t pos) -> const QString& {
    return pos < firstGroup ? conversations[pos].user().id() : groups[pos - firstGroup].id();
  };
  auto indexAt = [&](std::size_t pos) { return pos < firstGroup ? pos : pos - firstGroup; };
  // The sizes are compared first because this form of std::equal would otherwise read past the end
  // of _rows. Kind and id are both compared, since a user and a group could have the same id.
  const bool sameChats = order.size() == _rows.size() &&
                         std::equal(order.begin(), order.end(), _rows.begin(), [&](const Order& o, const Row& r) {
                           return r.isGroup == isGroupAt(o.pos) && r.id == idAt(o.pos);
                         });
  if (sameChats) {
    for (std::size_t k = 0; k < order.size(); ++k) {
      // The row keeps its id and any key already made. The index is still renewed: the state may
      // have moved the record in its own list although the sorted order is the same.
      Row& row = _rows[k];
      row.sortMicros = order[k].micros;
      row.index = indexAt(order[k].pos);
      row.shown.reset();
    }
    // An empty list has no first or last index to report.
    if (!_rows.empty()) emit dataChanged(index(0), index(int(_rows.size()) - 1));
    return;
  }
  // The new rows are complete before the reset begins, so views never meet a half-filled list.
  // Keys and shown items start empty and are made on demand.
  std::vector<Row> next;
  next.reserve(order.size());
  for (const Order& o : order)
    next.push_back(Row{QString(), idAt(o.pos), o.micros, isGroupAt(o.pos), indexAt(o.pos), nullptr});
  beginResetModel();
  _rows = std::move(next);
  endResetModel();
}

const QString& ChatListModel::key(int row) const {
  const Row& r = _rows[row];
  // A null key means not made yet; a finished one has at least its prefix. The returned reference
  // points into the row, so it must not be kept across a rebuild that replaces the rows.
  if (r.key.isNull()) r.key = (r.isGroup ? QStringLiteral("group:") : QStringLiteral("dm:")) + r.id;
  return r.key;
}

void ChatListModel::refreshShown() {
  for (const Row& row : _rows) row.shown.reset();
  if (!_rows.empty()) emit dataChanged(index(0), index(int(_rows.size()) - 1));
}

// The list is flat, so a valid parent has no children.
int ChatListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(_rows.size()); }

QVariant ChatListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= int(_rows.size())) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return item(index.row()).name;
    case KeyRole:
      return key(index.row());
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
    // The stored index is only a shortcut. If a new chat was put in front since the rebuild, the
    // record once at 5 is now at 6, the id at 5 does not match, and the search by id finds it.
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
  // Not the same as key(): for a user with id 42 this gives "u:42", while key() gives "dm:42".
  return (r.isGroup ? QStringLiteral("g:") : QStringLiteral("u:")) + r.id;
}

std::optional<ChatTarget> ChatListModel::target(int row) const {
  const Row& r = _rows[row];
  // A group's target needs only the id, so it exists even after the state dropped the group. A
  // direct target needs the user's record and can be missing.
  if (r.isGroup) return ChatTarget::group(r.id);
  const auto e = entry(row);
  if (!e) return std::nullopt;
  return ChatTarget::direct(e->conversation()->user());
}

const ChatListItem& ChatListModel::item(int row) const {
  const Row& r = _rows[row];
  // The reference stays valid until the item is reset or the rows are replaced, so callers should
  // use it at once.
  if (!r.shown) r.shown = std::make_unique<ChatListItem>(itemOf(r));
  return *r.shown;
}

int ChatListModel::rowOfKey(const QString& key) const {
  const bool group = key.startsWith(QLatin1String("group:"));
  // A key in another form, such as "u:42", gives -1. Otherwise 6 or 3 characters of prefix are cut
  // off and the kind is compared separately.
  if (!group && !key.startsWith(QLatin1String("dm:"))) return -1;
  const QStringView id = QStringView(key).mid(group ? 6 : 3);
  for (std::size_t i = 0; i < _rows.size(); ++i) {
    if (_rows[i].isGroup == group && _rows[i].id == id) return int(i);
  }
  return -1;
}

ChatListItem ChatListModel::itemOf(const Row& row) const {
  ChatListItem out;
  // The row number comes from the element's address, so `row` must be an element of _rows itself
  // and never a copy.
  const int rowIndex = int(&row - _rows.data());
  const auto found = entry(rowIndex);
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
  // Order of precedence for the second line: typing, then a draft, then the note for a cleared
  // chat, then the last message or call. Typing is looked up for direct chats only.
  if (!typing) out.draft = DraftKeeper::previewFor(key(rowIndex));
  if (!out.draft) {
    // The tick belongs to the last message, so it is left out when typing or the cleared note
    // takes its place.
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
  // Requires an unread count of 0, so the dot and the count pill never appear together in a row.
  out.marked = out.unread == 0 && _state.unreadMarks.contains(key(rowIndex));
  out.muted = _state.isMuted(e);
  return out;
}

}  // namespace bw
