/*
 * Keeps encrypted sessions with other devices, one per address, and the keys this device publishes
 * for them. Sending goes through ensureSession, which fetches and checks a key bundle when no
 * session exists, and then encrypt; receiving goes through _decrypt, which answers repeats from
 * memory before it touches any key. Work that changes a session queues per address, and state is
 * loaded, advanced and handed to the store without a wait in between. adoptPairing must have
 * filled the store first; maintain then renews the published keys.
 */
#include "app/services/e2ee/pc_e2ee.h"

#include <QDebug>
#include <qcoro/qcorosignal.h>

#include "app/services/core/detached.h"
#include "app/services/api/network_errors.h"
#include "app/utils/errors.h"
#include "app/zq_e2ee/src/device_identity.h"
#include "app/zq_e2ee/src/e2ee_exception.h"
#include "app/zq_e2ee/src/envelope.h"
#include "app/zq_e2ee/src/primitives.h"
#include "app/zq_e2ee/src/xeddsa.h"

namespace bw {
namespace {

using e2ee::Bytes;
using e2ee::E2eeException;

// Each refusal is one exception type; the kind is told only by the name that opens the text, such
// as "NoSessionException: ".
[[noreturn]] void refuse(const QString& text) { throw E2eeException(text.toStdString()); }

// A missing member or one that is not a text throws nlohmann's exception, so no empty key comes
// from an incomplete entry.
Bytes decodedKey(const nlohmann::ordered_json& value, const char* name) {
  return e2ee::base64Decode(value.at(name).get_ref<const std::string&>());
}

// The first match wins, and entries without a text deviceId are skipped. The result points into
// `devices`, so the vector must outlive its use; null means no such device.
const nlohmann::ordered_json* deviceEntry(const std::vector<nlohmann::ordered_json>& devices, const QString& deviceId) {
  const std::string wanted = deviceId.toStdString();
  for (const auto& device : devices) {
    auto it = device.find("deviceId");
    if (it != device.end() && it->is_string() && it->get_ref<const std::string&>() == wanted) return &device;
  }
  return nullptr;
}

// Gives up on `task` after `limit` with TimeoutError; the task itself runs on and its result is dropped.
template <typename T>
QCoro::Task<T> withTimeLimit(QCoro::Task<T> task, std::chrono::milliseconds limit) {
  // Shared by the waiting side and the runner, because after a timeout the runner still writes
  // here when the waiting side is long gone.
  struct Shared {
    std::optional<T> value;
    std::exception_ptr error;
    detail::SerialTurn done;
  };
  auto shared = std::make_shared<Shared>();
  // The state comes in as a parameter, not a capture: parameters are moved into the coroutine's
  // frame, while captures would die with this lambda object when the outer function ends.
  auto runner = [](QCoro::Task<T> inner, std::shared_ptr<Shared> state) -> QCoro::Task<> {
    try {
      state->value = co_await std::move(inner);
    } catch (...) {
      state->error = std::current_exception();
    }
    // Last, after the value or the error is set, since the waiting side reads them as soon as this
    // fires.
    state->done.finish();
  };
  auto running = runner(std::move(task), shared);
  // A QCoro task runs at once up to its first wait, so it may already be done here. Its signal
  // would then have fired before anyone listened, and the wait would last the full limit.
  if (!shared->done.isDone()) {
    auto finished = qCoro(&shared->done, &detail::SerialTurn::finished, limit);
    co_await std::move(finished);
  }
  // Whether the signal or the limit ended the wait is told by the turn itself, not by the result
  // of the await.
  if (!shared->done.isDone()) throw TimeoutError();
  if (shared->error) std::rethrow_exception(shared->error);
  co_return std::move(*shared->value);
}

}  // namespace

PcE2ee::PcE2ee(PcKeyStore& keyStore) : store(keyStore) {}

QString PcE2ee::addressOf(const QString& userId, const QString& deviceId) {
  // A phone's address is the bare user id. _decryptLocked relies on this when it takes a colon in
  // the address as the mark of another device.
  if (deviceId == QLatin1String(e2ee::kPhoneDeviceId.data(), e2ee::kPhoneDeviceId.size())) return userId;
  return QString::fromStdString(e2ee::deviceAddress(userId.toStdString(), deviceId.toStdString()));
}

template <typename Operation>
auto PcE2ee::_withLock(const QString& address, Operation operation) -> std::invoke_result_t<Operation> {
  // Queues are made on first use. An operation must not await another _withLock on its own
  // address, as that one would stand in line behind it.
  auto& queue = _locks[address.toStdString()];
  if (!queue) queue = std::make_unique<SerialQueue>(queueCutOff);
  return queue->run(std::move(operation));
}

ApiClient& PcE2ee::_api() {
  if (!api) throw StateError("No REST client");
  return *api;
}

QCoro::Task<std::vector<PcE2ee::Json>> PcE2ee::_fetchBundles(QString userId, QString deviceId, bool noPrekey) {
  // The task gets a name before it is awaited, here and throughout, for the GCC 12 reason given in
  // app_log.cpp.
  auto fetching = _api().fetchDeviceBundles(userId, deviceId, noPrekey);
  auto limited = withTimeLimit(std::move(fetching), restTimeout);
  co_return co_await std::move(limited);
}

QCoro::Task<QString> PcE2ee::encryptFor(QString userId, QString deviceId, QString plaintext) {
  // Session and encryption take two separate turns in the address's queue, so encrypt checks for
  // the session again itself.
  auto ensuring = ensureSession(userId, deviceId);
  co_await std::move(ensuring);
  auto encrypting = encrypt(addressOf(userId, deviceId), std::move(plaintext));
  co_return co_await std::move(encrypting);
}

QCoro::Task<> PcE2ee::ensureSession(QString userId, QString deviceId) {
  const QString address = addressOf(userId, deviceId);
  auto op = [this, userId, deviceId, address]() -> QCoro::Task<> {
    {
      // The record lives only in this block, so it is not carried across the fetch; it is read
      // afresh further down.
      const auto record = store.loadSession(address);
      if (record && record->current) co_return;
    }
    auto fetching = _fetchBundles(userId, deviceId, false);
    const std::vector<Json> devices = co_await std::move(fetching);
    const Json* bundle = deviceEntry(devices, deviceId);
    if (!bundle) refuse(QStringLiteral("NoDeviceException: ") + userId + QStringLiteral(" has no device ") + deviceId);
    // The phone's signature is checked before any key of the bundle is used. A phone's own entry
    // passes without one.
    if (!_deviceTrusted(userId, devices, *bundle)) {
      refuse(QStringLiteral("UntrustedDeviceException: ") + userId + u'/' + deviceId +
             QStringLiteral(" not signed by their phone"));
    }
    e2ee::PreKeyBundle keys;
    keys.identityKey = decodedKey(*bundle, "identityKeyPublic");
    if (myUserId && address == *myUserId) {
      // The own phone's key is pinned at pairing: a bundle under another key is not the paired phone.
      const auto pinned = store.peerIdentity(address);
      // With nothing pinned yet the key passes and is saved below. The own user's other devices
      // have a different address and do not come this way.
      if (pinned && *pinned != keys.identityKey) {
        refuse(QStringLiteral("UntrustedDeviceException: ") + address + QStringLiteral(" is not the paired phone"));
      }
    }
    const Json& spk = bundle->at("signedPreKey");
    keys.signedPreKeyId = spk.at("keyId").get<int64_t>();
    keys.signedPreKey = decodedKey(spk, "publicKey");
    keys.signedPreKeySignature = decodedKey(spk, "signature");
    auto opk = bundle->find("oneTimePreKey");
    // A bundle without a one-time prekey is accepted; both fields then stay unset and the session
    // starts without it.
    if (opk != bundle->end() && !opk->is_null()) {
      keys.oneTimePreKeyId = opk->at("keyId").get<int64_t>();
      keys.oneTimePreKey = decodedKey(*opk, "publicKey");
    }
    if (!bundle->contains("registrationId") || !bundle->at("registrationId").is_number_integer()) {
      throw FormatError(QStringLiteral("registrationId is not an integer"));
    }
    // From here to the store nothing waits, so no other task on this address sees a half-made session.
    auto state = e2ee::initiateSession(store.loadIdentity(), keys, _random);
    auto record = store.loadSession(address).value_or(e2ee::SessionRecord{});
    record.promote(std::move(state));
    // Both tasks start when they are created, so the session and the peer's key are handed to the
    // store before the first co_await. Awaiting the first before creating the second would let
    // other work in between them.
    auto storing = store.storeSession(address, record);
    auto pinning = _savePeerIdentity(address, keys.identityKey);
    co_await std::move(storing);
    co_await std::move(pinning);
  };
  auto queued = _withLock(address, std::move(op));
  co_await std::move(queued);
}

QCoro::Task<QString> PcE2ee::encrypt(QString address, QString plaintext) {
  auto op = [this, address, plaintext]() -> QCoro::Task<QString> {
    // Load, ratchet and store without a wait in between: a task let in beside this one by the
    // cut-off starts from the advanced state, never from the same one.
    auto record = store.loadSession(address);
    if (!record || !record->current) refuse(QStringLiteral("NoSessionException: no session with ") + address);
    const e2ee::Bytes bytes = e2ee::toBytes(plaintext.toStdString());
    const auto result = e2ee::encryptWithState(*record->current, bytes);
    // The envelope is returned only after the advanced state is stored. If storing fails, the
    // caller gets an exception and nothing to send, so a message key is not used for two texts.
    auto storing = store.storeSession(address, *record);
    co_await std::move(storing);
    co_return QString::fromStdString(e2ee::writeEnvelope(result.type, result.body));
  };
  auto queued = _withLock(address, std::move(op));
  co_return co_await std::move(queued);
}

namespace {
// Names one received envelope: the address, a bar and the 64 hex digits of the envelope's SHA-256.
// The same envelope under another address gets another key.
std::string heldKeyOf(const QString& address, const QString& envelope) {
  return address.toStdString() + "|" + e2ee::hexEncode(e2ee::sha256(e2ee::toBytes(envelope.toStdString())));
}
}  // namespace

QCoro::Task<QString> PcE2ee::decrypt(QString address, QString envelope) {
  auto decrypting = _decrypt(std::move(address), std::move(envelope), false);
  co_return co_await std::move(decrypting);
}

QCoro::Task<QString> PcE2ee::decryptHeld(QString address, QString envelope) {
  auto decrypting = _decrypt(std::move(address), std::move(envelope), true);
  co_return co_await std::move(decrypting);
}

void PcE2ee::release(const QString& address, const QString& envelope) {
  // Drops only the store's copy; a repeat can still be answered from _decryptCache until it is
  // pushed out there.
  store.releasePlaintext(heldKeyOf(address, envelope));
}

void PcE2ee::tagHeld(const QString& address, const QString& envelope, const QString& chatKey) {
  store.tagHeld(heldKeyOf(address, envelope), chatKey);
}

QCoro::Task<QString> PcE2ee::_decrypt(QString address, QString envelope, bool hold) {
  const std::string cacheKey = heldKeyOf(address, envelope);
  auto op = [this, address, envelope, cacheKey, hold]() -> QCoro::Task<QString> {
    // Decrypting uses up its message key, so the same envelope cannot simply be decrypted again.
    // Looking inside the lock lets a duplicate wait for the first one and then find its result.
    if (auto hit = _decryptCache.find(cacheKey); hit != _decryptCache.end()) co_return QString(hit->second);
    if (auto held = store.heldPlaintext(cacheKey)) co_return *held;
    auto decrypting = _decryptLocked(address, envelope, hold ? std::optional<std::string>(cacheKey) : std::nullopt);
    QString plaintext = co_await std::move(decrypting);
    // emplace reports false when a task let in by the cut-off has already cached this envelope.
    // The key then enters _cacheOrder only once, and the two containers stay in step.
    if (_decryptCache.emplace(cacheKey, plaintext).second) {
      _cacheOrder.push_back(cacheKey);
      if (_cacheOrder.size() > kDecryptCacheSize) {
        // The entry added first goes first, however recently it was read. With room for 3, adding
        // D to A, B, C drops A.
        _decryptCache.erase(_cacheOrder.front());
        _cacheOrder.pop_front();
      }
    }
    co_return plaintext;
  };
  auto queued = _withLock(address, std::move(op));
  co_return co_await std::move(queued);
}

QCoro::Task<QString> PcE2ee::_decryptLocked(QString address, QString envelopeText, std::optional<std::string> holdKey) {
  const e2ee::Envelope envelope = e2ee::readEnvelope(envelopeText.toStdString());
  auto record = store.loadSession(address).value_or(e2ee::SessionRecord{});
  const e2ee::Json* message = &envelope.body;
  std::optional<e2ee::PreKeyHeader> header;
  // Type 3 wraps the message in a header that can open a new session; other types carry the
  // message directly.
  if (envelope.type == 3) {
    header = e2ee::PreKeyHeader::fromJson(envelope.body);
    message = &header->message;
  }
  // A sender may repeat the header on several messages. If its base key already has a state, the
  // session exists and the message takes the ordinary path at the end.
  if (header && !e2ee::stateForBaseKey(record, header->baseKey())) {
    if (myUserId && address == *myUserId) {
      // The own phone's key is pinned at pairing: a new session under another key is refused.
      const auto pinned = store.peerIdentity(address);
      if (pinned && *pinned != header->identityKey) {
        refuse(QStringLiteral("UntrustedDeviceException: ") + address + QStringLiteral(" is not the paired phone"));
      }
    }
    if (address.contains(u':')) {
      // Checked before any key is used; the record is read again after this wait.
      const std::string text = address.toStdString();
      auto verifying = _verifyPeerDevice(QString::fromStdString(e2ee::userOfAddress(text)),
                                         QString::fromStdString(e2ee::deviceOfAddress(text)), header->identityKey);
      // The key in the header must be the one published for this device and be vouched for by its
      // user's phone.
      if (!co_await std::move(verifying)) {
        refuse(QStringLiteral("UntrustedDeviceException: ") + address + QStringLiteral(" is not signed by its phone"));
      }
      record = store.loadSession(address).value_or(e2ee::SessionRecord{});
    }
  }
  // Asked again because another task may have set up this very session during the check above;
  // doing it twice would look for a one-time prekey that is already gone.
  if (header && !e2ee::stateForBaseKey(record, header->baseKey())) {
    const auto signedPreKey = store.loadSignedPreKey(header->signedPreKeyId);
    if (!signedPreKey) {
      refuse(QStringLiteral("InvalidKeyIdException: No such signed prekey: ") + QString::number(header->signedPreKeyId));
    }
    std::optional<e2ee::DhKeyPair> oneTime;
    if (header->oneTimePreKeyId) {
      oneTime = store.loadOneTimePreKey(*header->oneTimePreKeyId);
      // Each one-time prekey serves one session and is removed after use, so an unknown id is
      // refused, not answered without the key.
      if (!oneTime) {
        refuse(QStringLiteral("InvalidKeyIdException: No such prekey: ") + QString::number(*header->oneTimePreKeyId));
      }
    }
    auto state = e2ee::respondToSession(store.loadIdentity(), oneTime ? &*oneTime : nullptr, signedPreKey->first,
                                        header->ephemeralKey, header->identityKey);
    // Nothing has been stored yet. If the message does not decrypt, the exception leaves the
    // session, the one-time prekey and the peer's key as they were.
    const Bytes plaintext = e2ee::decryptWithState(state, header->message, _random);
    // Every change lands in memory before the first wait.
    record.promote(std::move(state));
    // The held path has no wait at all: plaintext, session, spent prekey and peer key change in
    // one step, so no other task sees the session advanced without the text being held.
    if (holdKey) {
      store.holdPlaintext(*holdKey, QString::fromStdString(e2ee::toText(plaintext)));
      store.setSession(address, record);
      if (oneTime) store.dropOneTimePreKey(*header->oneTimePreKeyId);
      store.setPeerIdentity(address, header->identityKey);
      co_return QString::fromStdString(e2ee::toText(plaintext));
    }
    auto storing = store.storeSession(address, record);
    // Created before the first co_await so that the removal starts along with the other writes.
    std::optional<QCoro::Task<>> removing;
    if (oneTime) removing.emplace(store.removeOneTimePreKey(*header->oneTimePreKeyId));
    auto pinning = _savePeerIdentity(address, header->identityKey);
    co_await std::move(storing);
    if (removing) co_await std::move(*removing);
    co_await std::move(pinning);
    co_return QString::fromStdString(e2ee::toText(plaintext));
  }
  // Reached by ordinary messages and by those whose header belongs to a known session. The record
  // is changed in memory only, until it is stored below.
  const Bytes plaintext = e2ee::decryptWithRecord(record, *message, _random);
  if (holdKey) {
    store.holdPlaintext(*holdKey, QString::fromStdString(e2ee::toText(plaintext)));
    store.setSession(address, record);
    co_return QString::fromStdString(e2ee::toText(plaintext));
  }
  auto storing = store.storeSession(address, record);
  co_await std::move(storing);
  co_return QString::fromStdString(e2ee::toText(plaintext));
}

bool PcE2ee::_deviceTrusted(const QString& userId, const std::vector<Json>& devices, const Json& device) {
  // The phone is what the others are checked against, so it has no signature of its own; its
  // pinned key is compared by the callers.
  if (device.value("deviceId", std::string()) == e2ee::kPhoneDeviceId) return true;
  auto signatureIt = device.find("phoneSignature");
  if (signatureIt == device.end() || !signatureIt->is_string()) return false;
  const Bytes signature = e2ee::base64Decode(signatureIt->get_ref<const std::string&>());
  const Bytes deviceKey = decodedKey(device, "identityKeyPublic");
  // The stored phone key comes before the one in the reply. Only for a user without a stored key
  // is the reply's phone entry believed, and it is not saved here.
  std::optional<Bytes> known = store.peerIdentity(userId);
  const Json* phoneEntry = deviceEntry(devices, QStringLiteral("phone"));
  if (!known) {
    if (!phoneEntry) return false;
    known = decodedKey(*phoneEntry, "identityKeyPublic");
  }
  if (e2ee::verifyDeviceIdentity(deviceKey, *known, signature)) return true;
  // Only a contact's phone may change its key this way; the own phone stays pinned.
  if ((!myUserId || userId != *myUserId) && phoneEntry) {
    const Bytes newKey = decodedKey(*phoneEntry, "identityKeyPublic");
    // The same key has just failed above, so a second check could not succeed.
    if (newKey == *known) return false;
    if (e2ee::verifyDeviceIdentity(deviceKey, newKey, signature)) {
      // This function cannot wait, so both run detached. The reset queues under the phone's
      // address, not that of the device being checked, and so does not wait on the caller's turn.
      detached(_savePeerIdentity(userId, newKey));
      detached(resetSession(userId));
      return true;
    }
  }
  return false;
}

QCoro::Task<bool> PcE2ee::_verifyPeerDevice(QString userId, QString deviceId, Bytes identityKey) {
  if (deviceId == QStringLiteral("phone")) co_return true;
  auto fetching = _fetchBundles(userId, deviceId, true);
  const std::vector<Json> devices = co_await std::move(fetching);
  const Json* entry = deviceEntry(devices, deviceId);
  if (!entry) co_return false;
  // Without this comparison a valid signature for the published key would vouch for whatever key
  // the message brought.
  if (decodedKey(*entry, "identityKeyPublic") != identityKey) co_return false;
  co_return _deviceTrusted(userId, devices, *entry);
}

QCoro::Task<> PcE2ee::_savePeerIdentity(QString address, Bytes peerKey) {
  // Skips the write when nothing changed. A different key is replaced without question, so checks
  // against a pinned key belong before this call.
  const auto stored = store.peerIdentity(address);
  if (stored && *stored == peerKey) co_return;
  auto saving = store.savePeerIdentity(address, peerKey);
  co_await std::move(saving);
}

QCoro::Task<> PcE2ee::resetSession(QString address) {
  auto op = [this, address]() -> QCoro::Task<> {
    auto record = store.loadSession(address);
    if (!record) co_return;
    // The state is archived within the record, not deleted together with it.
    record->archiveCurrent();
    auto storing = store.storeSession(address, *record);
    co_await std::move(storing);
  };
  auto queued = _withLock(address, std::move(op));
  co_await std::move(queued);
}

std::optional<Bytes> PcE2ee::phoneIdentityOf(const QString& userId) const { return store.peerIdentity(userId); }

QCoro::Task<> PcE2ee::saveMyPhoneIdentity() {
  // An existing pin is never replaced here, so repeated calls from maintain only fill a gap left
  // by an earlier failure.
  if (!myUserId || store.peerIdentity(*myUserId)) co_return;
  try {
    auto fetching = _fetchBundles(*myUserId, QStringLiteral("phone"), true);
    const std::vector<Json> devices = co_await std::move(fetching);
    const Json* phone = deviceEntry(devices, QStringLiteral("phone"));
    if (!phone) throw StateError("no phone bundle");
    auto saving = store.savePeerIdentity(*myUserId, decodedKey(*phone, "identityKeyPublic"));
    co_await std::move(saving);
  } catch (const std::exception& e) {
    qDebug().noquote() << QStringLiteral("[e2ee] my phone identity: ") + errorText(e);
  }
}

QCoro::Task<> PcE2ee::maintain() {
  if (!store.hasIdentity()) co_return;
  try {
    auto pinning = saveMyPhoneIdentity();
    co_await std::move(pinning);
    auto rotating = _rotateSignedPreKeyIfDue();
    const bool rotated = co_await std::move(rotating);
    const auto current = store.currentSignedPreKeyId();
    const auto published = store.publishedSignedPreKeyId();
    // With current 4 and published 3 the last upload did not complete, and it is due again even
    // though nothing rotated this time.
    const bool uploadDue = !current || !published || *current != *published;
    if (!rotated && !uploadDue) {
      auto counting = _api().fetchPreKeyCount();
      const int64_t count = co_await std::move(counting);
      // At 11 keys left the run ends; at 10 a new batch is made.
      if (count > 10) co_return;
    }
    // A batch is made even when only the signed prekey is new, because _publish sends both in one
    // upload.
    auto making = _newPreKeyBatch();
    auto batch = co_await std::move(making);
    auto publishing = _publish(std::move(batch));
    co_await std::move(publishing);
  } catch (const std::exception& e) {
    qDebug().noquote() << QStringLiteral("[e2ee] maintain: ") + errorText(e);
  }
}

e2ee::LocalIdentity PcE2ee::newIdentity() {
  // Nothing is stored here; the identity takes effect when adoptPairing saves it.
  e2ee::SecureRandom random;
  e2ee::LocalIdentity identity;
  identity.keyPair = e2ee::newDhKeyPair(random);
  identity.registrationId = PcKeyStore::newRegistrationId();
  return identity;
}

QCoro::Task<> PcE2ee::adoptPairing(e2ee::LocalIdentity identity, QString pcId) {
  // The order matters: old data goes first, the identity must be saved before _newSignedPreKey
  // signs with it, and _publish needs the signed prekey and the batch. Unlike in maintain, a
  // failure in these steps reaches the caller; only the final pinning logs its own.
  auto wiping = store.wipe();
  co_await std::move(wiping);
  auto loading = store.load();
  co_await std::move(loading);
  auto savingIdentity = store.saveIdentity(identity);
  co_await std::move(savingIdentity);
  auto savingId = store.setPcId(pcId);
  co_await std::move(savingId);
  auto signing = _newSignedPreKey();
  co_await std::move(signing);
  auto making = _newPreKeyBatch();
  auto batch = co_await std::move(making);
  auto publishing = _publish(std::move(batch));
  co_await std::move(publishing);
  auto pinning = saveMyPhoneIdentity();
  co_await std::move(pinning);
}

bool PcE2ee::ready() const { return store.hasIdentity() && store.publishedSignedPreKeyId().has_value(); }

QCoro::Task<> PcE2ee::_newSignedPreKey() {
  // Ids count up from 1: without a current key it is 0 + 1.
  const int64_t id = store.currentSignedPreKeyId().value_or(0) + 1;
  const auto identity = store.loadIdentity();
  auto pair = e2ee::newDhKeyPair(_random);
  // The signature covers the encoded public key, the same form that _publish uploads, so the two
  // encodings must stay alike.
  const Bytes signature = e2ee::xeddsaSign(identity.keyPair.priv, e2ee::encodePublicKey(pair.pub), _random);
  auto storing = store.storeSignedPreKey(id, pair, signature, now());
  co_await std::move(storing);
}

QCoro::Task<bool> PcE2ee::_rotateSignedPreKeyIfDue() {
  const Instant at = now();
  bool rotated = false;
  const auto current = store.currentSignedPreKeyId();
  const auto created = store.currentSignedPreKeyCreatedAt();
  // Seconds are turned into microseconds: a limit of 60 s is 60000000, and an age of exactly that
  // is already due.
  if (current && created && at.microsSinceEpoch() - created->microsSinceEpoch() >= kRotateAfterSeconds * 1000000) {
    auto signing = _newSignedPreKey();
    co_await std::move(signing);
    auto retired = store.retiredSignedPreKeys();
    // The purge period runs from the moment of retirement, not from the key's creation.
    retired[*current] = at;
    auto storing = store.setRetiredSignedPreKeys(retired);
    co_await std::move(storing);
    rotated = true;
  }
  auto retired = store.retiredSignedPreKeys();
  const auto keep1 = store.currentSignedPreKeyId();
  // The published key is kept as well, since others may still start sessions with it. With current
  // 5 and published 4 after a failed upload, 4 stays however old it is.
  const auto keep2 = store.publishedSignedPreKeyId();
  bool removed = false;
  for (auto it = retired.begin(); it != retired.end();) {
    const bool kept = it->first == keep1 || it->first == keep2;
    if (!kept && at.microsSinceEpoch() - it->second.microsSinceEpoch() >= kPurgeAfterSeconds * 1000000) {
      // The key goes before the list is saved. If the run stops in between, the stored list still
      // names the key and the next run takes it up again.
      auto removing = store.removeSignedPreKey(it->first);
      co_await std::move(removing);
      it = retired.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  if (removed) {
    auto storing = store.setRetiredSignedPreKeys(retired);
    co_await std::move(storing);
  }
  co_return rotated;
}

QCoro::Task<std::vector<std::pair<int64_t, e2ee::DhKeyPair>>> PcE2ee::_newPreKeyBatch() {
  const int64_t first = store.nextOneTimePreKeyId();
  std::vector<std::pair<int64_t, e2ee::DhKeyPair>> batch;
  batch.reserve(kPreKeyBatch);
  for (int i = 0; i < kPreKeyBatch; ++i) batch.emplace_back(first + i, e2ee::newDhKeyPair(_random));
  // The private halves are stored before _publish offers the public ones, so no session can arrive
  // for a key not kept here. The second argument is the next free id: from 21 with a batch of 5
  // come 21 to 25, then 26.
  auto storing = store.storeOneTimePreKeys(batch, first + kPreKeyBatch);
  co_await std::move(storing);
  auto pruning = store.pruneOneTimePreKeys();
  co_await std::move(pruning);
  co_return batch;
}

QCoro::Task<> PcE2ee::_publish(std::vector<std::pair<int64_t, e2ee::DhKeyPair>> batch) {
  const auto identity = store.loadIdentity();
  const auto current = store.currentSignedPreKeyId();
  if (!current) throw StateError("no current signed prekey");
  const auto signedPreKey = store.loadSignedPreKey(*current);
  if (!signedPreKey) throw StateError("current signed prekey missing");
  Json spk = Json{{"keyId", *current},
                  {"publicKey", e2ee::base64Encode(e2ee::encodePublicKey(signedPreKey->first.pub))},
                  {"signature", e2ee::base64Encode(signedPreKey->second)}};
  Json oneTime = Json::array();
  // Only the ids and public halves go into the upload.
  for (const auto& [id, pair] : batch) {
    oneTime.push_back(Json{{"keyId", id}, {"publicKey", e2ee::base64Encode(e2ee::encodePublicKey(pair.pub))}});
  }
  auto uploading = _api().uploadDeviceBundle(QString::fromStdString(e2ee::base64Encode(identity.publicKey33())),
                                             std::move(oneTime), std::move(spk));
  co_await std::move(uploading);
  // Marked only after the upload succeeded; on failure the ids keep differing and maintain tries
  // again. It marks the id that was sent, not whichever is current after the wait.
  auto marking = store.setPublishedSignedPreKeyId(*current);
  co_await std::move(marking);
}

}  // namespace bw
