/*
 * Answers named requests by looking the kind up in a route table and running its handler, and
 * keeps caches of users, group member counts and device lists, filled from the service on demand.
 * Read marks, unread counts and preferences live in the message store instead. Requests and
 * lookups are coroutines, and the engine can be destroyed while they wait. Code that touches
 * members after a wait therefore first checks a copy of _alive taken before it, or works only on
 * data it shares ownership of.
 */
#include "app/services/engine/pc_engine.h"

#include <qcoro/qcorosignal.h>

#include "app/models/pc_engine_item.h"
#include "app/services/api/api_client.h"
#include "app/services/e2ee/pc_e2ee.h"
#include "app/services/engine/pc_engine_fields.h"
#include "app/services/engine/pc_message_store.h"
#include "app/utils/serial_queue.h"

namespace bw {

using engine::optText;
using engine::qs;
using engine::ss;

// One member count, fetched once and awaited by every caller within its lifetime.
struct PcEngine::SharedCount {
  // Finished last, after value or error has been set, so a woken waiter finds one of the two
  // filled.
  detail::SerialTurn done;
  std::optional<int> value;
  std::exception_ptr error;
};

namespace {

constexpr std::int64_t microsOf(std::chrono::seconds span) { return span.count() * 1000000; }

// The bound is inclusive: with a lifetime of 60 s an entry is too old at exactly 60,000,000
// microseconds. A clock that was set back gives a negative age, which counts as fresh.
bool olderThan(const Instant& then, const Instant& now, std::chrono::seconds lifetime) {
  return now.microsSinceEpoch() - then.microsSinceEpoch() >= microsOf(lifetime);
}

// Touches only the shared count after its wait, so it may outlive the engine.
QCoro::Task<> fetchOtherMembers(ApiClient& api, QString myUserId, QString groupId,
                                std::shared_ptr<PcEngine::SharedCount> count);

}  // namespace

PcEngine::PcEngine(ApiClient& api, PcE2ee& e2ee, QString myUserId, QString pcId, PcMessageStore& store)
    : api(api), e2ee(e2ee), store(store), myUserId(std::move(myUserId)), pcId(std::move(pcId)) {}

PcEngine::~PcEngine() {
  *_alive = false;
  // The flag is cleared before this call, so a coroutine that resumes from here on already sees
  // the engine as gone.
  _endRows();
}

// Each kind appears once, so the order does not change which handler runs. A handler receives the
// body but not the kind, so one that serves both a direct and a group kind, such as _react, can
// tell them apart only by the body.
const std::vector<PcEngine::Route>& PcEngine::routes() {
  // Tried in this order.
  static const std::vector<Route> table = {
      {"hello", &PcEngine::_hello},
      {"previews", &PcEngine::_previews},
      {"group-previews", &PcEngine::_groupPreviews},
      {"history", &PcEngine::_history},
      {"group-history", &PcEngine::_groupHistory},
      {"conversations", &PcEngine::_conversations},
      {"groups", &PcEngine::_groups},
      {"chat-prefs", &PcEngine::_chatPrefsRequest},
      {"group-mutes", &PcEngine::_groupMutesRequest},
      {"names", &PcEngine::_names},
      {"chat-read", &PcEngine::_chatReadRequest},
      {"group-read", &PcEngine::_groupRead},
      {"group-read-marks", &PcEngine::_groupReadMarks},
      {"calls", &PcEngine::_nothing},
      {"call-delete", &PcEngine::_nothing},
      {"group-calls", &PcEngine::_nothing},
      {"group-call-delete", &PcEngine::_nothing},
      {"set-read-receipts", &PcEngine::_setReadReceipts},
      {"viewonce-open", &PcEngine::_openViewOnce},
      {"group-viewonce-open", &PcEngine::_openViewOnce},
      {"media-part", &PcEngine::_mediaPart},
      {"send", &PcEngine::_sendDirect},
      {"group-send", &PcEngine::_sendGroup},
      {"react", &PcEngine::_react},
      {"group-react", &PcEngine::_react},
      {"edit", &PcEngine::_edit},
      {"group-edit", &PcEngine::_edit},
      {"delete", &PcEngine::_delete},
      {"group-delete", &PcEngine::_delete},
      {"pin", &PcEngine::_pin},
      {"group-pin", &PcEngine::_pin},
      {"chat-unread-mark", &PcEngine::_chatUnreadMark},
      {"chat-mute", &PcEngine::_chatMute},
      {"group-mute", &PcEngine::_groupMute},
      {"chat-delete", &PcEngine::_chatDelete},
      {"group-clear", &PcEngine::_groupClear},
      {"safety-number", &PcEngine::_safetyNumber},
      {"safety-verify", &PcEngine::_safetyVerify},
      {"contacts", &PcEngine::_contacts},
      {"group-poll-vote", &PcEngine::_vote},
  };
  return table;
}

// Handlers can rely on the body being an object, since anything else is replaced by an empty one.
// As this is a coroutine, the exception for an unknown kind reaches the caller when it awaits the
// task, not at the call.
QCoro::Task<Json> PcEngine::request(QString kind, Json body) {
  if (!body.is_object()) body = Json::object();
  for (const Route& route : routes()) {
    if (kind == QLatin1String(route.kind)) {
      auto handling = (this->*route.handler)(std::move(body));
      co_return co_await std::move(handling);
    }
  }
  throw UnsupportedOperation(QStringLiteral("engine: ") + kind + QStringLiteral(" not done yet"));
}

Json PcEngine::itemOf(const Json& message) { return pcEngineItemOf(message); }

QString PcEngine::_nowIso() const { return now().toUtc().toIso8601(); }

// Only a stored false turns receipts off; a missing preference or one of another type counts as
// on.
bool PcEngine::_readReceiptsEnabled() const {
  const Json* value = store.pref(QStringLiteral("readReceipts"));
  return !(value && value->is_boolean()) || value->get<bool>();
}

// Searches from the end of the list. The result points at the store's own message, not a copy, so
// do not keep it across a wait during which the list may change; it is null when the list is empty
// or holds only failed messages.
const Json* PcEngine::_lastShown(const QString& chatKey) const {
  const auto& list = store.messages(chatKey);
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (!engine::isTrue(**it, item_key::kFailed)) return it->get();
  }
  return nullptr;
}

// Unlike _lastShown, this takes the last message even if it failed. The current UTC time stands in
// when the list is empty or that message has no creation time.
QString PcEngine::_readUpTo(const QString& chatKey) const {
  const auto& list = store.messages(chatKey);
  if (!list.empty()) {
    if (auto at = optText(*list.back(), item_key::kCreatedAt)) return *at;
  }
  return _nowIso();
}

void PcEngine::chatRead(const Json& target) {
  // Two independent tests: a target that names both a user and a group clears both counts.
  if (auto other = optText(target, "otherUserId")) store.setUnread(PcMessageStore::dmKey(*other), 0);
  if (auto group = optText(target, "groupId")) store.setUnread(PcMessageStore::groupKey(*group), 0);
}

void PcEngine::noteGroupRead(const QString& groupId, const QString& userId, const Instant& time) {
  const QString key = QStringLiteral("readmarks:") + groupId;
  Json marks = engine::objectOrEmpty(store.pref(key));
  if (auto stored = optText(marks, ss(userId).c_str())) {
    const auto previous = Instant::parse(*stored);
    // Marks only move forward, so reports may arrive out of order: with 10:00 stored, 09:59 and a
    // repeated 10:00 are dropped, and 10:01 replaces it. A stored time that cannot be parsed is
    // overwritten.
    if (previous && !time.isAfter(*previous)) return;
  }
  marks[ss(userId)] = ss(time.toUtc().toIso8601());
  store.setPref(key, std::move(marks));
}

QCoro::Task<std::optional<Json>> PcEngine::_user(QString userId) {
  // QCoro's co_return moves from an lvalue of another type than the result, so cached values are copied first.
  if (auto it = users.find(userId); it != users.end()) co_return std::optional<Json>(it->second);
  // Copied into the coroutine's frame before the wait, because afterwards the engine, and _alive
  // with it, may be gone.
  const auto alive = _alive;
  std::optional<Json> user;
  try {
    auto fetching = api.fetchUserById(userId);
    const ZevovoDoze fetched = co_await std::move(fetching);
    user = fetched.toJson();
  } catch (...) {
    // Left out of the list; the next request tries again.
    co_return std::nullopt;
  }
  // Has to come before users is touched. The failure path above returns without using a member, so
  // it needs no check.
  engine::stillAlive(alive);
  users[userId] = *user;
  co_return user;
}

namespace {

QCoro::Task<> fetchOtherMembers(ApiClient& api, QString myUserId, QString groupId,
                                std::shared_ptr<PcEngine::SharedCount> count) {
  // _otherMembers starts this task without awaiting it, so an exception that escaped would be lost
  // and the waiters would never wake. It is kept in the shared count instead, and finish runs on
  // both paths.
  try {
    auto fetching = api.fetchGroupMembers(groupId);
    const auto members = co_await std::move(fetching);
    int others = 0;
    for (const auto& member : members) {
      // A group of five that includes this user gives 4.
      if (member.user().id() != myUserId) ++others;
    }
    count->value = others;
  } catch (...) {
    count->error = std::current_exception();
  }
  count->done.finish();
}

}  // namespace

QCoro::Task<int> PcEngine::_otherMembers(QString groupId) {
  // The entry's lifetime counts from the start of the fetch, not from its answer.
  const Instant at = now();
  std::shared_ptr<SharedCount> count;
  auto it = memberCounts.find(groupId);
  if (it != memberCounts.end() && !olderThan(it->second.fetchedAt, at, kMemberCountLifetime)) {
    count = it->second.count;
  } else {
    count = std::make_shared<SharedCount>();
    // Entered before the fetch starts and with no wait since the lookup, so a second caller finds
    // it and shares the request instead of sending its own.
    memberCounts[groupId] = MemberCountEntry{at, count};
    fetchOtherMembers(api, myUserId, groupId, count);
  }
  // The count may be finished already, and waiting for a signal that was emitted earlier would
  // never end. From here on only the local count is used, so the engine may be gone by then.
  if (!count->done.isDone()) co_await qCoro(&count->done, &detail::SerialTurn::finished);
  if (count->error) std::rethrow_exception(count->error);
  co_return *count->value;
}

// Falls back in steps: a fresh entry, the service's answer, an expired entry, then the phone
// alone. Using either fallback does not renew or add a cache entry, so the next call asks the
// service again.
QCoro::Task<QStringList> PcEngine::_devicesOf(QString userId) {
  if (auto it = deviceIds.find(userId);
      it != deviceIds.end() && !olderThan(it->second.fetchedAt, now(), kDeviceIdsLifetime)) {
    // Copied: QCoro's co_return would move out of the cache.
    co_return QStringList(it->second.ids);
  }
  const auto alive = _alive;
  std::optional<QStringList> fetched;
  try {
    auto fetching = api.fetchDeviceIds(userId);
    fetched = co_await std::move(fetching);
  } catch (...) {
  }
  // Placed after the try, whose catch-all would swallow an exception from this check.
  engine::stillAlive(alive);
  if (fetched) {
    // Timed from the answer, not the request. An empty list is an answer too and is kept like any
    // other.
    deviceIds[userId] = DeviceIdsEntry{now(), *fetched};
    co_return *fetched;
  }
  // A stale list beats guessing; without one only the phone is tried.
  if (auto it = deviceIds.find(userId); it != deviceIds.end()) co_return QStringList(it->second.ids);
  co_return QStringList{QStringLiteral("phone")};
}

}  // namespace bw
