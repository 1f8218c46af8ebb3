// DedaroRarod: notifying the listeners once per frame, the catch-up after each connection (which
// holds notifications and toasts back), new-message and missed-call toasts, and the phone's
// routing (the storeless answer, media pieces through the engine).
#include "app/l10n/tr.h"
#include "app/services/core/app_log.h"
#include "app/services/core/detached.h"
#include "app/services/prefs/preference_store.h"
#include "app/services/shell/desktop_shell.h"
#include "app/state/dedaro_rarod.h"
#include "app/utils/errors.h"

namespace bw {

namespace {

constexpr std::chrono::milliseconds kCatchUpCheck{300};
constexpr std::int64_t kCatchUpQuietMicros = 1'200'000;
constexpr std::int64_t kCatchUpBoundMicros = 8'000'000;
constexpr std::int64_t kMissedCallAgeMicros = 180'000'000;

bool isMissed(const LastCallMeta& call, bool isGroup) {
  if (isGroup) return call.missed();
  const QString status = call.status().toUpper();
  return status == QStringLiteral("MISSED") || status == QStringLiteral("CANCELLED");
}

}  // namespace

void DedaroRarod::notifyListeners() {
  if (catchingUp) {
    notifyHeld = true;
    return;
  }
  if (scheduler->inFrame().value_or(false)) {
    if (notifyScheduled) return;
    notifyScheduled = true;
    // The frame is over when this runs: asking the frame phase again would defer it forever.
    scheduler->atFrameEnd([this] {
      notifyScheduled = false;
      _notifyNow();
    });
    return;
  }
  _notifyNow();
}

void DedaroRarod::_notifyNow() {
  if (catchingUp) {
    notifyHeld = true;
    return;
  }
  emit changed();
  if (_started && pcId) saveTimer.start();
}

void DedaroRarod::_startCatchUp() {
  catchingUp = true;
  catchUpStartedAt = now();
  lastRowAt = catchUpStartedAt;
  _scheduleCatchUpCheck();
}

void DedaroRarod::_scheduleCatchUpCheck() {
  cancelTimer(*scheduler, catchUpTimer);
  catchUpTimer = scheduler->after(kCatchUpCheck, [this] {
    catchUpTimer.reset();
    _checkCatchUp();
  });
}

void DedaroRarod::_checkCatchUp() {
  if (!catchingUp) return;
  const std::int64_t at = now().microsSinceEpoch();
  const bool quiet = rowsInFlight == 0 && at - lastRowAt.microsSinceEpoch() >= kCatchUpQuietMicros;
  if (quiet || at - catchUpStartedAt.microsSinceEpoch() >= kCatchUpBoundMicros) {
    _endCatchUp();
  } else {
    _scheduleCatchUpCheck();
  }
}

void DedaroRarod::_endCatchUp() {
  cancelTimer(*scheduler, catchUpTimer);
  if (!catchingUp) return;
  catchingUp = false;
  const auto held = std::exchange(heldNotifications, {});
  if (notifyHeld) {
    notifyHeld = false;
    notifyListeners();
  }
  for (const auto& [key, toast] : held) {
    const bool isGroup = key.startsWith(QStringLiteral("group:"));
    const QString chatId = isGroup ? key.mid(6) : key.mid(3);
    int unread = 0;
    if (isGroup) {
      for (const auto& g : groups) {
        if (g.id() == chatId) unread = g.unreadCount();
      }
    } else {
      for (const auto& c : conversations) {
        if (c.user().id() == chatId) unread = c.unreadCount();
      }
    }
    if (unread > 0 && !_isMuted(chatId, isGroup) && shell) detached(shell->notify(toast.body, key, toast.title));
  }
}

void DedaroRarod::_notifyMessage(const QString& chatKey, const QString& title, const QString& body) {
  if (catchingUp) {
    for (auto& [key, toast] : heldNotifications) {
      if (key == chatKey) {
        toast = {body, title};
        return;
      }
    }
    heldNotifications.emplace_back(chatKey, HeldToast{body, title});
    return;
  }
  if (shell) detached(shell->notify(body, chatKey, title));
}

bool DedaroRarod::_isMuted(const QString& chatId, bool isGroup) const {
  const auto& mutes = isGroup ? groupMutedUntil : mutedUntil;
  const auto found = mutes.find(chatId);
  return found != mutes.end() && found->second.isAfter(now());
}

void DedaroRarod::_maybeNotifyMissedCall(const QString& chatKey, const std::optional<LastCallMeta>& call,
                                         const std::optional<LastCallMeta>& previous, bool isGroup,
                                         const QString& title) {
  if (!call || call->outgoing() || !isMissed(*call, isGroup)) return;
  if (isGroup && endedGroupCalls.erase(chatKey.mid(6)) == 0) return;
  if (previous && previous->createdAt() == call->createdAt() && !previous->outgoing() && isMissed(*previous, isGroup)) {
    return;
  }
  if (previous && call->createdAt().isBefore(previous->createdAt())) return;
  if (now().microsSinceEpoch() - call->createdAt().microsSinceEpoch() > kMissedCallAgeMicros) return;
  if (_isMuted(chatKey.mid(chatKey.indexOf(u':') + 1), isGroup)) return;
  if (!notifiedMissedCalls.insert(chatKey + QLatin1Char('|') + call->createdAt().toUtc().toIso8601()).second) return;
  if (shell) detached(shell->notify(isGroup ? l10n().toastMissedGroupCall() : l10n().toastMissedCall(), chatKey, title));
}

QCoro::Task<bool> DedaroRarod::_phoneIsStoreless() {
  const std::weak_ptr<bool> alive = _alive;
  if (phoneStoreless) co_return *phoneStoreless;
  std::optional<bool> stored;
  try {
    auto reading = PreferenceStore::instance().getBool(QStringLiteral("phone_storeless"));
    stored = co_await std::move(reading);
  } catch (...) {
  }
  if (alive.expired()) co_return false;
  if (stored) {
    phoneStoreless = stored;
    co_return *stored;
  }
  try {
    auto hello = _ask(QStringLiteral("hello"), Json::object());
    const Json reply = co_await std::move(hello);
    if (alive.expired()) co_return false;
    _rememberStoreless(reply);
  } catch (...) {
    if (alive.expired()) co_return false;
    if (!phoneStoreless) phoneStoreless = false;
  }
  co_return phoneStoreless.value_or(false);
}

QCoro::Task<std::optional<QByteArray>> DedaroRarod::_mediaFromPhone(QString url) {
  const std::weak_ptr<bool> alive = _alive;
  QByteArray bytes;
  std::optional<qint64> total;
  try {
    while (!total || bytes.size() < *total) {
      if (alive.expired()) co_return std::nullopt;
      auto asking = _ask(QStringLiteral("media-part"), Json{{"url", url.toStdString()}, {"offset", bytes.size()}});
      const Json reply = co_await std::move(asking);
      total = reply.at("size").get<qint64>();
      const QByteArray piece = QByteArray::fromBase64(QByteArray::fromStdString(reply.at("data").get<std::string>()));
      if (piece.isEmpty()) break;
      bytes += piece;
    }
  } catch (const std::exception& e) {
    detached(AppLog::write(QStringLiteral("media from phone failed: ") + errorText(e)));
    co_return std::nullopt;
  }
  if (total && bytes.size() == *total) co_return bytes;
  co_return std::nullopt;
}

}  // namespace bw
