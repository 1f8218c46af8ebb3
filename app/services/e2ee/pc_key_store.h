#pragma once
// This computer's end-to-end keys in one protected file, "e2ee_v1.bin": the identity, the signed and
// one-time prekeys, one session record per device address and the identity keys of peer devices.
// The store lives in memory as one JSON object; every change rewrites the whole file through one
// chain of saves, each with the snapshot taken when it was queued.
//
// Errors: an operation that changes the store fails with KeyStoreSaveError when its save fails (the change
// stays in memory and the next save writes it), so a caller never acts on a step that was not kept.
// Reads of malformed stored values fail with nlohmann's or the protocol library's format errors.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <QString>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "app/utils/errors.h"
#include "app/utils/instant.h"
#include "app/utils/serial_queue.h"
#include "app/zq_e2ee/src/protocol.h"

namespace bw {

// A save of the key store that did not reach the disk; the change stays in memory.
class KeyStoreSaveError : public StateError {
 public:
  KeyStoreSaveError() : StateError("key store save failed") {}
};

class PcKeyStore {
 public:
  using Json = nlohmann::ordered_json;
  static constexpr size_t kMaxOneTimePreKeys = 300;

  // `path` defaults to "e2ee_v1.bin" in the application-support folder, resolved at each save.
  explicit PcKeyStore(QString path = {});
  PcKeyStore(const PcKeyStore&) = delete;
  PcKeyStore& operator=(const PcKeyStore&) = delete;

  Json data = Json::object();
  bool loaded = false;

  // Once per object. A missing file leaves the store as it is; an unreadable one is set aside as
  // "e2ee_v1.bin.corrupt", logged, and the store starts empty.
  QCoro::Task<> load();
  // Empties the store, waits for queued saves and deletes the file.
  QCoro::Task<> wipe();

  bool hasIdentity() const;
  std::optional<QString> pcId() const;
  QCoro::Task<> setPcId(QString pcId);
  e2ee::LocalIdentity loadIdentity() const;
  QCoro::Task<> saveIdentity(const e2ee::LocalIdentity& identity);
  static int newRegistrationId();

  std::optional<std::string> loadSessionJson(const QString& address) const;
  std::optional<e2ee::SessionRecord> loadSession(const QString& address) const;
  // Changes the memory at once; the returned task is the save.
  QCoro::Task<> storeSession(const QString& address, const e2ee::SessionRecord& record);
  // Memory only: the caller saves later (`save`), before it acts on the step.
  void setSession(const QString& address, const e2ee::SessionRecord& record);
  void setPeerIdentity(const QString& address, const e2ee::Bytes& key);
  void dropOneTimePreKey(int64_t id);

  std::optional<e2ee::Bytes> peerIdentity(const QString& address) const;
  QCoro::Task<> savePeerIdentity(const QString& address, const e2ee::Bytes& key);

  std::optional<std::pair<e2ee::DhKeyPair, e2ee::Bytes>> loadSignedPreKey(int64_t id) const;
  QCoro::Task<> storeSignedPreKey(int64_t id, const e2ee::DhKeyPair& pair, const e2ee::Bytes& signature, Instant at);
  QCoro::Task<> removeSignedPreKey(int64_t id);
  std::optional<int64_t> currentSignedPreKeyId() const;
  std::optional<int64_t> publishedSignedPreKeyId() const;
  QCoro::Task<> setPublishedSignedPreKeyId(int64_t id);
  std::optional<Instant> currentSignedPreKeyCreatedAt() const;
  std::map<int64_t, Instant> retiredSignedPreKeys() const;
  QCoro::Task<> setRetiredSignedPreKeys(const std::map<int64_t, Instant>& retired);

  std::optional<e2ee::DhKeyPair> loadOneTimePreKey(int64_t id) const;
  QCoro::Task<> storeOneTimePreKeys(const std::vector<std::pair<int64_t, e2ee::DhKeyPair>>& keys, int64_t nextId);
  QCoro::Task<> removeOneTimePreKey(int64_t id);
  // Keeps the 300 newest (highest ids); saves only when something was removed.
  QCoro::Task<> pruneOneTimePreKeys();
  int64_t nextOneTimePreKeyId() const;

  // Plaintexts decrypted but not yet stored by their reader, keyed by the caller. `holdPlaintext`
  // changes memory only: the session save queued next writes it in the same file as the advanced
  // ratchet, so a crash can never keep the one without the other. Keeps the newest kMaxHeld.
  // Each entry carries its time, and the chat it belongs to once the reader knows it.
  static constexpr size_t kMaxHeld = 2000;
  // Far past any redelivery of the relay: an entry this old has no reader left.
  static constexpr std::chrono::hours kHeldLifetime{24 * 30};
  void holdPlaintext(const std::string& key, const QString& plaintext, const Instant& at = Instant::nowUtc());
  std::optional<QString> heldPlaintext(const std::string& key) const;
  void tagHeld(const std::string& key, const QString& chatKey);
  // Drops the entry from memory; the next save writes the change. A crash before it leaves a
  // plaintext whose message is already stored, which a redelivery then finds stored.
  void releasePlaintext(const std::string& key);
  // Drops the entries of a deleted chat, from memory; the next save writes the change.
  void releaseChat(const QString& chatKey);
  // Drops, with a log line, the entries held longer than kHeldLifetime. Memory only.
  void dropStaleHeld(const Instant& now);

  QString path() const;
  // Waits for every save queued so far; fails when the last of them failed.
  QCoro::Task<> flush();
  // Writes the memory as it is now; throws KeyStoreSaveError when it did not reach the disk.
  QCoro::Task<> save();

 private:
  Json& _map(const char* key);
  // Queues a write of the current memory and finishes when it is on disk; throws StateError when not.
  QCoro::Task<> _save();

  QString _path;
  SerialQueue _saving;
  bool _lastSaveFailed = false;
};

}  // namespace bw
