// DedaroRarod: the snapshot saved to the protected cache and restored at start, and the times of
// cleared chats kept in the preferences.
#include <algorithm>

#include "app/services/core/app_log.h"
#include "app/services/core/detached.h"
#include "app/services/engine/pc_engine.h"
#include "app/services/prefs/preference_store.h"
#include "app/state/dedaro_rarod.h"
#include "app/utils/atomic_file.h"
#include "app/utils/errors.h"
#include "app/utils/worker.h"

namespace bw {

namespace {

std::string s(const QString& text) { return text.toStdString(); }
// Throws when the value is not a string. While a snapshot is read, that is what ends the reading
// at a malformed entry.
QString q(const Json& value) { return QString::fromStdString(value.get<std::string>()); }

// A key of the snapshot: its value, or null when missing.
const Json& member(const Json& object, const char* key) {
  // Static, so that a reference to it can be returned. A lookup in something that is not an object
  // also ends here, and looping over the null runs zero times, so a missing list reads as an empty
  // one.
  static const Json none;
  const auto found = object.find(key);
  return found == object.end() ? none : *found;
}

// Stores the preview as a message item under "preview", the form previewOf reads back. Null stands
// for no preview.
Json withPreview(Json row, const std::optional<RerazuRoziviv>& preview) {
  row["preview"] = preview ? preview->toItem() : Json();
  return row;
}

std::optional<RerazuRoziviv> previewOf(const Json& row) {
  const Json& preview = member(row, "preview");
  if (preview.is_null()) return std::nullopt;
  return RerazuRoziviv::fromItem(preview);
}

using HistoryMap = std::vector<std::pair<QString, std::vector<RerazuRoziviv>>>;

Json historiesOf(const HistoryMap& map) {
  // Sized first: growing an ordered map copies the histories already in it.
  Json out = Json::object();
  out.get_ref<Json::object_t&>().reserve(map.size());
  for (const auto& [id, list] : map) out[s(id)] = DedaroRarod::_itemsOf(list);
  return out;
}

// Reads each chat's messages into `out` one by one, so a malformed one keeps those before it.
void readHistories(const Json& object, HistoryMap& out) {
  if (!object.is_object()) return;
  for (const auto& [id, list] : object.items()) {
    // Unlike a missing history, which reads as empty, a chat whose value is not a list stops the
    // reading. The chats before it stay in `out`.
    if (!list.is_array()) throw FormatError(QStringLiteral("history"));
    // The chat is added before its messages are read, so when fromItem throws at the fifth message
    // the first four are already in place. The reference taken next stays valid because `out` does
    // not grow until this chat is done.
    out.emplace_back(QString::fromStdString(id), std::vector<RerazuRoziviv>{});
    auto& messages = out.back().second;
    messages.reserve(list.size());
    for (const Json& item : list) messages.push_back(RerazuRoziviv::fromItem(item));
  }
}

void sortHistories(HistoryMap& map) {
  for (auto& [id, list] : map) {
    // Stable, so messages with the same time keep the order they were saved in.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.createdAt() < b.createdAt(); });
  }
}

}  // namespace

Json DedaroRarod::_itemsOf(const std::vector<RerazuRoziviv>& messages) {
  // Only settled messages: a pending or failed one lives with its sending, not in the cache.
  std::vector<const RerazuRoziviv*> settledOnes;
  settledOnes.reserve(messages.size());
  for (const auto& m : messages) {
    if (!m.pending() && !m.sendFailed()) settledOnes.push_back(&m);
  }
  // Only the end of the list is kept. If the limit were 200, 250 settled messages would give a
  // start of 50 and keep those from 50 to 249. Pending and failed ones are filtered out before the
  // count, so they take no places from settled ones.
  const std::size_t from = settledOnes.size() > kCachedPerChat ? settledOnes.size() - kCachedPerChat : 0;
  Json out = Json::array();
  for (std::size_t i = from; i < settledOnes.size(); ++i) out.push_back(settledOnes[i]->toItem());
  return out;
}

// Builds the whole snapshot in one go on the calling thread. _writeCache makes the same content
// from the same two parts, but fills in the histories on the worker.
Json DedaroRarod::_snapshot() const {
  Json snap = _snapshotHead();
  _fillHistories(snap, history, groupHistory);
  return snap;
}

// The two keys already exist as nulls in the head, so assigning them keeps their place in the
// ordered object.
void DedaroRarod::_fillHistories(Json& head, const HistoryMap& direct, const HistoryMap& group) {
  head["history"] = historiesOf(direct);
  head["groupHistory"] = historiesOf(group);
}

// Copies all state but the histories into JSON. It has no wait in it, so the parts belong to one
// moment. A key added here also needs its step in _readSnapshot and _applySnapshot to be restored.
Json DedaroRarod::_snapshotHead() const {
  Json snap = Json::object();
  // Room for the 20 keys set below, so the object does not regrow and copy its entries.
  snap.get_ref<Json::object_t&>().reserve(24);
  snap["pcId"] = pcId ? Json(s(*pcId)) : Json();
  snap["me"] = me ? me->toJson() : Json();
  snap["readReceiptsEnabled"] = readReceiptsEnabled;
  Json list = Json::array();
  for (const auto& c : conversations) list.push_back(withPreview(c.toJson(), c.preview()));
  snap["conversations"] = std::move(list);
  // `list` was moved from just above, so it must be made a fresh array before it is filled again.
  list = Json::array();
  for (const auto& g : groups) list.push_back(withPreview(g.toJson(), g.preview()));
  snap["groups"] = std::move(list);
  Json names = Json::object();
  for (const auto& [phone, name] : contactNames) names[s(phone)] = s(name);
  snap["contactNames"] = std::move(names);
  list = Json::array();
  // Contacts that were never loaded and a loaded but empty list are both saved as an empty array;
  // the reader takes both as never loaded.
  if (contacts) {
    for (const auto& c : *contacts) list.push_back(Json{{"user", c.user().toJson()}, {"contactName", s(c.contactName())}});
  }
  snap["contacts"] = std::move(list);
  list = Json::array();
  for (const QString& id : blocked) list.push_back(s(id));
  snap["blocked"] = std::move(list);
  Json members = Json::object();
  for (const auto& [id, group] : groupMembers) {
    Json entries = Json::array();
    for (const auto& m : group) entries.push_back(m.toJson());
    members[s(id)] = std::move(entries);
  }
  snap["groupMembers"] = std::move(members);
  Json known = Json::object();
  for (const auto& [id, user] : knownUsers) known[s(id)] = user.toJson();
  snap["knownUsers"] = std::move(known);
  // Held in their place; the histories are filled in off the event loop.
  snap["history"] = nullptr;
  snap["groupHistory"] = nullptr;
  // Null means never loaded, while an empty array means loaded with no calls. The reader sets
  // `allCalls` only for an array, so the difference survives a restart. The group calls and
  // blocked users below work the same way.
  if (allCalls) {
    snap["allCalls"] = Json(*allCalls);
  } else {
    snap["allCalls"] = nullptr;
  }
  if (allGroupCalls) {
    list = Json::array();
    for (const auto& call : *allGroupCalls) list.push_back(call.json);
    snap["allGroupCalls"] = std::move(list);
  } else {
    snap["allGroupCalls"] = nullptr;
  }
  if (blockedUsers) {
    list = Json::array();
    for (const auto& u : *blockedUsers) list.push_back(u.toJson());
    snap["blockedUsers"] = std::move(list);
  } else {
    snap["blockedUsers"] = nullptr;
  }
  if (backupStatus) {
    snap["backupStatus"] = Json{{"exists", backupStatus->exists},
                                {"sizeBytes", backupStatus->sizeBytes ? Json(*backupStatus->sizeBytes) : Json()},
                                {"updatedAt", backupStatus->updatedAt ? Json(s(backupStatus->updatedAt->toIso8601())) : Json()}};
  } else {
    snap["backupStatus"] = nullptr;
  }
  Json counts = Json::object();
  for (const auto& [id, n] : pendingCounts) counts[s(id)] = n;
  snap["pendingCounts"] = std::move(counts);
  Json byThem = Json::object();
  for (const auto& [id, value] : blockedByThem) byThem[s(id)] = value;
  snap["blockedByThem"] = std::move(byThem);
  Json timelines = Json::object();
  for (const auto& [id, list] : calls) {
    Json entries = Json::array();
    for (const auto& call : list) {
      Json entry = call.json;
      // Added to a copy, so the call's own JSON stays unchanged. The reader needs this flag to
      // choose between TimelineCall::group and TimelineCall::direct, since one timeline can hold
      // both kinds.
      entry["_group"] = call.isGroup();
      entries.push_back(std::move(entry));
    }
    timelines[s(id)] = std::move(entries);
  }
  snap["calls"] = std::move(timelines);
  Json older = Json::object();
  for (const auto& [id, value] : hasOlderByChat) older[s(id)] = value;
  snap["hasOlder"] = std::move(older);
  return snap;
}

QCoro::Task<> DedaroRarod::_saveCache() {
  // Nothing is written without a pcId or before `_started` is set.
  if (!pcId || !_started) co_return;
  try {
    auto saving = _writeCache();
    co_await std::move(saving);
  } catch (...) {
    // The previous file stays; the next change schedules the next save.
  }
}

QCoro::Task<> DedaroRarod::_writeCache() {
  // Turning 80,000 messages into items and text is left to the worker; the event loop only
  // copies the lists (their texts are shared, not copied).
  auto saving = cache.save([head = _snapshotHead(), direct = history, group = groupHistory]() mutable {
    _fillHistories(head, direct, group);
    return std::move(head);
  });
  co_await std::move(saving);
}

// What a snapshot holds, read into records; made on a worker, so the event loop only moves it in.
// The keys are read in the order they are applied. A malformed entry ends the reading: `reached`
// is then the key it was found in, whose entries before it are kept, and no later key is applied.
struct DedaroRarod::CachedSnapshot {
  // The order matters: `applies` compares positions, so a new key must stand here where
  // _readSnapshot reads it.
  enum Key {
    kMe, kReadReceipts, kConversations, kGroups, kContactNames, kContacts, kBlocked, kGroupMembers, kKnownUsers,
    kHistory, kGroupHistory, kAllCalls, kAllGroupCalls, kBlockedUsers, kBackupStatus, kPendingCounts,
    kBlockedByThem, kCalls, kHasOlder, kAll
  };
  int reached = kAll;
  // True for the key where the reading stopped as well as those before it. If a row of "groups" is
  // malformed, `reached` is kGroups: conversations and the groups read so far are applied, contact
  // names and later keys are not.
  bool applies(Key key) const { return reached >= key; }

  std::optional<ZevovoDoze> me;
  bool readReceipts = true;
  std::vector<DazoreRizivividiza> conversations;
  std::vector<ZuvevoVovud> groups;
  std::map<QString, QString> names;
  // The optional fields show by themselves whether there is something to apply. The plain
  // containers cannot, as an empty one may be a real value or one never reached, so `applies`
  // decides for them.
  std::optional<std::vector<ContactEntry>> contacts;
  std::set<QString> blocked;
  std::vector<std::pair<QString, std::vector<VudidiDuvodIvidev>>> members;
  std::map<QString, ZevovoDoze> known;
  HistoryMap history;
  HistoryMap groupHistory;
  std::optional<std::vector<Json>> allCalls;
  // Derived from `allCalls` while reading, and applied together with it.
  std::vector<TimelineCall> directFromAll;
  std::optional<std::vector<TimelineCall>> groupCalls;
  std::optional<std::vector<ZevovoDoze>> blockedUsers;
  std::optional<BackupStatus> backup;
  std::map<QString, int> counts;
  std::map<QString, bool> byThem;
  std::map<QString, std::vector<TimelineCall>> calls;
  std::map<QString, bool> older;
};

// Reads key by key, setting `reached` before each one, so that an exception leaves it at the key
// that failed. It uses no live state, which lets _restoreCache run it on a worker.
DedaroRarod::CachedSnapshot DedaroRarod::_readSnapshot(const Json& snap) {
  using Snapshot = CachedSnapshot;
  CachedSnapshot out;
  out.reached = Snapshot::kMe;
  std::vector<ContactEntry> contacts;
  try {
    if (!member(snap, "me").is_null()) out.me = ZevovoDoze::fromJson(member(snap, "me"));
    out.reached = Snapshot::kReadReceipts;
    const Json& receipts = member(snap, "readReceiptsEnabled");
    // A missing or non-boolean value falls back to true and does not stop the reading.
    out.readReceipts = receipts.is_boolean() ? receipts.get<bool>() : true;
    out.reached = Snapshot::kConversations;
    for (const Json& row : member(snap, "conversations")) {
      auto c = DazoreRizivividiza::fromJson(row);
      const auto preview = previewOf(row);
      out.conversations.push_back(preview ? c.copyWith({.preview = preview}) : c);
    }
    out.reached = Snapshot::kGroups;
    for (const Json& row : member(snap, "groups")) {
      auto g = ZuvevoVovud::fromJson(row);
      const auto preview = previewOf(row);
      out.groups.push_back(preview ? g.copyWith({.preview = preview}) : g);
    }
    out.reached = Snapshot::kContactNames;
    if (member(snap, "contactNames").is_object()) {
      for (const auto& [phone, name] : member(snap, "contactNames").items()) out.names[QString::fromStdString(phone)] = q(name);
    }
    out.reached = Snapshot::kContacts;
    if (member(snap, "contacts").is_array()) {
      for (const Json& entry : member(snap, "contacts")) {
        // `at` throws when either field is missing, which ends the reading. Entries already in the
        // local list are still handed over after the try block.
        contacts.emplace_back(ContactEntry::Fields{ZevovoDoze::fromJson(entry.at("user")), q(entry.at("contactName"))});
      }
    }
    out.reached = Snapshot::kBlocked;
    for (const Json& id : member(snap, "blocked")) out.blocked.insert(q(id));
    out.reached = Snapshot::kGroupMembers;
    if (member(snap, "groupMembers").is_object()) {
      for (const auto& [id, list] : member(snap, "groupMembers").items()) {
        // The group is added before its members are read, so a malformed member leaves the group
        // with those before it.
        out.members.emplace_back(QString::fromStdString(id), std::vector<VudidiDuvodIvidev>{});
        for (const Json& m : list) out.members.back().second.push_back(VudidiDuvodIvidev::fromJson(m));
      }
    }
    out.reached = Snapshot::kKnownUsers;
    if (member(snap, "knownUsers").is_object()) {
      for (const auto& [id, user] : member(snap, "knownUsers").items()) {
        out.known.insert_or_assign(QString::fromStdString(id), ZevovoDoze::fromJson(user));
      }
    }
    out.reached = Snapshot::kHistory;
    readHistories(member(snap, "history"), out.history);
    out.reached = Snapshot::kGroupHistory;
    readHistories(member(snap, "groupHistory"), out.groupHistory);
    out.reached = Snapshot::kAllCalls;
    if (member(snap, "allCalls").is_array()) {
      auto all = member(snap, "allCalls").get<std::vector<Json>>();
      // Must come before `all` is moved from on the next line. Should it throw, `allCalls` is
      // still unset and neither of the pair is applied.
      out.directFromAll = _directOf(all);
      out.allCalls = std::move(all);
    }
    out.reached = Snapshot::kAllGroupCalls;
    if (member(snap, "allGroupCalls").is_array()) {
      // Created before the loop so that an empty array counts as loaded, and so that the calls
      // before a malformed one are kept.
      out.groupCalls.emplace();
      for (const Json& entry : member(snap, "allGroupCalls")) out.groupCalls->push_back(TimelineCall::group(entry));
    }
    out.reached = Snapshot::kBlockedUsers;
    if (member(snap, "blockedUsers").is_array()) {
      out.blockedUsers.emplace();
      for (const Json& u : member(snap, "blockedUsers")) out.blockedUsers->push_back(ZevovoDoze::fromJson(u));
    }
    out.reached = Snapshot::kBackupStatus;
    if (const Json& b = member(snap, "backupStatus"); b.is_object()) {
      // Filled in a local and stored only at the end, so a malformed field drops the whole status
      // instead of leaving half of one. A missing size or time is allowed; a time that is text but
      // does not parse is not.
      BackupStatus status;
      status.exists = b.at("exists").get<bool>();
      if (!member(b, "sizeBytes").is_null()) status.sizeBytes = b.at("sizeBytes").get<std::int64_t>();
      if (member(b, "updatedAt").is_string()) {
        status.updatedAt = Instant::parse(q(b.at("updatedAt")));
        if (!status.updatedAt) throw FormatError(QStringLiteral("backup time"));
      }
      out.backup = status;
    }
    out.reached = Snapshot::kPendingCounts;
    if (member(snap, "pendingCounts").is_object()) {
      for (const auto& [id, n] : member(snap, "pendingCounts").items()) out.counts[QString::fromStdString(id)] = n.get<int>();
    }
    out.reached = Snapshot::kBlockedByThem;
    if (member(snap, "blockedByThem").is_object()) {
      // Anything but a true boolean reads as false, so this map tolerates odd values, while the
      // counts above throw on a value that is not a number.
      for (const auto& [id, v] : member(snap, "blockedByThem").items()) out.byThem[QString::fromStdString(id)] = v == true;
    }
    out.reached = Snapshot::kCalls;
    if (member(snap, "calls").is_object()) {
      for (const auto& [id, list] : member(snap, "calls").items()) {
        auto& timeline = out.calls[QString::fromStdString(id)];
        for (const Json& entry : list) {
          // An entry without the flag is read as a direct call.
          timeline.push_back(member(entry, "_group") == true ? TimelineCall::group(entry) : TimelineCall::direct(entry));
        }
      }
    }
    out.reached = Snapshot::kHasOlder;
    if (member(snap, "hasOlder").is_object()) {
      for (const auto& [id, v] : member(snap, "hasOlder").items()) out.older[QString::fromStdString(id)] = v == true;
    }
    out.reached = Snapshot::kAll;
  } catch (const std::exception&) {
    // A malformed entry: what was read before it stays, nothing after it is read.
  }
  // "contacts" counts only as a list with entries: an empty one means never loaded.
  if (!contacts.empty()) out.contacts = std::move(contacts);
  // The members' users are known users too, once the members were read whole.
  if (out.applies(Snapshot::kKnownUsers)) {
    // Runs after "knownUsers" was read, so for a user in both places the profile from the member
    // list replaces the other one. For a user in several groups, the last group read wins.
    for (const auto& [id, members] : out.members) {
      for (const auto& m : members) out.known.insert_or_assign(m.user().id(), m.user());
    }
  }
  // Done even when the reading stopped early, so partly read histories are in time order too.
  sortHistories(out.history);
  sortHistories(out.groupHistory);
  return out;
}

// Reads and applies in one go on the calling thread; _restoreCache does the reading on a worker
// instead.
void DedaroRarod::_applySnapshot(const Json& snap) { _applySnapshot(_readSnapshot(snap)); }

// Most keys replace the current value, so a list that was read as empty clears the one in memory.
// Contact names and known users are merged: restored entries overwrite those with the same key,
// and others stay. Listeners are not notified here.
void DedaroRarod::_applySnapshot(CachedSnapshot read) {
  using Snapshot = CachedSnapshot;
  if (read.me) me = std::move(read.me);
  if (read.applies(Snapshot::kReadReceipts)) readReceiptsEnabled = read.readReceipts;
  if (read.applies(Snapshot::kConversations)) conversations = std::move(read.conversations);
  if (read.applies(Snapshot::kGroups)) groups = std::move(read.groups);
  for (auto& [phone, name] : read.names) contactNames.insert_or_assign(phone, std::move(name));
  if (read.contacts) contacts = std::move(read.contacts);
  if (read.applies(Snapshot::kBlocked)) blocked = std::move(read.blocked);
  if (read.applies(Snapshot::kGroupMembers)) groupMembers = std::move(read.members);
  for (auto& [id, user] : read.known) knownUsers.insert_or_assign(id, std::move(user));
  if (read.applies(Snapshot::kHistory)) history = std::move(read.history);
  if (read.applies(Snapshot::kGroupHistory)) groupHistory = std::move(read.groupHistory);
  if (read.allCalls) {
    // Set together, so that `directCalls` always matches the list it was derived from.
    allCalls = std::move(read.allCalls);
    directCalls = std::move(read.directFromAll);
  }
  if (read.groupCalls) allGroupCalls = std::move(read.groupCalls);
  if (read.blockedUsers) blockedUsers = std::move(read.blockedUsers);
  if (read.backup) backupStatus = read.backup;
  if (read.applies(Snapshot::kPendingCounts)) pendingCounts = std::move(read.counts);
  if (read.applies(Snapshot::kBlockedByThem)) blockedByThem = std::move(read.byThem);
  if (read.applies(Snapshot::kCalls)) calls = std::move(read.calls);
  if (read.applies(Snapshot::kHasOlder)) hasOlderByChat = std::move(read.older);
}

// Loads the snapshot, reads it on a worker and applies it on the event loop. The state may go away
// during either wait, so `alive` is tested after each one before a member is touched. Without a
// saved snapshot nothing changes.
QCoro::Task<> DedaroRarod::_restoreCache(QString forPcId) {
  const std::weak_ptr<bool> alive = _alive;
  auto loading = cache.load(forPcId);
  std::optional<Json> snap = co_await std::move(loading);
  if (alive.expired() || !snap) co_return;
  try {
    // Records are made, and the parsed text freed, on the worker: 80,000 messages would hold the
    // event loop for a noticeable time.
    auto reading = runOnWorker([snap = std::move(*snap)]() { return _readSnapshot(snap); });
    CachedSnapshot read = co_await std::move(reading);
    if (alive.expired()) co_return;
    _applySnapshot(std::move(read));
    // Must follow the applying, since it takes its profiles from the restored conversations and
    // known users.
    _seedEngineUsers();
  } catch (...) {
    // Only running out of memory gets here; the state then fills from the engine and the service.
  }
}

void DedaroRarod::_seedEngineUsers() {
  // The engine builds the chat list from its store and drops a chat whose profile it cannot fetch;
  // offline that would empty the restored list. The cached profiles stand in until it fetches.
  if (!engine) return;
  const auto seed = [this](const ZevovoDoze& user) {
    // Only fills gaps: a profile the engine already has is not replaced. Conversations are seeded
    // first, so their profile wins over the one in `knownUsers` for the same id.
    if (!engine->users.count(user.id())) engine->users.emplace(user.id(), user.toJson());
  };
  for (const auto& c : conversations) seed(c.user());
  for (const auto& [id, user] : knownUsers) seed(user);
}

// Restores the saved times from a JSON object of chat keys and time strings. With nothing stored,
// or when the text cannot be read, `clearedAt` stays as it is.
QCoro::Task<> DedaroRarod::_loadClearedAt() {
  const std::weak_ptr<bool> alive = _alive;
  try {
    auto reading = PreferenceStore::instance().getString(QStringLiteral("cleared_chats"));
    const std::optional<QString> stored = co_await std::move(reading);
    if (alive.expired() || !stored) co_return;
    const Json parsed = Json::parse(stored->toStdString());
    // Collected apart from `clearedAt` so that it is all or nothing: if the third of five times
    // does not parse, the first two are dropped as well.
    std::map<QString, Instant> times;
    for (const auto& [key, value] : parsed.items()) {
      const auto at = Instant::parse(q(value));
      if (!at) co_return;
      times.insert_or_assign(QString::fromStdString(key), *at);
    }
    // Merged in: a stored time replaces the one for the same chat, and times of other chats stay.
    // No wait lies between the `alive` check and this line, so the member can still be used.
    for (auto& [key, at] : times) clearedAt.insert_or_assign(key, at);
  } catch (...) {
  }
}

}  // namespace bw
