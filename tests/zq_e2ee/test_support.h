#pragma once
// Small helpers shared by the protocol tests.

#include <string>
#include <string_view>

#include "app/zq_e2ee/src/bytes.h"

namespace bw::e2ee::test {

inline Bytes hex(std::string_view text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}

inline std::string toHex(ByteView bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

inline Bytes run(uint8_t from, uint8_t to) {
  Bytes out;
  for (int b = from; b <= to; ++b) out.push_back(static_cast<uint8_t>(b));
  return out;
}

}  // namespace bw::e2ee::test

#include <map>

#include "app/zq_e2ee/src/envelope.h"
#include "app/zq_e2ee/src/protocol.h"
#include "app/zq_e2ee/src/xeddsa.h"

namespace bw::e2ee::test {

// What a device does with an envelope from its peer: a type-3 message of an unknown session starts a new one from
// the keys its header names (the one-time prekey is used up), anything else goes to the record's states.
inline std::string deviceReceive(const LocalIdentity& identity, int64_t spkId, const DhKeyPair& signedPreKey,
                                 std::map<int64_t, DhKeyPair>& oneTimePreKeys, SessionRecord& record,
                                 std::string_view envelopeText, RandomSource& random) {
  const Envelope envelope = readEnvelope(envelopeText);
  if (envelope.type == 3) {
    const PreKeyHeader header = PreKeyHeader::fromJson(envelope.body);
    if (stateForBaseKey(record, header.baseKey()) == nullptr) {
      if (header.signedPreKeyId != spkId) {
        throw E2eeException("InvalidKeyIdException: No such signed prekey: " + std::to_string(header.signedPreKeyId));
      }
      const DhKeyPair* oneTime = nullptr;
      if (header.oneTimePreKeyId) {
        const auto it = oneTimePreKeys.find(*header.oneTimePreKeyId);
        if (it == oneTimePreKeys.end()) {
          throw E2eeException("InvalidKeyIdException: No such prekey: " + std::to_string(*header.oneTimePreKeyId));
        }
        oneTime = &it->second;
      }
      RatchetState state = respondToSession(identity, oneTime, signedPreKey, header.ephemeralKey, header.identityKey);
      const Bytes plaintext = decryptWithState(state, header.message, random);
      record.promote(std::move(state));
      if (header.oneTimePreKeyId) oneTimePreKeys.erase(*header.oneTimePreKeyId);
      return toText(plaintext);
    }
    return toText(decryptWithRecord(record, header.message, random));
  }
  return toText(decryptWithRecord(record, envelope.body, random));
}

// One device talking to one peer: its keys and the session record for that peer.
struct TestDevice {
  TestDevice(uint64_t seed, int registrationId, int64_t signedPreKeyId = 7) : random(seed), spkId(signedPreKeyId) {
    identity.keyPair = newDhKeyPair(random);
    identity.registrationId = registrationId;
    signedPreKey = newDhKeyPair(random);
    for (int64_t id : {41, 42, 43}) oneTimePreKeys.emplace(id, newDhKeyPair(random));
  }

  PreKeyBundle bundle(std::optional<int64_t> oneTimeId = 42) {
    PreKeyBundle b;
    b.identityKey = identity.publicKey33();
    b.signedPreKeyId = spkId;
    b.signedPreKey = encodePublicKey(signedPreKey.pub);
    b.signedPreKeySignature = xeddsaSign(identity.keyPair.priv, b.signedPreKey, random);
    if (oneTimeId) {
      b.oneTimePreKeyId = oneTimeId;
      b.oneTimePreKey = encodePublicKey(oneTimePreKeys.at(*oneTimeId).pub);
    }
    return b;
  }

  void startSession(const PreKeyBundle& peer) { record.promote(initiateSession(identity, peer, random)); }

  std::string send(std::string_view text) {
    if (!record.current) throw E2eeException("NoSessionException: no session with peer");
    const EncryptResult result = encryptWithState(*record.current, toBytes(text));
    return writeEnvelope(result.type, result.body);
  }

  std::string receive(std::string_view envelopeText) {
    return deviceReceive(identity, spkId, signedPreKey, oneTimePreKeys, record, envelopeText, random);
  }

  DeterministicRandom random;
  LocalIdentity identity;
  int64_t spkId;
  DhKeyPair signedPreKey;
  std::map<int64_t, DhKeyPair> oneTimePreKeys;
  SessionRecord record;
};

// The error text of a call expected to fail with E2eeException ("" when it did not fail that way).
template <typename F>
std::string e2eeError(F&& call) {
  try {
    call();
  } catch (const E2eeException& e) {
    return e.what();
  }
  return "";
}

}  // namespace bw::e2ee::test
