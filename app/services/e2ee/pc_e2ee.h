#pragma once
// This computer's end-to-end session layer: one session per peer device address, set up from the
// device's published keys, with a queue per address so that work on one device never interleaves.
// It also makes the identity that pairing registers, adopts it once paired, and keeps the prekeys
// fresh on the service.
//
// Every ratchet step loads, advances and stores its session with no wait in between, so a task that
// starts beside a slow one (after the 60 s cut-off) always sees the newest state; only the file save
// and REST calls are awaited. Errors: E2eeException with the protocol's texts; ApiException and
// network errors pass through; a failed key-store save fails the operation (StateError).

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QPointer>
#include <QString>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "app/services/api/api_client.h"
#include "app/services/e2ee/pc_key_store.h"
#include "app/utils/instant.h"
#include "app/utils/serial_queue.h"
#include "app/zq_e2ee/src/protocol.h"
#include "app/zq_e2ee/src/random_source.h"

namespace bw {

class PcE2ee {
 public:
  using Json = nlohmann::ordered_json;
  static constexpr std::chrono::seconds kQueueCutOff{60};
  static constexpr size_t kDecryptCacheSize = 500;
  static constexpr int kPreKeyBatch = 50;
  static constexpr int64_t kRotateAfterSeconds = 7 * 24 * 3600;
  static constexpr int64_t kPurgeAfterSeconds = 14 * 24 * 3600;

  // `store` is not owned and outlives this object.
  explicit PcE2ee(PcKeyStore& store);

  PcKeyStore& store;
  // Not owned; null until set. Operations that need the service fail while it is null.
  QPointer<ApiClient> api;
  std::optional<QString> myUserId;
  // The local clock of the key upkeep; tests inject their own.
  std::function<Instant()> now = [] { return Instant::nowLocal(); };
  // How long a task waits for the one before it on the same address; applies to queues made afterwards.
  std::chrono::milliseconds queueCutOff{kQueueCutOff};
  // Each REST call made while holding an address's queue gives up after this long.
  std::chrono::milliseconds restTimeout{std::chrono::seconds(20)};

  static QString addressOf(const QString& userId, const QString& deviceId);

  QCoro::Task<QString> encryptFor(QString userId, QString deviceId, QString plaintext);
  QCoro::Task<> ensureSession(QString userId, QString deviceId);
  QCoro::Task<QString> encrypt(QString address, QString plaintext);
  QCoro::Task<QString> decrypt(QString address, QString envelope);
  // As `decrypt`, but the plaintext is also kept in the key store until `release` of the same
  // envelope, and nothing is saved: the session's new state and the held plaintext are in memory
  // only, and the caller saves the key store (`store.save()`) before it acts on the plaintext, so
  // a burst of rows pays one save. A reader that saves, stores the message and only then releases
  // never loses a message whose ratchet step was saved: the redelivered envelope gives the held
  // plaintext instead of a duplicate refusal.
  QCoro::Task<QString> decryptHeld(QString address, QString envelope);
  // Names the chat of a held plaintext, so that deleting the chat releases it.
  void tagHeld(const QString& address, const QString& envelope, const QString& chatKey);
  // Forgets a held plaintext once its reader has stored it, in memory: the next save writes it.
  void release(const QString& address, const QString& envelope);
  QCoro::Task<> resetSession(QString address);
  std::optional<e2ee::Bytes> phoneIdentityOf(const QString& userId) const;
  QCoro::Task<> saveMyPhoneIdentity();
  QCoro::Task<> maintain();
  static e2ee::LocalIdentity newIdentity();
  QCoro::Task<> adoptPairing(e2ee::LocalIdentity identity, QString pcId);
  bool ready() const;

  // Key upkeep, public for tests.
  QCoro::Task<> _newSignedPreKey();
  QCoro::Task<bool> _rotateSignedPreKeyIfDue();
  QCoro::Task<std::vector<std::pair<int64_t, e2ee::DhKeyPair>>> _newPreKeyBatch();
  QCoro::Task<> _publish(std::vector<std::pair<int64_t, e2ee::DhKeyPair>> batch);

  bool _deviceTrusted(const QString& userId, const std::vector<Json>& devices, const Json& device);

 private:
  template <typename Operation>
  auto _withLock(const QString& address, Operation operation) -> std::invoke_result_t<Operation>;

  QCoro::Task<QString> _decrypt(QString address, QString envelope, bool hold);
  // With `holdKey` the plaintext is held and nothing is saved.
  QCoro::Task<QString> _decryptLocked(QString address, QString envelope, std::optional<std::string> holdKey);
  QCoro::Task<bool> _verifyPeerDevice(QString userId, QString deviceId, e2ee::Bytes identityKey);
  QCoro::Task<> _savePeerIdentity(QString address, e2ee::Bytes peerKey);
  QCoro::Task<std::vector<Json>> _fetchBundles(QString userId, QString deviceId, bool noPrekey);
  ApiClient& _api();

  e2ee::SecureRandom _random;
  std::unordered_map<std::string, std::unique_ptr<SerialQueue>> _locks;
  std::deque<std::string> _cacheOrder;
  std::unordered_map<std::string, QString> _decryptCache;
};

}  // namespace bw
