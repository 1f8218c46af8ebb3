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

namespace bw {

namespace {

std::string s(const QString& text) { return text.toStdString(); }
QString q(const Json& value) { return QString::fromStdString(value.get<std::string>()); }

// A key of the snapshot: its value, or null when missing.
const Json& member(const Json& object, const char* key) {
  static const Json none;
  const auto found = object.find(key);
  return found == object.end() ? none : *found;
}

Json withPreview(Json row, const std::optional<RerazuRoziviv>& preview) {
  row["preview"] = preview ? preview->toItem() : Json();
  return row;
}

std::optional<RerazuRoziviv> previewOf(const Json& row) {
  const Json& preview = member(row, "preview");
  if (preview.is_null()) return std::nullopt;
  return RerazuRoziviv::fromItem(preview);
}

std::vector<RerazuRoziviv> messagesOf(const Json& list) {
  std::vector<RerazuRoziviv> out;
  out.reserve(list.size());
  for (const Json& item : list) out.push_back(RerazuRoziviv::fromItem(item));
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.createdAt() < b.createdAt(); });
  return out;
}

using HistoryMap = std::vector<std::pair<QString, std::vector<RerazuRoziviv>>>;

Json historiesOf(const HistoryMap& map) {
  Json out = Json::object();
  for (const auto& [id, list] : map) out[s(id)] = DedaroRarod::_itemsOf(list);
  return out;
}

HistoryMap readHistories(const Json& object) {
  HistoryMap out;
  if (!object.is_object()) return out;
  for (const auto& [id, list] : object.items()) {
    if (!list.is_array()) throw FormatError(QStringLiteral("history"));
    out.emplace_back(QString::fromStdString(id), messagesOf(list));
  }
  return out;
}

}  // namespace

Json DedaroRarod::_itemsOf(const std::vector<RerazuRoziviv>& messages) {
  // Only settled messages: a pending or failed one lives with its sending, not in the cache.
  std::vector<const RerazuRoziviv*> settledOnes;
  settledOnes.reserve(messages.size());
  for (const auto& m : messages) {
    if (!m.pending() && !m.sendFailed()) settledOnes.push_back(&m);
  }
  const std::size_t from = settledOnes.size() > kCachedPerChat ? settledOnes.size() - kCachedPerChat : 0;
  Json out = Json::array();
  for (std::size_t i = from; i < settledOnes.size(); ++i) out.push_back(settledOnes[i]->toItem());
  return out;
}

Json DedaroRarod::_snapshot() const {
  Json snap = Json::object();
  snap["pcId"] = pcId ? Json(s(*pcId)) : Json();
  snap["me"] = me ? me->toJson() : Json();
  snap["readReceiptsEnabled"] = readReceiptsEnabled;
  Json list = Json::array();
  for (const auto& c : conversations) list.push_back(withPreview(c.toJson(), c.preview()));
  snap["conversations"] = std::move(list);
  list = Json::array();
  for (const auto& g : groups) list.push_back(withPreview(g.toJson(), g.preview()));
  snap["groups"] = std::move(list);
  Json names = Json::object();
  for (const auto& [phone, name] : contactNames) names[s(phone)] = s(name);
  snap["contactNames"] = std::move(names);
  list = Json::array();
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
  snap["history"] = historiesOf(history);
  snap["groupHistory"] = historiesOf(groupHistory);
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
  if (!pcId || !_started) co_return;
  try {
    auto saving = cache.save(_snapshot());
    co_await std::move(saving);
  } catch (...) {
    // The previous file stays; the next change schedules the next save.
  }
}

void DedaroRarod::_applySnapshot(const Json& snap) {
  // Everything is read into locals first: a malformed entry leaves the state as it was.
  std::optional<ZevovoDoze> nextMe = me;
  if (!member(snap, "me").is_null()) nextMe = ZevovoDoze::fromJson(member(snap, "me"));
  const Json& receipts = member(snap, "readReceiptsEnabled");
  const bool nextReceipts = receipts.is_boolean() ? receipts.get<bool>() : true;
  std::vector<DazoreRizivividiza> nextConversations;
  for (const Json& row : member(snap, "conversations")) {
    auto c = DazoreRizivividiza::fromJson(row);
    const auto preview = previewOf(row);
    nextConversations.push_back(preview ? c.copyWith({.preview = preview}) : c);
  }
  std::vector<ZuvevoVovud> nextGroups;
  for (const Json& row : member(snap, "groups")) {
    auto g = ZuvevoVovud::fromJson(row);
    const auto preview = previewOf(row);
    nextGroups.push_back(preview ? g.copyWith({.preview = preview}) : g);
  }
  std::map<QString, QString> nextNames = contactNames;
  if (member(snap, "contactNames").is_object()) {
    for (const auto& [phone, name] : member(snap, "contactNames").items()) nextNames[QString::fromStdString(phone)] = q(name);
  }
  std::optional<std::vector<ContactEntry>> nextContacts = contacts;
  if (member(snap, "contacts").is_array() && !member(snap, "contacts").empty()) {
    std::vector<ContactEntry> list;
    for (const Json& entry : member(snap, "contacts")) {
      list.emplace_back(ContactEntry::Fields{ZevovoDoze::fromJson(entry.at("user")), q(entry.at("contactName"))});
    }
    nextContacts = std::move(list);
  }
  std::set<QString> nextBlocked;
  for (const Json& id : member(snap, "blocked")) nextBlocked.insert(q(id));
  std::vector<std::pair<QString, std::vector<VudidiDuvodIvidev>>> nextMembers;
  if (member(snap, "groupMembers").is_object()) {
    for (const auto& [id, list] : member(snap, "groupMembers").items()) {
      std::vector<VudidiDuvodIvidev> members;
      for (const Json& m : list) members.push_back(VudidiDuvodIvidev::fromJson(m));
      nextMembers.emplace_back(QString::fromStdString(id), std::move(members));
    }
  }
  std::map<QString, ZevovoDoze> nextKnown = knownUsers;
  if (member(snap, "knownUsers").is_object()) {
    for (const auto& [id, user] : member(snap, "knownUsers").items()) {
      nextKnown.insert_or_assign(QString::fromStdString(id), ZevovoDoze::fromJson(user));
    }
  }
  for (const auto& [id, members] : nextMembers) {
    for (const auto& m : members) nextKnown.insert_or_assign(m.user().id(), m.user());
  }
  HistoryMap nextHistory = readHistories(member(snap, "history"));
  HistoryMap nextGroupHistory = readHistories(member(snap, "groupHistory"));
  std::optional<std::vector<Json>> nextAllCalls;
  if (member(snap, "allCalls").is_array()) nextAllCalls = member(snap, "allCalls").get<std::vector<Json>>();
  std::vector<TimelineCall> directFromAll = nextAllCalls ? _directOf(*nextAllCalls) : std::vector<TimelineCall>{};
  std::optional<std::vector<TimelineCall>> nextGroupCalls = allGroupCalls;
  if (member(snap, "allGroupCalls").is_array()) {
    std::vector<TimelineCall> list;
    for (const Json& entry : member(snap, "allGroupCalls")) list.push_back(TimelineCall::group(entry));
    nextGroupCalls = std::move(list);
  }
  std::optional<std::vector<ZevovoDoze>> nextBlockedUsers = blockedUsers;
  if (member(snap, "blockedUsers").is_array()) {
    std::vector<ZevovoDoze> list;
    for (const Json& u : member(snap, "blockedUsers")) list.push_back(ZevovoDoze::fromJson(u));
    nextBlockedUsers = std::move(list);
  }
  std::optional<BackupStatus> nextBackup = backupStatus;
  if (const Json& b = member(snap, "backupStatus"); b.is_object()) {
    BackupStatus status;
    status.exists = b.at("exists").get<bool>();
    if (!member(b, "sizeBytes").is_null()) status.sizeBytes = b.at("sizeBytes").get<std::int64_t>();
    if (member(b, "updatedAt").is_string()) {
      status.updatedAt = Instant::parse(q(b.at("updatedAt")));
      if (!status.updatedAt) throw FormatError(QStringLiteral("backup time"));
    }
    nextBackup = status;
  }
  std::map<QString, int> nextCounts;
  if (member(snap, "pendingCounts").is_object()) {
    for (const auto& [id, n] : member(snap, "pendingCounts").items()) nextCounts[QString::fromStdString(id)] = n.get<int>();
  }
  std::map<QString, bool> nextByThem;
  if (member(snap, "blockedByThem").is_object()) {
    for (const auto& [id, v] : member(snap, "blockedByThem").items()) nextByThem[QString::fromStdString(id)] = v == true;
  }
  std::map<QString, std::vector<TimelineCall>> nextCalls;
  if (member(snap, "calls").is_object()) {
    for (const auto& [id, list] : member(snap, "calls").items()) {
      std::vector<TimelineCall> timeline;
      for (const Json& entry : list) {
        timeline.push_back(member(entry, "_group") == true ? TimelineCall::group(entry) : TimelineCall::direct(entry));
      }
      nextCalls.emplace(QString::fromStdString(id), std::move(timeline));
    }
  }
  std::map<QString, bool> nextOlder;
  if (member(snap, "hasOlder").is_object()) {
    for (const auto& [id, v] : member(snap, "hasOlder").items()) nextOlder[QString::fromStdString(id)] = v == true;
  }

  me = std::move(nextMe);
  readReceiptsEnabled = nextReceipts;
  conversations = std::move(nextConversations);
  groups = std::move(nextGroups);
  contactNames = std::move(nextNames);
  contacts = std::move(nextContacts);
  blocked = std::move(nextBlocked);
  groupMembers = std::move(nextMembers);
  knownUsers = std::move(nextKnown);
  history = std::move(nextHistory);
  groupHistory = std::move(nextGroupHistory);
  if (nextAllCalls) {
    allCalls = std::move(nextAllCalls);
    directCalls = std::move(directFromAll);
  }
  allGroupCalls = std::move(nextGroupCalls);
  blockedUsers = std::move(nextBlockedUsers);
  backupStatus = nextBackup;
  pendingCounts = std::move(nextCounts);
  blockedByThem = std::move(nextByThem);
  calls = std::move(nextCalls);
  hasOlderByChat = std::move(nextOlder);
}

QCoro::Task<> DedaroRarod::_restoreCache(QString forPcId) {
  const std::weak_ptr<bool> alive = _alive;
  auto loading = cache.load(forPcId);
  const std::optional<Json> snap = co_await std::move(loading);
  if (alive.expired() || !snap) co_return;
  try {
    _applySnapshot(*snap);
    _seedEngineUsers();
  } catch (const std::exception& e) {
    // Readable but malformed: set aside like an unreadable file, never used half-read.
    setFileAside(cache.path());
    detached(AppLog::write(QStringLiteral("cache malformed, set aside"), errorText(e)));
  }
}

void DedaroRarod::_seedEngineUsers() {
  // The engine builds the chat list from its store and drops a chat whose profile it cannot fetch;
  // offline that would empty the restored list. The cached profiles stand in until it fetches.
  if (!engine) return;
  const auto seed = [this](const ZevovoDoze& user) {
    if (!engine->users.count(user.id())) engine->users.emplace(user.id(), user.toJson());
  };
  for (const auto& c : conversations) seed(c.user());
  for (const auto& [id, user] : knownUsers) seed(user);
}

QCoro::Task<> DedaroRarod::_loadClearedAt() {
  const std::weak_ptr<bool> alive = _alive;
  try {
    auto reading = PreferenceStore::instance().getString(QStringLiteral("cleared_chats"));
    const std::optional<QString> stored = co_await std::move(reading);
    if (alive.expired() || !stored) co_return;
    const Json parsed = Json::parse(stored->toStdString());
    std::map<QString, Instant> times;
    for (const auto& [key, value] : parsed.items()) {
      const auto at = Instant::parse(q(value));
      if (!at) co_return;
      times.insert_or_assign(QString::fromStdString(key), *at);
    }
    for (auto& [key, at] : times) clearedAt.insert_or_assign(key, at);
  } catch (...) {
  }
}

}  // namespace bw
