#pragma once
// The session protocol every device speaks: X3DH session setup and the double ratchet over a JSON state.
// Pure over explicit values: nothing is stored, no network, no clock; randomness comes from the caller.
//
// Errors: protocol refusals are E2eeException with the texts peers and the engine rely on; a malformed body or
// state fails with FormatError or nlohmann::json's own exceptions instead.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/zq_e2ee/src/bytes.h"
#include "app/zq_e2ee/src/e2ee_exception.h"
#include "app/zq_e2ee/src/random_source.h"

namespace bw::e2ee {

using Json = nlohmann::ordered_json;
// One session's ratchet state: a JSON object with the keys in their fixed order, changed in place.
using RatchetState = Json;

// A clamped X25519 private key and its raw public key. The private key is wiped when the pair goes.
struct DhKeyPair {
  Bytes priv;
  Bytes pub;

  DhKeyPair() = default;
  DhKeyPair(Bytes privateKey, Bytes publicKey) : priv(std::move(privateKey)), pub(std::move(publicKey)) {}
  DhKeyPair(const DhKeyPair&) = default;
  DhKeyPair(DhKeyPair&&) noexcept = default;
  DhKeyPair& operator=(const DhKeyPair&) = default;
  DhKeyPair& operator=(DhKeyPair&&) noexcept = default;
  ~DhKeyPair() { wipe(priv); }
};

// 32 bytes from `random`, clamped, and the public key of them.
DhKeyPair newDhKeyPair(RandomSource& random);
// The pair of a stored private key (clamped on a copy).
DhKeyPair dhKeyPairFromPrivate(ByteView priv);

// 0x05 followed by the 32-byte raw key.
Bytes encodePublicKey(ByteView raw);
// 33 bytes starting 0x05, or 32 bytes as they are; else "InvalidKeyException: bad public key".
Bytes decodePublicKey(ByteView key);

// X25519. A key of the wrong length or an all-zero result (a low-order peer key) is refused with
// "InvalidKeyException: bad public key".
Bytes dh(ByteView priv, ByteView pub);

// RFC 5869 HKDF-SHA-256; an empty salt is 32 zero bytes.
Bytes hkdf(ByteView ikm, ByteView salt, ByteView info, size_t length);

struct LocalIdentity {
  DhKeyPair keyPair;
  int registrationId = 0;  // 1 to 16380

  Bytes publicKey33() const { return encodePublicKey(keyPair.pub); }
};

// A peer device's published keys, as published (33 or 32 bytes each).
struct PreKeyBundle {
  Bytes identityKey;
  int64_t signedPreKeyId = 0;
  Bytes signedPreKey;
  Bytes signedPreKeySignature;
  std::optional<int64_t> oneTimePreKeyId;
  std::optional<Bytes> oneTimePreKey;
};

// The session-starting header of a type-3 body.
struct PreKeyHeader {
  int64_t registrationId = 0;
  Bytes identityKey;
  Bytes ephemeralKey;  // 32 bytes
  int64_t signedPreKeyId = 0;
  std::optional<int64_t> oneTimePreKeyId;
  Json message;  // the type-2 body inside

  // Throws FormatError or json errors for a malformed header.
  static PreKeyHeader fromJson(const Json& body);
  // The base64 of the ephemeral key, encoded again from the bytes: the name of the session it starts.
  std::string baseKey() const { return base64Encode(ephemeralKey); }
};

struct EncryptResult {
  int type = 2;  // 2, or 3 while the peer has not been heard
  Json body;
};

// A device address's sessions: the current one, used for sending, and up to 10 archived ones, newest first.
class SessionRecord {
 public:
  static constexpr size_t kMaxArchived = 10;

  SessionRecord() = default;
  explicit SessionRecord(std::optional<RatchetState> current, std::vector<RatchetState> previous = {})
      : current(std::move(current)), previous(std::move(previous)) {}

  // Makes `state` current; the former current state (another session) becomes the newest archived one.
  void promote(RatchetState state);
  // Moves the current state to the archive; the record then has no current state.
  void archiveCurrent();

  std::string toJson() const;
  // Throws json errors or FormatError for a malformed text.
  static SessionRecord fromJson(std::string_view text);

  std::optional<RatchetState> current;
  std::vector<RatchetState> previous;
};

// As initiator, from a peer's bundle. Fails with "InvalidKeyException: bad signed prekey signature" (or the
// bad-public-key text). Takes 64 bytes from `random`: the base key, then the first ratchet key.
RatchetState initiateSession(const LocalIdentity& identity, const PreKeyBundle& bundle, RandomSource& random);

// As responder, from the keys a type-3 header names. The state can send once it has decrypted a message.
RatchetState respondToSession(const LocalIdentity& identity, const DhKeyPair* oneTimePreKey,
                              const DhKeyPair& signedPreKey, ByteView ephemeralKey, ByteView identityKey);

// Encrypts with the sending chain; the state changes only when this succeeds.
EncryptResult encryptWithState(RatchetState& state, ByteView plaintext);

// Decrypts a type-2 body and advances the state. The state may be changed even when this throws: callers that must
// keep it work on a copy. Takes 32 bytes from `random` for each ratchet step.
Bytes decryptWithState(RatchetState& state, const Json& body, RandomSource& random);

// Tries the current state, then the archived ones, each on a copy; the record changes only on success.
Bytes decryptWithRecord(SessionRecord& record, const Json& body, RandomSource& random);

// The stored state with that base key (current first, then archived), or nullptr.
const RatchetState* stateForBaseKey(const SessionRecord& record, std::string_view baseKey);
RatchetState* stateForBaseKey(SessionRecord& record, std::string_view baseKey);

// Limits of a state and of a record.
inline constexpr int64_t kMaxSkip = 1000;
inline constexpr size_t kMaxSkippedKeys = 1000;
inline constexpr size_t kMaxOldRemotes = 5;

}  // namespace bw::e2ee
