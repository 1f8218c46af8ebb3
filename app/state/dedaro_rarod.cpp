// DedaroRarod: construction, start for a pairing, the relay and engine hooks, forgetting the
// pairing and unlinking.
#include "app/state/dedaro_rarod.h"
#include "app/state/event_fields.h"
#include "app/state/quietly.h"

#include <algorithm>

#include <QGuiApplication>
#include <qcoro/qcorotimer.h>

#include "app/services/api/turn_credentials.h"
#include "app/services/core/app_log.h"
#include "app/services/core/detached.h"
#include "app/services/e2ee/pc_e2ee.h"
#include "app/services/e2ee/pc_key_store.h"
#include "app/services/engine/pc_engine.h"
#include "app/services/engine/pc_message_store.h"
#include "app/services/media/media_store.h"
#include "app/services/media/voice_player.h"
#include "app/services/prefs/chat_backgrounds.h"
#include "app/services/prefs/preference_store.h"
#include "app/services/shell/desktop_shell.h"
#include "app/state/call_states.h"
#include "app/utils/errors.h"

namespace bw {

namespace {

const QString kStorelessPref = QStringLiteral("phone_storeless");

// Runs `task` to its end in the background and tells through `gate` when it is done.
QCoro::Task<> runAndOpen(QCoro::Task<> task, std::shared_ptr<QTimer> gate, std::shared_ptr<std::exception_ptr> failure) {
  try {
    co_await std::move(task);
  } catch (...) {
    *failure = std::current_exception();
  }
  // Runs after success and failure alike. Restarting the timer at zero cuts the remaining bound
  // short, and the waiter resumes from the event loop, after the failure has been stored.
  gate->start(0);
}

}  // namespace

// `opts` is moved from by the first initialiser, so the stores and the relay read their settings
// from the `options` member.
DedaroRarod::DedaroRarod(DedaroRarodOptions opts, QObject* parent)
    : QObject(parent),
      options(std::move(opts)),
      network(std::make_unique<QNetworkAccessManager>()),
      relay(std::make_unique<RelayService>(options.relay)),
      keyStore(std::make_unique<PcKeyStore>(options.keyStorePath)),
      e2ee(std::make_unique<PcE2ee>(*keyStore)),
      messageStore(std::make_unique<PcMessageStore>(options.messageFolder)),
      pairingStore(options.pairingPath),
      cache(options.cachePath) {
  saveTimer.setSingleShot(true);
  saveTimer.setInterval(options.saveDelay);
  QObject::connect(&saveTimer, &QTimer::timeout, this, [this] { detached(_saveCache()); });
  offlineTimer.setSingleShot(true);
  offlineTimer.setInterval(options.offlineDelay);
  // The connection is looked at again when the delay ends, so a drop shorter than `offlineDelay`
  // does not show as offline.
  QObject::connect(&offlineTimer, &QTimer::timeout, this, [this] {
    if (connected) return;
    offlineShown = true;
    notifyListeners();
  });
  shell = &DesktopShell::instance();
  windowFocused = [this] { return shell && shell->focused(); };
  // Without a GUI application the cast gives null and the answer is false.
  appInForeground = [] {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
           QGuiApplication::applicationState() == Qt::ApplicationActive;
  };
}

DedaroRarod::~DedaroRarod() {
  *_alive = false;
  // The call state is process-wide and may serve another central state by now, hence the check. It
  // is detached first because hanging up sends the ending over the relay, which is disconnected
  // further down.
  if (callState && callState->mirror == this) callState->detach();
  // The engine refers to the stores, the stores outlive it.
  engine.reset();
  if (relay) {
    // A state on its way out tells nobody about its own disconnect.
    relay->onConnection = nullptr;
    relay->disconnect();
  }
  // Replies may still be in flight; their manager goes after they had their chance to end.
  if (api) api.release()->deleteLater();
  network.release()->deleteLater();
  // Background sends of the device sessions may still be waiting on the network and resume into
  // the key store later. The state lives for the run, so these are kept until the process ends.
  static std::vector<std::shared_ptr<void>> kept;
  kept.push_back(std::shared_ptr<PcMessageStore>(messageStore.release()));
  kept.push_back(std::shared_ptr<PcE2ee>(e2ee.release()));
  kept.push_back(std::shared_ptr<PcKeyStore>(keyStore.release()));
}

// Keys left in the store by another pairing do not count: the stored id must equal the current
// `pcId`. The answer means something only after `keyStore->load()` and once `pcId` is set, which
// `start` does in that order of need.
bool DedaroRarod::ownKeys() const {
  const auto stored = keyStore->pcId();
  return keyStore->hasIdentity() && stored && pcId && *stored == *pcId;
}

// Prepares everything a relay event may touch before the relay connects: REST client, keys,
// engine, cached state. The state can be destroyed during any wait, so `alive` is tested after the
// waits before a member is used again.
QCoro::Task<> DedaroRarod::start(PairingData pairing) {
  const std::weak_ptr<bool> alive = _alive;
  api = std::make_unique<ApiClient>(network.get(), pairing.token, options.apiHost, options.mediaHost);
  MediaStore::setMediaHost(options.mediaHost);
  api->onDeviceUnpaired = [this] { detached(forgetPairing()); };
  if (options.attachCallStates) {
    // A call state that is already set is kept; otherwise the shared one is taken.
    if (!callState) callState = &CallState::instance();
    callState->attach(*this);
  }
  api->phoneIsStoreless = [this]() -> QCoro::Task<std::optional<bool>> {
    auto asking = _phoneIsStoreless();
    const bool storeless = co_await std::move(asking);
    co_return storeless;
  };
  api->askPhone = [this](const QString& kind, const Json& arguments) -> QCoro::Task<std::optional<Json>> {
    // Requests to the phone go through the engine, which exists only with this pairing's own keys.
    if (!engine) throw StateError(kLinkAgain);
    auto asking = engine->request(kind, arguments);
    Json reply = co_await std::move(asking);
    if (reply.is_null()) co_return std::nullopt;
    co_return reply;
  };
  // This hook is stored outside the state and can be called after it is gone, so it tests `alive`
  // before touching `this`.
  MediaStore::setMediaFromPhone([this, alive](QString url) -> QCoro::Task<std::optional<QByteArray>> {
    if (alive.expired()) co_return std::nullopt;
    auto asking = _mediaFromPhone(std::move(url));
    std::optional<QByteArray> bytes = co_await std::move(asking);
    co_return bytes;
  });
  if (shell) {
    shell->onFocus = [this, alive] {
      if (!alive.expired() && _started) _onWindowFocus();
    };
  }

  // Both ids are set before the first wait; `ownKeys` compares the stored id with `pcId`, and
  // without it the engine would not start.
  myUserId = pairing.userId;
  pcId = pairing.pcId;

  auto loadingKeys = keyStore->load();
  co_await std::move(loadingKeys);
  if (alive.expired()) co_return;
  e2ee->api = api.get();
  e2ee->myUserId = pairing.userId;

  // An identity comes along when the keys have yet to be adopted. Without one, the keys already in
  // the store are used and, if they belong to this pairing, maintained.
  const bool fresh = pairing.identity.has_value();
  if (!fresh) {
    if (ownKeys()) detached(e2ee->maintain());
  } else {
    try {
      auto adopting = e2ee->adoptPairing(*pairing.identity, pairing.pcId);
      co_await std::move(adopting);
    } catch (const std::exception& e) {
      // A failed upload does not stop the start. `_startEngine` asks `ownKeys` afterwards and
      // decides from what the store really holds.
      detached(AppLog::write(QStringLiteral("own keys upload failed (next start retries)"), errorText(e)));
    }
    if (alive.expired()) co_return;
  }

  auto startingEngine = _startEngine(pairing);
  co_await std::move(startingEngine);
  if (alive.expired()) co_return;
  // Remembered until a connection is up; `_onConnection` then requests the full sync once.
  needsFullSync = fresh;

  auto restoring = _restoreCache(pairing.pcId);
  co_await std::move(restoring);
  if (alive.expired()) co_return;
  auto clearedTimes = _loadClearedAt();
  co_await std::move(clearedTimes);
  if (alive.expired()) co_return;

  // Set before connecting, so that `_onConnection` reports the first connection at once.
  _started = true;
  // The offline delay also covers the first connection: if none comes up in time, the state shows
  // as offline without ever having been online.
  offlineTimer.start();
  relay->onConnection = [this](bool up) { _onConnection(up); };
  // `start` can run again after `forgetPairing`; the flag prevents a second connection to the
  // application's signal.
  if (!lifecycleListener) {
    lifecycleListener = true;
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
      QObject::connect(app, &QGuiApplication::applicationStateChanged, this, [this] {
        if (connected) _syncWindowPresence();
      });
    }
  }
  relay->onUnpaired = [this] { detached(forgetPairing()); };
  relay->onServerEvent = [this](const QString& event, const Json& data) { _handleServerEvent(event, data); };
  // Connecting comes after the hooks are in place, so an early event finds its handler.
  relay->connect(pairing);
  notifyListeners();

  // QCoro tasks begin running when they are created, so the four loads overlap. Awaiting them in
  // turn merely holds `start` open until the last has ended.
  std::vector<QCoro::Task<>> loads;
  loads.push_back(loadConversations());
  loads.push_back(loadGroups());
  loads.push_back(loadMe());
  loads.push_back(loadBlocked());
  for (auto& load : loads) co_await std::move(load);
}

QCoro::Task<> DedaroRarod::_startEngine(PairingData pairing) {
  // Does nothing without own keys or when an engine is already there.
  if (!ownKeys() || engine) co_return;
  const std::weak_ptr<bool> alive = _alive;
  auto loading = messageStore->load();
  co_await std::move(loading);
  // The engine is tested again because another start may have created one while the messages were
  // loading.
  if (alive.expired() || engine) co_return;
  engine = std::make_unique<PcEngine>(*api, *e2ee, pairing.userId, pairing.pcId, *messageStore);
  engine->onPush = [this](const QString& kind, const Json& data) { _handlePush(kind, data); };
  engine->emitEvent = [this](const QString& event, const Json& data) { relay->emitEvent(event, data); };
  engine->send = [this](const QString& event, const Json& data) { return relay->emitWithAck(event, data); };
  _wireEngineHooks();
  phoneStoreless = true;
}

void DedaroRarod::_wireEngineHooks() {
  relay->onMessageNew = [this](const Json& row, std::function<void()> acknowledge) {
    // Without an engine the row is dropped without calling `acknowledge`.
    if (!engine) return;
    ++rowsInFlight;
    lastRowAt = now();
    const std::weak_ptr<bool> alive = _alive;
    // State and arguments are passed as parameters, not captured: the coroutine's frame outlives
    // this lambda object, and captures would be gone when it resumes.
    auto handling = [](DedaroRarod* self, std::weak_ptr<bool> alive, Json row,
                       std::function<void()> acknowledge) -> QCoro::Task<> {
      try {
        // The engine receives `acknowledge` along with the row and so decides when the relay is
        // told.
        auto applying = self->engine->handleRow(std::move(row), std::move(acknowledge));
        co_await std::move(applying);
      } catch (const std::exception& e) {
        if (!alive.expired()) detached(AppLog::write(QStringLiteral("[row] failed"), errorText(e)));
      }
      if (alive.expired()) co_return;
      // `forgetPairing` sets the count to 0 while rows may still be running. With two rows open at
      // that point, the first to finish would make it -1; the clamp keeps it at 0.
      self->rowsInFlight = std::max(0, self->rowsInFlight - 1);
      self->lastRowAt = self->now();
    };
    detached(handling(this, alive, row, std::move(acknowledge)));
  };
  relay->onSessionRequest = [this](const QString& event, const Json& data) {
    if (!engine) return;
    // Uses nothing of the state, so it needs no `alive` test; the event name is copied into the
    // frame for the log.
    auto run = [](QCoro::Task<> task, QString event) -> QCoro::Task<> {
      try {
        co_await std::move(task);
      } catch (const std::exception& e) {
        detached(AppLog::write(QStringLiteral("[") + event + QStringLiteral("] failed"), errorText(e)));
      }
    };
    if (event == QStringLiteral("session:reset-request")) {
      detached(run(engine->handleResetRequest(data), event));
    } else {
      // Any event other than the reset request is handled as a resend request.
      detached(run(engine->handleResendRequest(data), event));
    }
  };
  // `forgetPairing` leaves this hook in place; without an engine it answers with an empty list.
  relay->onEvents = [this](Json items) { return _onEvents(std::move(items)); };
}

// Returns the ids of the handled items, after the message store has been flushed. Items run one
// after another, in the order given. If the engine or the state goes away midway, the list comes
// back empty, even for items that were already handled.
QCoro::Task<QStringList> DedaroRarod::_onEvents(Json items) {
  QStringList handled;
  if (!engine) co_return handled;
  const std::weak_ptr<bool> alive = _alive;
  PcMessageStore* store = messageStore.get();
  for (const Json& item : items) {
    if (alive.expired() || !engine) co_return QStringList{};
    // Every field is read as loosely as the relay sends it: an item of the wrong shape costs only itself.
    const std::optional<QString> type = event_fields::textOf(item, "type");
    const std::optional<QString> id = event_fields::textOf(item, "id");
    const QString shownType = type.value_or(QStringLiteral("?"));
    if (!type || !id) {
      detached(AppLog::write(QStringLiteral("[events] ") + shownType + QStringLiteral(" failed"),
                             QStringLiteral("\"type\" and \"id\" must be texts")));
      continue;
    }
    const auto payloadField = item.find("payload");
    Json payload = payloadField != item.end() && payloadField->is_object() ? *payloadField : Json::object();
    QString at = event_fields::textOf(item, "at").value_or(QString());
    // A missing or unreadable time is replaced by the current local time, so the engine gets one
    // that parses.
    if (!Instant::parse(at)) at = Instant::nowLocal().toIso8601();
    try {
      auto handling = engine->handleEvent(*type, std::move(payload), at);
      // An id is reported when its handler returns true. If a returns true, b throws and c returns
      // false, the result is just a; the exception costs b alone and the loop goes on.
      if (co_await std::move(handling)) handled << *id;
    } catch (const std::exception& e) {
      detached(AppLog::write(QStringLiteral("[events] ") + shownType + QStringLiteral(" failed"), errorText(e)));
    }
  }
  if (alive.expired()) co_return QStringList{};
  auto flushing = store->flush();
  co_await std::move(flushing);
  co_return handled;
}

void DedaroRarod::_onConnection(bool up) {
  connected = up;
  // Stopping first gives each disconnect the full delay and keeps an old countdown from firing
  // after a reconnect.
  offlineTimer.stop();
  if (up) {
    offlineShown = false;
  } else {
    offlineTimer.start();
  }
  // Told at once, outside the frame's coalescing: the catch-up that begins next holds every
  // later change, and the offline banner must not wait for its end. A disconnect while the
  // pairing is being forgotten notifies with the rest of the wipe.
  if (_started) {
    _notifyNow();
  } else {
    notifyListeners();
  }
  if (up && engine) {
    _startCatchUp();
  } else if (!up) {
    _endCatchUp();
  }
  if (!up) return;
  // Without an engine the flag stays set for a later connection. It is cleared before the request
  // so that a reconnect does not repeat it.
  if (needsFullSync && engine) {
    needsFullSync = false;
    engine->requestFullSync();
  }
  _refreshFromPhone();
  // Subscriptions are sent anew on each connection, one per user whatever the count: two watchers
  // of the same user cause one event.
  if (relay->socket()) {
    for (const auto& [id, count] : presenceWatchers) {
      relay->emitEvent(QStringLiteral("presence:subscribe"), Json{{"userId", id.toStdString()}});
    }
  }
  // Clears what was noted during the previous connection before presence is synced on the new one.
  windowPresence.reset();
  _syncWindowPresence();
}

// Fetches the computer's name and the user's profile independently. A failure of either is
// swallowed and leaves the earlier value standing.
QCoro::Task<> DedaroRarod::loadMe() {
  if (!api) co_return;
  const std::weak_ptr<bool> alive = _alive;
  auto naming = [](DedaroRarod* self, std::weak_ptr<bool> alive, QCoro::Task<std::optional<QString>> asking)
      -> QCoro::Task<> {
    try {
      const std::optional<QString> name = co_await std::move(asking);
      if (alive.expired() || !name) co_return;
      // Listeners are told only if the name really differs.
      if (name != self->computerName) {
        self->computerName = name;
        self->notifyListeners();
      }
    } catch (...) {
    }
  };
  // Detached, so a slow name request does not hold up the profile or the caller.
  detached(naming(this, alive, api->fetchSelfName()));
  try {
    auto fetching = api->fetchMe();
    ZevovoDoze profile = co_await std::move(fetching);
    if (alive.expired()) co_return;
    me = profile;
    // Replaces the id taken from the pairing with the one in the profile.
    myUserId = profile.id();
    notifyListeners();
  } catch (...) {
  }
}

// Works in two stages. Everything in memory is emptied before the first wait, so listeners see the
// unpaired state at once; the stored data is then wiped step by step, and a failed key or message
// wipe is logged without stopping the rest.
QCoro::Task<> DedaroRarod::forgetPairing() {
  // The REST client and the relay can both report the unpairing. The first call clears both values
  // before it waits, so a second returns here. During an unfinished `start`, `pcId` is already set
  // and the wipe still runs.
  if (!_started && !pcId) co_return;
  const std::weak_ptr<bool> alive = _alive;
  detached(AppLog::write(QStringLiteral("forgetPairing")));
  // A save that is still pending would otherwise write the cache again.
  saveTimer.stop();
  pcId.reset();
  phoneStoreless.reset();
  detached(quietly(PreferenceStore::instance().remove(kStorelessPref)));
  contacts.reset();
  // Has to precede the disconnect, because `_onConnection` chooses between immediate and coalesced
  // notification by this flag.
  _started = false;
  // A running call is cancelled or ended on the relay while it is still open.
  if (callState && callState->mirror == this) callState->detach();
  try {
    relay->disconnect();
  } catch (const std::exception& e) {
    detached(AppLog::write(QStringLiteral("relay.disconnect failed"), errorText(e)));
  }
  connected = false;
  conversations = {};
  groups = {};
  me.reset();
  contactNames.clear();
  knownUsers.clear();
  askedPhones.clear();
  blocked = {};
  groupMembers.clear();
  groupReadMarks.clear();
  // The timers are cancelled while their ids are still known; clearing the map alone would leave
  // them running.
  for (const auto& [key, timer] : typingTimers) scheduler->cancel(timer);
  typingTimers.clear();
  typing.clear();
  onlineUsers.clear();
  lastSeen.clear();
  lastSeenHidden.clear();
  windowPresence.reset();
  cancelTimer(*scheduler, typingStopTimer);
  typingTarget.reset();
  history.clear();
  groupHistory.clear();
  calls.clear();
  allCalls.reset();
  directCalls.reset();
  allGroupCalls.reset();
  blockedUsers.reset();
  backupStatus.reset();
  pendingCounts.clear();
  blockedByThem.clear();
  // Ends a catch-up in progress; notifications held back during it are discarded.
  cancelTimer(*scheduler, catchUpTimer);
  catchingUp = false;
  notifyHeld = false;
  heldNotifications.clear();
  rowsInFlight = 0;
  turnCredentialsCache().reset();
  notifyListeners();
  // Sent before the storage is wiped, so its receivers do not wait for the disk.
  emit pairingForgotten();

  // The pairing is the first stored item to go, ahead of keys, messages and cache.
  auto clearingPairing = pairingStore.clear();
  co_await std::move(clearingPairing);
  if (alive.expired()) co_return;
  try {
    auto wipingKeys = keyStore->wipe();
    co_await std::move(wipingKeys);
  } catch (const std::exception& e) {
    detached(AppLog::write(QStringLiteral("key store wipe failed"), errorText(e)));
  }
  if (alive.expired()) co_return;
  // The engine holds a reference to the message store, so it goes before that store is wiped,
  // together with two hooks that call into it.
  engine.reset();
  relay->onMessageNew = nullptr;
  relay->onSessionRequest = nullptr;
  try {
    auto wipingMessages = messageStore->wipe();
    co_await std::move(wipingMessages);
  } catch (const std::exception& e) {
    detached(AppLog::write(QStringLiteral("message store wipe failed"), errorText(e)));
  }
  if (alive.expired()) co_return;
  auto clearingCache = cache.clear();
  co_await std::move(clearingCache);
  // The steps from here to the backgrounds use no member, so `alive` is tested again only before
  // `shell` is read.
  try {
    auto stopping = VoicePlayer::instance().stop();
    co_await std::move(stopping);
  } catch (...) {
  }
  MediaStore::clearAll();
  try {
    auto clearingBackgrounds = ChatBackgrounds::clearAll();
    co_await std::move(clearingBackgrounds);
  } catch (...) {
  }
  if (alive.expired()) co_return;
  // The badge and the tray mark are the pairing's too; the home shell that set them is gone.
  if (shell) {
    try {
      auto clearingBadge = shell->setUnread(0);
      co_await std::move(clearingBadge);
    } catch (...) {
    }
  }
  detached(AppLog::write(QStringLiteral("forgetPairing done")));
}

// Asks the server to unlink this device, waits at most `unpairTimeout`, and then forgets the
// pairing locally whatever the answer was. `unlinkUnconfirmed` keeps whether the server's
// confirmation is lacking.
QCoro::Task<> DedaroRarod::unpair() {
  detached(AppLog::write(QStringLiteral("unpair clicked")));
  const std::weak_ptr<bool> alive = _alive;
  if (!api) {
    detached(AppLog::write(QStringLiteral("unpairSelf failed"), QStringLiteral("no REST client")));
    unlinkUnconfirmed = true;
  } else {
    // The request goes on in the background when the bound runs out; its end is then ignored.
    auto gate = std::make_shared<QTimer>();
    gate->setSingleShot(true);
    auto failure = std::make_shared<std::exception_ptr>();
    // The same timer fires when the bound runs out and when the request ends; this flag tells the
    // two apart.
    auto done = std::make_shared<bool>(false);
    auto runner = [](QCoro::Task<> task, std::shared_ptr<QTimer> gate, std::shared_ptr<std::exception_ptr> failure,
                     std::shared_ptr<bool> done) -> QCoro::Task<> {
      auto running = runAndOpen(std::move(task), gate, failure);
      co_await std::move(running);
      *done = true;
    };
    // Started before the request: one that ends immediately sets the timer to zero, and starting
    // the bound afterwards would overwrite that with the full wait.
    gate->start(options.unpairTimeout);
    detached(runner(api->unpairSelf(), gate, failure, done));
    auto waiting = qCoro(*gate).waitForTimeout();
    co_await std::move(waiting);
    if (alive.expired()) co_return;
    if (!*done) {
      detached(AppLog::write(QStringLiteral("unpairSelf failed"), QStringLiteral("timed out")));
    } else if (*failure) {
      detached(AppLog::write(QStringLiteral("unpairSelf failed"), errorText(*failure)));
    }
    // Success in time gives false; an error in time gives true, and so does a timeout, even if the
    // request succeeds later.
    unlinkUnconfirmed = !*done || *failure;
  }
  auto forgetting = forgetPairing();
  co_await std::move(forgetting);
}

// Stops activity but wipes nothing: the pairing, keys and messages stay stored. The call is
// detached first, while the relay can still carry its ending.
void DedaroRarod::dispose() {
  if (callState && callState->mirror == this) callState->detach();
  cancelTimer(*scheduler, catchUpTimer);
  saveTimer.stop();
  offlineTimer.stop();
  relay->disconnect();
}

}  // namespace bw
