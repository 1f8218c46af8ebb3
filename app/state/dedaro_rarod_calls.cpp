// DedaroRarod: the call history of each chat and the two whole histories of the calls list.
#include "app/services/core/detached.h"
#include "app/state/dedaro_rarod.h"
#include "app/state/quietly.h"
#include "app/utils/await_all.h"
#include "app/utils/errors.h"

namespace bw {

namespace {

// Entries are raw JSON, so the type is checked before get<std::string>(), which throws on anything
// but a string. An entry without a usable id gives an empty string, and deleteCalls keeps it
// unless the set holds an empty string as well.
QString idOf(const Json& entry) {
  const auto id = entry.find("id");
  return id != entry.end() && id->is_string() ? QString::fromStdString(id->get<std::string>()) : QString();
}

}  // namespace

// When both ids are given, the direct chat wins. A failed fetch ends in the empty catch and leaves
// the list already stored for the chat, which is why callers can start this detached without
// quietly().
QCoro::Task<> DedaroRarod::refreshCalls(std::optional<QString> otherUserId, std::optional<QString> groupId) {
  if (!api || (!otherUserId && !groupId)) co_return;
  // Taken before the await and tested after it: the state may be destroyed while the request runs,
  // and touching calls then would be a use after destruction.
  const std::weak_ptr<bool> alive = _alive;
  try {
    const QString chatId = otherUserId ? *otherUserId : *groupId;
    auto fetching = otherUserId ? api->fetchDirectCalls(*otherUserId) : api->fetchGroupCalls(*groupId);
    std::vector<TimelineCall> list = co_await std::move(fetching);
    if (alive.expired()) co_return;
    calls.insert_or_assign(chatId, std::move(list));
    notifyListeners();
  } catch (...) {
  }
}

// Entries whose "user" is missing or not an object are left out here but stay in allCalls. Three
// entries of which one has no user give allCalls a size of 3 and directCalls a size of 2.
std::vector<TimelineCall> DedaroRarod::_directOf(const std::vector<Json>& entries) {
  std::vector<TimelineCall> direct;
  for (const Json& entry : entries) {
    if (entry.contains("user") && entry["user"].is_object()) direct.push_back(TimelineCall::direct(entry));
  }
  return direct;
}

void DedaroRarod::_setAllCalls(std::vector<Json> entries) {
  // Built before either member is assigned, because the next line moves entries away, and because
  // an exception during the conversion then leaves both lists as they were.
  std::vector<TimelineCall> direct = _directOf(entries);
  allCalls = std::move(entries);
  directCalls = std::move(direct);
}

QCoro::Task<> DedaroRarod::loadAllCalls() {
  if (!api) throw StateError(kLinkAgain);
  const std::weak_ptr<bool> alive = _alive;
  auto fetching = api->fetchAllCalls();
  std::vector<Json> entries = co_await std::move(fetching);
  if (alive.expired()) co_return;
  _setAllCalls(std::move(entries));
  notifyListeners();
}

QCoro::Task<> DedaroRarod::loadAllGroupCalls() {
  if (!api) throw StateError(kLinkAgain);
  const std::weak_ptr<bool> alive = _alive;
  auto fetching = api->fetchAllGroupCalls();
  std::vector<TimelineCall> list = co_await std::move(fetching);
  if (alive.expired()) co_return;
  allGroupCalls = std::move(list);
  notifyListeners();
}

// Filters the local history first, so the rows vanish before the service has answered, and then
// waits for one deletion per id. A history that was not loaded skips the local step, but the
// deletions are still sent.
QCoro::Task<> DedaroRarod::deleteCalls(std::set<QString> ids) {
  if (!api) throw StateError(kLinkAgain);
  const std::weak_ptr<bool> alive = _alive;
  if (allCalls) {
    std::vector<Json> kept;
    for (const Json& entry : *allCalls) {
      if (!ids.count(idOf(entry))) kept.push_back(entry);
    }
    _setAllCalls(std::move(kept));
    notifyListeners();
  }
  std::vector<QCoro::Task<>> deletions;
  for (const QString& id : ids) deletions.push_back(api->deleteCall(id));
  auto waiting = awaitAll(deletions);
  const AwaitedAll outcome = co_await std::move(waiting);
  if (alive.expired()) co_return;
  // Runs before the rethrow, so an empty or unloaded list is fetched again even when a deletion
  // failed.
  if (!directCalls || directCalls->empty()) detached(quietly(loadAllCalls()));
  if (outcome.firstFailure) std::rethrow_exception(outcome.firstFailure);
}

QCoro::Task<> DedaroRarod::deleteGroupCalls(std::set<QString> ids) {
  if (!api) throw StateError(kLinkAgain);
  const std::weak_ptr<bool> alive = _alive;
  if (allGroupCalls) {
    std::vector<TimelineCall> kept;
    for (const auto& call : *allGroupCalls) {
      if (!ids.count(call.id)) kept.push_back(call);
    }
    allGroupCalls = std::move(kept);
    notifyListeners();
  }
  std::vector<QCoro::Task<>> deletions;
  for (const QString& id : ids) deletions.push_back(api->deleteGroupCall(id));
  auto waiting = awaitAll(deletions);
  const AwaitedAll outcome = co_await std::move(waiting);
  if (alive.expired()) co_return;
  // The open group's own list in calls is separate from allGroupCalls and was not filtered above,
  // so it is fetched anew. refreshCalls swallows its own failures, while loadAllGroupCalls can
  // throw and is therefore wrapped.
  if (openGroupId) detached(refreshCalls(std::nullopt, *openGroupId));
  if (!allGroupCalls || allGroupCalls->empty()) detached(quietly(loadAllGroupCalls()));
  if (outcome.firstFailure) std::rethrow_exception(outcome.firstFailure);
}

}  // namespace bw
