// DedaroRarod: the chat lists with their previews, phone-book names and contacts, chat
// preferences, blocked users, backup status, group members, and naming and finding users.
#include <algorithm>
#include <unordered_set>

#include "app/l10n/tr.h"
#include "app/services/core/app_log.h"
#include "app/services/core/detached.h"
#include "app/services/prefs/preference_store.h"
#include "app/state/dedaro_rarod.h"
#include "app/state/quietly.h"
#include "app/utils/errors.h"

namespace bw {

namespace {

// Throws if the value is not a string. Callers test the type first or let the exception reject the
// whole reply.
QString text(const Json& value) { return QString::fromStdString(value.get<std::string>()); }

// No "muted" object means no mutes, but a single unreadable time throws. The caller then keeps its
// former mutes instead of silently losing one of them.
std::map<QString, Instant> timesOf(const Json& data) {
  std::map<QString, Instant> out;
  const auto muted = data.find("muted");
  if (muted == data.end() || !muted->is_object()) return out;
  for (const auto& [id, value] : muted->items()) {
    const auto at = value.is_string() ? Instant::parse(text(value)) : std::nullopt;
    if (!at) throw FormatError(QStringLiteral("mute time"));
    out.emplace(QString::fromStdString(id), *at);
  }
  return out;
}

}  // namespace

QCoro::Task<> DedaroRarod::loadConversations() {
  const std::weak_ptr<bool> alive = _alive;
  loadingConversations = true;
  notifyListeners();
  try {
    // Thrown inside the try, so that a missing api takes the same way out as a failed request: it
    // is logged and loadingConversations is set back to false.
    if (!api) throw StateError(kLinkAgain);
    auto fetching = api->fetchConversations();
    std::vector<DazoreRizivividiza> fetched = co_await std::move(fetching);
    if (alive.expired()) co_return;
    const auto currentOf = [this](const QString& userId) -> const DazoreRizivividiza* {
      for (const auto& c : conversations) {
        if (c.user().id() == userId) return &c;
      }
      return nullptr;
    };
    // A changed time of the last call means that the open chat's call history is out of date. Both
    // times must be read here, while conversations still holds the old rows; a first call, none
    // before and 10:20 now, counts as a change too.
    if (openUserId) {
      std::optional<Instant> before, after;
      if (const auto* c = currentOf(*openUserId); c && c->lastCall()) before = c->lastCall()->createdAt();
      for (const auto& c : fetched) {
        if (c.user().id() == *openUserId && c.lastCall()) after = c.lastCall()->createdAt();
      }
      if (before != after) detached(refreshCalls(*openUserId));
    }
    // Also needs the old rows: the last call known so far is handed over beside the new one, and
    // after the assignment below both would be the same.
    for (const auto& row : fetched) {
      const auto* current = currentOf(row.user().id());
      _maybeNotifyMissedCall(QStringLiteral("dm:") + row.user().id(), row.lastCall(),
                             current ? current->lastCall() : std::nullopt, false, resolveWithHint(row.user()));
    }
    std::vector<DazoreRizivividiza> next;
    next.reserve(fetched.size());
    for (const auto& row : fetched) {
      const auto* current = currentOf(row.user().id());
      // A decrypted or local preview is not part of the fetched row, so the present one is kept
      // unless it is older than the last message. With a last message of 10:05, a preview of 10:05
      // stays and one of 10:04 is dropped until refreshPreviews brings the new one.
      if (current && current->preview() && !(current->preview()->createdAt() < row.lastMessage().createdAt())) {
        next.push_back(row.copyWith({.preview = current->preview()}));
      } else {
        next.push_back(row);
      }
    }
    // The user is looking at this chat, so new messages in it are reported as read and the row
    // shows 0. Without focus the count stays, and _onWindowFocus deals with it later.
    if (openUserId && windowFocused()) {
      for (auto& row : next) {
        if (row.user().id() != *openUserId) continue;
        if (row.unreadCount() > 0) _markRead(*openUserId);
        row = row.copyWith({.unreadCount = 0});
      }
    }
    conversations = std::move(next);
    loadingConversations = false;
    notifyListeners();
    // Must follow the assignment, because _allKnownPhones collects the numbers from the new rows.
    _requestNames(_allKnownPhones());
    detached(refreshPreviews());
  } catch (const std::exception& e) {
    if (alive.expired()) co_return;
    detached(AppLog::write(QStringLiteral("loadConversations failed"), errorText(e)));
    loadingConversations = false;
    notifyListeners();
  }
}

// Works like loadConversations, with the comparison of old and new calls before the rows are
// replaced, but without a loading flag. Failures are logged and the old list stays.
QCoro::Task<> DedaroRarod::loadGroups() {
  const std::weak_ptr<bool> alive = _alive;
  try {
    if (!api) throw StateError(kLinkAgain);
    auto fetching = api->fetchGroups();
    std::vector<ZuvevoVovud> fetched = co_await std::move(fetching);
    if (alive.expired()) co_return;
    for (const auto& row : fetched) {
      const auto current = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.id() == row.id(); });
      _maybeNotifyMissedCall(QStringLiteral("group:") + row.id(), row.lastCall(),
                             current != groups.end() ? current->lastCall() : std::nullopt, true, row.name());
    }
    std::vector<ZuvevoVovud> next;
    next.reserve(fetched.size());
    for (const auto& row : fetched) {
      const auto current = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.id() == row.id(); });
      // Here the old preview is kept whatever its age, to avoid an empty row until
      // refreshGroupPreviews has its answer.
      next.push_back(current != groups.end() && current->preview() ? row.copyWith({.preview = current->preview()}) : row);
    }
    if (openGroupId && windowFocused()) {
      for (auto& row : next) {
        if (row.id() != *openGroupId) continue;
        if (row.unreadCount() > 0) detached(quietly(api->markGroupRead(row.id(), readReceiptsEnabled)));
        row = row.copyWith({.unreadCount = 0});
      }
    }
    groups = std::move(next);
    notifyListeners();
    _requestNames(_allKnownPhones());
    detached(refreshGroupPreviews());
  } catch (const std::exception& e) {
    if (alive.expired()) co_return;
    detached(AppLog::write(QStringLiteral("loadGroups failed"), errorText(e)));
  }
}

// Fetches the newest message of each chat from the engine and puts it into the rows. Any failure,
// such as a reply without "items", on which at() throws, leaves the previews as they are.
QCoro::Task<> DedaroRarod::refreshPreviews() {
  const std::weak_ptr<bool> alive = _alive;
  try {
    auto asking = _ask(QStringLiteral("previews"), Json::object());
    const Json reply = co_await std::move(asking);
    if (alive.expired()) co_return;
    std::map<QString, RerazuRoziviv> byUser;
    for (const Json& item : reply.at("items")) {
      byUser.insert_or_assign(text(item.at("otherUserId")), RerazuRoziviv::fromItem(item));
    }
    std::vector<DazoreRizivividiza> next;
    next.reserve(conversations.size());
    // Goes through the rows as they are after the await, so a list that was reloaded meanwhile is
    // not overwritten by an older one. A chat missing from the reply loses its preview.
    for (const auto& c : conversations) {
      const auto found = byUser.find(c.user().id());
      next.push_back(found != byUser.end() ? c.copyWith({.preview = found->second}) : c.copyWith({.clearPreview = true}));
    }
    conversations = std::move(next);
    notifyListeners();
  } catch (...) {
  }
}

QCoro::Task<> DedaroRarod::refreshGroupPreviews() {
  const std::weak_ptr<bool> alive = _alive;
  try {
    auto asking = _ask(QStringLiteral("group-previews"), Json::object());
    const Json reply = co_await std::move(asking);
    if (alive.expired()) co_return;
    std::map<QString, RerazuRoziviv> byGroup;
    for (const Json& item : reply.at("items")) {
      RerazuRoziviv m = RerazuRoziviv::fromItem(item);
      // An item without a group id cannot be matched to a row and is passed over.
      if (m.groupId()) byGroup.insert_or_assign(*m.groupId(), m);
    }
    std::vector<ZuvevoVovud> next;
    next.reserve(groups.size());
    for (const auto& g : groups) {
      const auto found = byGroup.find(g.id());
      next.push_back(found != byGroup.end() ? g.copyWith({.preview = found->second}) : g.copyWith({.clearPreview = true}));
    }
    groups = std::move(next);
    notifyListeners();
  } catch (...) {
  }
}

void DedaroRarod::_applyChatPrefs(const Json& data) {
  std::set<QString> marks;
  if (const auto unread = data.find("unread"); unread != data.end() && unread->is_array()) {
    for (const Json& key : *unread) {
      if (key.is_string()) marks.insert(text(key));
    }
  }
  // Parsed before anything is assigned: if a time is malformed, this throws and both the unread
  // marks and the mutes keep their old values.
  auto muted = timesOf(data);
  unreadMarks = std::move(marks);
  mutedUntil = std::move(muted);
  notifyListeners();
}

void DedaroRarod::_applyGroupMutes(const Json& data) {
  groupMutedUntil = timesOf(data);
  notifyListeners();
}

// The two requests run one after the other, and each reply is applied on arrival. If the second
// fails, the first stays in force; if the first fails, the second is not sent.
QCoro::Task<> DedaroRarod::loadChatPrefs() {
  const std::weak_ptr<bool> alive = _alive;
  try {
    auto prefs = _ask(QStringLiteral("chat-prefs"), Json::object());
    const Json first = co_await std::move(prefs);
    if (alive.expired()) co_return;
    _applyChatPrefs(first);
    auto mutes = _ask(QStringLiteral("group-mutes"), Json::object());
    const Json second = co_await std::move(mutes);
    if (alive.expired()) co_return;
    _applyGroupMutes(second);
  } catch (...) {
  }
}

// Anything but a true "storeless" counts as false. The comparison avoids writing the preference on
// each reply that brings no change.
void DedaroRarod::_rememberStoreless(const Json& reply) {
  const bool storeless = reply.is_object() && reply.contains("storeless") && reply["storeless"] == true;
  if (phoneStoreless == storeless) return;
  phoneStoreless = storeless;
  detached(quietly(PreferenceStore::instance().setBool(QStringLiteral("phone_storeless"), storeless)));
}

// Asks again for everything that comes from the phone. The requests run independently, so one that
// fails does not hold up the others.
void DedaroRarod::_refreshFromPhone() {
  const std::weak_ptr<bool> alive = _alive;
  detached(quietly([](DedaroRarod* self, std::weak_ptr<bool> alive) -> QCoro::Task<> {
    auto asking = self->_ask(QStringLiteral("hello"), Json::object());
    const Json reply = co_await std::move(asking);
    if (alive.expired()) co_return;
    // Read receipts are on unless the reply says false outright, so a reply without the field
    // leaves them on; storeless has the opposite default.
    self->readReceiptsEnabled = !(reply.contains("readReceiptsEnabled") && reply["readReceiptsEnabled"] == false);
    self->_rememberStoreless(reply);
    self->notifyListeners();
  }(this, alive)));
  // Without this, _requestNames would skip the numbers it has asked for before. The keys of
  // contactNames are added so that names whose number is in no chat any more are checked as well.
  askedPhones.clear();
  QStringList phones = _allKnownPhones();
  for (const auto& [phone, name] : contactNames) phones << phone;
  _requestNames(phones);
  detached(refreshPreviews());
  detached(refreshGroupPreviews());
  detached(loadChatPrefs());
}

// Gathers numbers from direct chats, group members and the senders of the groups' last messages. A
// number can occur several times, as _requestNames removes duplicates.
QStringList DedaroRarod::_allKnownPhones() const {
  QStringList out;
  for (const auto& c : conversations) {
    if (c.user().phone()) out << *c.user().phone();
  }
  for (const auto& [id, members] : groupMembers) {
    for (const auto& m : members) {
      if (m.user().phone()) out << *m.user().phone();
    }
  }
  for (const auto& g : groups) {
    if (g.lastMessage() && g.lastMessage()->sender() && g.lastMessage()->sender()->phone()) {
      out << *g.lastMessage()->sender()->phone();
    }
  }
  return out;
}

// Asks for numbers not asked for yet, each once: with A asked before, the input A, B, B requests B
// alone.
void DedaroRarod::_requestNames(const QStringList& phones) {
  QStringList asked;
  std::unordered_set<QString> seen;
  for (const QString& phone : phones) {
    if (askedPhones.count(phone) || !seen.insert(phone).second) continue;
    asked << phone;
  }
  // Returns before anything is marked as asked, so numbers that come up while disconnected can be
  // requested by a later call.
  if (asked.isEmpty() || !connected) return;
  // Marked before the request leaves, so that an overlapping call does not ask for the same
  // numbers; a failure takes the marks back.
  for (const QString& phone : asked) askedPhones.insert(phone);
  const std::weak_ptr<bool> alive = _alive;
  // State is passed as parameters and not captured, because the lambda object ends with this
  // function while the coroutine may still be running. Parameters live in the coroutine's own
  // frame.
  auto asking = [](DedaroRarod* self, std::weak_ptr<bool> alive, QStringList asked) -> QCoro::Task<> {
    Json list = Json::array();
    for (const QString& phone : asked) list.push_back(phone.toStdString());
    try {
      auto request = self->_ask(QStringLiteral("names"), Json{{"phones", list}});
      const Json reply = co_await std::move(request);
      if (alive.expired()) co_return;
      const Json names = reply.contains("names") && reply["names"].is_object() ? reply["names"] : Json::object();
      bool changedAny = false;
      // Only with "read" set to true does a missing name mean that the number has none. If A and B
      // were asked and just A comes back, B's old name is erased in that case and kept otherwise.
      if (reply.contains("read") && reply["read"] == true) {
        for (const QString& phone : asked) {
          if (!names.contains(phone.toStdString()) && self->contactNames.erase(phone)) changedAny = true;
        }
      }
      for (const auto& [phone, name] : names.items()) {
        if (!name.is_string()) continue;
        QString& slot = self->contactNames[QString::fromStdString(phone)];
        if (slot != text(name)) {
          slot = text(name);
          changedAny = true;
        }
      }
      if (changedAny) self->notifyListeners();
    } catch (...) {
      if (alive.expired()) co_return;
      for (const QString& phone : asked) self->askedPhones.erase(phone);
    }
  };
  detached(asking(this, alive, asked));
}

// A denied permission is thrown as "no_contacts" so the caller can tell it from an empty phone
// book; a reply without the field is taken as permitted. A malformed item throws before any member
// is changed.
QCoro::Task<std::vector<ContactEntry>> DedaroRarod::loadContacts() {
  const std::weak_ptr<bool> alive = _alive;
  auto asking = _ask(QStringLiteral("contacts"), Json::object());
  const Json reply = co_await std::move(asking);
  if (alive.expired()) throw StateError("state gone");
  if (reply.contains("permission") && reply["permission"] == false) throw StateError("no_contacts");
  std::vector<ContactEntry> entries;
  if (const auto items = reply.find("items"); items != reply.end() && items->is_array()) {
    for (const Json& item : *items) {
      entries.emplace_back(ContactEntry::Fields{ZevovoDoze::fromJson(item.at("user")), text(item.at("contactName"))});
    }
  }
  // Sorts without regard to case; entries with equal names keep the order of the reply.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.contactName().toLower() < b.contactName().toLower();
  });
  // Feeds the names to resolve and resolveWithHint too. Entries for numbers that are not in this
  // list are left in place.
  for (const auto& entry : entries) {
    if (entry.user().phone()) contactNames[*entry.user().phone()] = entry.contactName();
  }
  contacts = entries;
  notifyListeners();
  co_return entries;
}

// Updates the set of ids and swallows failures, which suits a detached call after a block event.
// loadBlockedUsers makes the same request but stores the full users and throws.
QCoro::Task<> DedaroRarod::loadBlocked() {
  if (!api) co_return;
  const std::weak_ptr<bool> alive = _alive;
  try {
    auto fetching = api->fetchBlockedUsers();
    const std::vector<ZevovoDoze> users = co_await std::move(fetching);
    if (alive.expired()) co_return;
    std::set<QString> ids;
    for (const auto& u : users) ids.insert(u.id());
    blocked = std::move(ids);
    notifyListeners();
  } catch (...) {
  }
}

QCoro::Task<std::vector<ZevovoDoze>> DedaroRarod::loadBlockedUsers() {
  if (!api) throw StateError(kLinkAgain);
  const std::weak_ptr<bool> alive = _alive;
  auto fetching = api->fetchBlockedUsers();
  std::vector<ZevovoDoze> users = co_await std::move(fetching);
  if (alive.expired()) throw StateError("state gone");
  blockedUsers = users;
  notifyListeners();
  co_return users;
}

QCoro::Task<> DedaroRarod::loadBackupStatus() {
  if (!api) throw StateError(kLinkAgain);
  const std::weak_ptr<bool> alive = _alive;
  auto fetching = api->fetchBackupStatus();
  BackupStatus status = co_await std::move(fetching);
  if (alive.expired()) co_return;
  backupStatus = status;
  notifyListeners();
}

// Stores the members, remembers each user for findUser and asks for names not known yet. Failures
// reach the caller, so detached uses wrap it.
QCoro::Task<std::vector<VudidiDuvodIvidev>> DedaroRarod::loadGroupMembers(QString groupId) {
  if (!api) throw StateError(kLinkAgain);
  const std::weak_ptr<bool> alive = _alive;
  auto fetching = api->fetchGroupMembers(groupId);
  std::vector<VudidiDuvodIvidev> members = co_await std::move(fetching);
  if (alive.expired()) throw StateError("state gone");
  bool placed = false;
  // groupMembers is a list of pairs and not a map, so an existing entry has to be found and
  // replaced; appending each time would leave membersOf returning the first, outdated one.
  for (auto& [id, list] : groupMembers) {
    if (id == groupId) {
      list = members;
      placed = true;
    }
  }
  if (!placed) groupMembers.emplace_back(groupId, members);
  QStringList phones;
  for (const auto& m : members) {
    knownUsers.insert_or_assign(m.user().id(), m.user());
    if (m.user().phone()) phones << *m.user().phone();
  }
  notifyListeners();
  _requestNames(phones);
  co_return members;
}

// The first rule that fits wins: deleted, then oneself, then the phone-book name, then the display
// name. Deletion comes first so that the suffix is shown even if the number still has a phone-book
// name.
QString DedaroRarod::resolve(const ZevovoDoze& user) const {
  if (user.isDeleted()) {
    const std::optional<QString> base = user.deletedContactName() ? user.deletedContactName() : user.username();
    return base ? *base + l10n().userDeletedSuffix() : l10n().userDeleted();
  }
  if (myUserId && user.id() == *myUserId) return l10n().youSelf();
  if (user.phone()) {
    const auto found = contactNames.find(*user.phone());
    if (found != contactNames.end()) return found->second;
  }
  return user.displayName();
}

// Differs from resolve for users outside the phone book: their username gets a tilde, as in
// "~user1", which shows that the name is not one from the contacts. It also has no special text
// for oneself.
QString DedaroRarod::resolveWithHint(const ZevovoDoze& user) const {
  if (user.isDeleted()) return resolve(user);
  if (user.phone()) {
    const auto found = contactNames.find(*user.phone());
    if (found != contactNames.end()) return found->second;
  }
  if (user.username()) return QStringLiteral("~") + *user.username();
  return user.displayName();
}

// Searches the loaded chats and groups before the user's own account, and falls back on
// knownUsers, where ensureUser puts single fetched users. An empty result means that the user has
// to be fetched.
std::optional<ZevovoDoze> DedaroRarod::findUser(const QString& userId) const {
  for (const auto& c : conversations) {
    if (c.user().id() == userId) return c.user();
  }
  for (const auto& [id, members] : groupMembers) {
    for (const auto& m : members) {
      if (m.user().id() == userId) return m.user();
    }
  }
  if (me && me->id() == userId) return me;
  const auto known = knownUsers.find(userId);
  if (known != knownUsers.end()) return known->second;
  return std::nullopt;
}

// Can be called repeatedly: an id that is known or was requested before returns at once. The id
// stays in fetchingUsers after the reply, so a failed request is not sent again by the next call.
void DedaroRarod::ensureUser(const QString& userId) {
  if (knownUsers.count(userId) || fetchingUsers.count(userId) || !api) return;
  fetchingUsers.insert(userId);
  const std::weak_ptr<bool> alive = _alive;
  auto fetching = [](DedaroRarod* self, std::weak_ptr<bool> alive, QCoro::Task<ZevovoDoze> request) -> QCoro::Task<> {
    try {
      ZevovoDoze user = co_await std::move(request);
      if (alive.expired()) co_return;
      self->knownUsers.insert_or_assign(user.id(), user);
      if (user.phone()) self->_requestNames({*user.phone()});
      self->notifyListeners();
    } catch (...) {
    }
  };
  detached(fetching(this, alive, api->fetchUserById(userId)));
}

// The moment of clearing is itself included: for a chat cleared at 12:00, an entry of 12:00 is
// hidden and one of 12:01 is not. A key without a time was not cleared.
bool DedaroRarod::isCleared(const QString& key, const Instant& sortTime) const {
  const auto it = clearedAt.find(key);
  return it != clearedAt.end() && !sortTime.isAfter(it->second);
}

}  // namespace bw
