/*
 * Sets up sessions with X3DH and then moves them forward with the double ratchet, holding
 * everything a session knows in one JSON object. Both setup functions build that object through
 * the same helper; encrypting advances its sending chain, and decrypting advances its receiving
 * chain or takes a ratchet step when the peer shows a new key. Message keys that are passed over
 * are put aside in the state for late messages. A record groups the sessions of one address, and
 * decrypting through it tries them in turn on copies, so that a failed attempt leaves no trace.
 */
#include "app/zq_e2ee/src/protocol.h"

#include <algorithm>

#include "app/zq_e2ee/src/primitives.h"
#include "app/zq_e2ee/src/xeddsa.h"

namespace bw::e2ee {
namespace {

constexpr int64_t kMaxSafeInteger = (int64_t{1} << 53) - 1;  // what every peer's JSON numbers hold exactly
const Bytes kZeroSalt(32, 0);

Bytes label(std::string_view text) { return toBytes(text); }

const Json& member(const Json& object, const char* key) {
  if (!object.is_object()) throw FormatError(std::string("TypeError: not an object where '") + key + "' is read");
  const auto it = object.find(key);
  if (it == object.end()) throw FormatError(std::string("TypeError: missing '") + key + "'");
  return *it;
}

int64_t intMember(const Json& object, const char* key) {
  const Json& value = member(object, key);
  if (!value.is_number_integer()) throw FormatError(std::string("TypeError: '") + key + "' is not an integer");
  // Unsigned values are compared as uint64_t first, because one above the int64_t range would turn
  // negative when read as signed. 2^53 is refused here and 2^53 - 1 accepted. A number written as
  // 1.0 is a float to the parser and has already failed.
  if (value.is_number_unsigned()) {
    const auto u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(kMaxSafeInteger)) throw FormatError(std::string("RangeError: '") + key + "'");
    return static_cast<int64_t>(u);
  }
  const auto i = value.get<int64_t>();
  if (i < -kMaxSafeInteger || i > kMaxSafeInteger) throw FormatError(std::string("RangeError: '") + key + "'");
  return i;
}

// Message and chain counters: a negative one never comes from a peer.
int64_t counterMember(const Json& object, const char* key) {
  const int64_t value = intMember(object, key);
  if (value < 0) throw FormatError(std::string("RangeError: '") + key + "' is negative");
  return value;
}

// Returns a reference into the JSON object, so callers that go on to change the object take a
// copy.
const std::string& textMember(const Json& object, const char* key) {
  const Json& value = member(object, key);
  if (!value.is_string()) throw FormatError(std::string("TypeError: '") + key + "' is not a text");
  return value.get_ref<const std::string&>();
}

Bytes bytesMember(const Json& object, const char* key) { return base64Decode(textMember(object, key)); }

// Takes the type test as a member pointer, such as &Json::is_array, so one function covers both
// the object and the array fields that are edited in place.
Json& mutableMember(Json& object, const char* key, bool (Json::*isType)() const noexcept, const char* typeName) {
  if (!object.is_object()) throw FormatError("TypeError: state is not an object");
  const auto it = object.find(key);
  if (it == object.end() || !((*it).*isType)()) {
    throw FormatError(std::string("TypeError: '") + key + "' is not " + typeName);
  }
  return *it;
}

std::optional<std::string> baseKeyOf(const Json& state) {
  if (!state.is_object()) return std::nullopt;
  const auto it = state.find("baseKey");
  if (it == state.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

struct RootStep {
  Bytes rootKey;
  Bytes chainKey;
};

// The old root key is the salt and the DH output the input key. Of the 64 bytes, the first 32
// become the next root key and the last 32 a chain key, so each step depends on all earlier ones.
RootStep kdfRootKey(ByteView rootKey, ByteView dhOutput) {
  Bytes out = hkdfSha256(dhOutput, rootKey, label("Brindlewik-v2-Ratchet"), 64);
  RootStep step{Bytes(out.begin(), out.begin() + 32), Bytes(out.begin() + 32, out.end())};
  wipe(out);
  return step;
}

// The two HMAC inputs differ so that one chain key yields two unrelated values. A message key put
// aside for later therefore reveals neither the chain key nor the keys that follow.
const uint8_t kMessageKeySeed[1] = {0x01};
const uint8_t kChainKeySeed[1] = {0x02};

Bytes messageKeyOf(ByteView chainKey) { return hmacSha256(chainKey, kMessageKeySeed); }
Bytes nextChainKey(ByteView chainKey) { return hmacSha256(chainKey, kChainKeySeed); }

// Adds the message header to the session's identity data, for example "<dh>|0|3" for pn 0 and n 3.
// Sender and receiver must build the same bytes: a change to dh, pn or n on the way makes the tag
// check fail.
Bytes associatedData(ByteView ad, const std::string& dh, int64_t pn, int64_t n) {
  const std::string tail = dh + "|" + std::to_string(pn) + "|" + std::to_string(n);
  return concat({ad, ByteView(reinterpret_cast<const uint8_t*>(tail.data()), tail.size())});
}

Bytes seal(ByteView messageKey, ByteView plaintext, ByteView aad) {
  // The 44 bytes are a 32-byte AES key and a 12-byte nonce. As the nonce follows from the message
  // key, one message key must encrypt one message only; a second would reuse the pair.
  Bytes expanded = hkdfSha256(messageKey, kZeroSalt, label("Brindlewik-v2-MessageKeys"), 44);
  WipeOnExit guard(expanded);
  return aes256GcmSeal(ByteView(expanded).first(32), ByteView(expanded).subspan(32, 12), plaintext, aad);
}

Bytes open(ByteView messageKey, ByteView data, ByteView aad) {
  // Data too short to hold a tag gets the same error text as a tag that does not match.
  if (data.size() < 16) throw E2eeException("InvalidMessageException: Bad Mac");
  Bytes expanded = hkdfSha256(messageKey, kZeroSalt, label("Brindlewik-v2-MessageKeys"), 44);
  WipeOnExit guard(expanded);
  auto plaintext = aes256GcmOpen(ByteView(expanded).first(32), ByteView(expanded).subspan(32, 12), data, aad);
  if (!plaintext) throw E2eeException("InvalidMessageException: Bad Mac");
  return std::move(*plaintext);
}

Bytes x3dhSecret(ByteView dh1, ByteView dh2, ByteView dh3, const Bytes* dh4) {
  // The 32 bytes of 0xFF come before the DH outputs, as X3DH lays down for Curve25519. Without a
  // one-time prekey the fourth output is left out rather than replaced by zeros, so both sides
  // must agree on whether one was used.
  const Bytes prefix(32, 0xFF);
  Bytes input = dh4 ? concat({prefix, dh1, dh2, dh3, *dh4}) : concat({prefix, dh1, dh2, dh3});
  WipeOnExit guard(input);
  return hkdfSha256(input, kZeroSalt, label("Brindlewik-v2-X3DH"), 32);
}

// Builds a state in the fixed key order; ordered_json writes keys as they were inserted, so moving
// a line changes the stored text. The initiator passes a remote key, a sending chain and a pending
// header, the responder null for all three. The receiving chain starts as null on both sides.
Json makeState(const std::string& baseKey, ByteView ad, ByteView remoteIdentity, ByteView rootKey,
               const DhKeyPair& self, const Json& remote, const Json& send, const Json& pending) {
  Json state = Json::object();
  state["baseKey"] = baseKey;
  state["ad"] = base64Encode(ad);
  state["remoteIdentity"] = base64Encode(remoteIdentity);
  state["rootKey"] = base64Encode(rootKey);
  state["selfPriv"] = base64Encode(self.priv);
  state["selfPub"] = base64Encode(self.pub);
  state["remote"] = remote;
  state["send"] = send;
  state["recv"] = nullptr;
  state["ns"] = 0;
  state["nr"] = 0;
  state["pn"] = 0;
  state["skipped"] = Json::object();
  state["skippedOrder"] = Json::array();
  state["oldRemote"] = Json::array();
  state["pending"] = pending;
  return state;
}

void storeSkipped(Json& state, const std::string& key, const std::string& messageKey) {
  Json& skipped = mutableMember(state, "skipped", &Json::is_object, "an object");
  Json& order = mutableMember(state, "skippedOrder", &Json::is_array, "an array");
  skipped[key] = messageKey;
  order.push_back(key);
  // The array keeps the order of arrival, which the lookup object is not used for. When a 1001st
  // key arrives, the first entry leaves both containers.
  if (order.size() > kMaxSkippedKeys) {
    const size_t excess = order.size() - kMaxSkippedKeys;
    for (size_t i = 0; i < excess; ++i) {
      if (order[i].is_string()) skipped.erase(order[i].get<std::string>());
    }
    order.erase(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(excess));
  }
}

// Moves the receiving chain up to message number `until`, keeping the key of each message passed
// over. With nr 3 and until 5 it stores the keys of 3 and 4 and leaves nr at 5. It does nothing
// while there is no receiving chain or when the chain is already that far.
void skipUntil(Json& state, int64_t until) {
  const Json& recv = member(state, "recv");
  if (recv.is_null()) return;
  const int64_t nr = counterMember(state, "nr");
  if (until <= nr) return;
  // `until` comes from the message header, which is not authenticated yet, so the limit bounds the
  // hashing one message can cause.
  if (until - nr > kMaxSkip) throw E2eeException("InvalidMessageException: too many skipped");
  const std::string remote = textMember(state, "remote");
  Bytes chainKey = bytesMember(state, "recv");
  for (int64_t i = nr; i < until; ++i) {
    Bytes messageKey = messageKeyOf(chainKey);
    // The name holds the peer's ratchet key as well as the number, since numbers start again at 0
    // in every chain.
    storeSkipped(state, remote + ":" + std::to_string(i), base64Encode(messageKey));
    wipe(messageKey);
    Bytes next = nextChainKey(chainKey);
    wipe(chainKey);
    chainKey = std::move(next);
  }
  state["recv"] = base64Encode(chainKey);
  state["nr"] = until;
  wipe(chainKey);
}

// Answers a new ratchet key from the peer by replacing both chains. The old private key with the
// new peer key gives the receiving chain, then a fresh pair with the same peer key gives the
// sending chain. The order matters, as the second derivation starts from the root key of the
// first.
void ratchetStep(Json& state, const std::string& dhText, ByteView dhKey, RandomSource& random) {
  const Json remote = member(state, "remote");
  Json& oldRemote = mutableMember(state, "oldRemote", &Json::is_array, "an array");
  if (!remote.is_null()) {
    // Newest first and cut to five, so that decryptWithState can tell a repeat from a finished
    // chain apart from a new ratchet key.
    oldRemote.insert(oldRemote.begin(), remote);
    if (oldRemote.size() > kMaxOldRemotes) oldRemote.erase(oldRemote.begin() + kMaxOldRemotes, oldRemote.end());
  }
  // The length of the sending chain that ends here goes out in later headers, which lets the peer
  // store the keys of messages it has not received from that chain. It must be read before ns is
  // reset.
  state["pn"] = counterMember(state, "ns");
  state["ns"] = 0;
  state["nr"] = 0;
  state["remote"] = dhText;

  Bytes rootKey = bytesMember(state, "rootKey");
  Bytes selfPriv = bytesMember(state, "selfPriv");
  Bytes receiveSecret = dh(selfPriv, dhKey);
  wipe(selfPriv);
  RootStep receiving = kdfRootKey(rootKey, receiveSecret);
  wipe(rootKey);
  wipe(receiveSecret);

  DhKeyPair next = newDhKeyPair(random);
  Bytes sendSecret = dh(next.priv, dhKey);
  RootStep sending = kdfRootKey(receiving.rootKey, sendSecret);
  wipe(sendSecret);

  state["rootKey"] = base64Encode(sending.rootKey);
  state["recv"] = base64Encode(receiving.chainKey);
  state["send"] = base64Encode(sending.chainKey);
  state["selfPriv"] = base64Encode(next.priv);
  state["selfPub"] = base64Encode(next.pub);
  wipe(receiving.rootKey);
  wipe(receiving.chainKey);
  wipe(sending.rootKey);
  wipe(sending.chainKey);
}

}  // namespace

DhKeyPair newDhKeyPair(RandomSource& random) {
  Bytes priv(32);
  random.fill(priv);
  return dhKeyPairFromPrivate(priv);
}

DhKeyPair dhKeyPairFromPrivate(ByteView privateKey) {
  if (privateKey.size() != 32) throw std::invalid_argument("X25519 private key must be 32 bytes");
  Bytes priv(privateKey.begin(), privateKey.end());
  // Clears the lowest three bits, making the scalar a multiple of 8, then sets bit 254 and clears
  // bit 255. A last byte of 0x00 becomes 0x40 and one of 0xFF becomes 0x7F.
  priv[0] &= 0xF8;
  priv[31] |= 0x40;
  priv[31] &= 0x7F;
  Bytes pub = x25519PublicKey(priv);
  return DhKeyPair(std::move(priv), std::move(pub));
}

Bytes encodePublicKey(ByteView raw) {
  Bytes out;
  out.reserve(raw.size() + 1);
  out.push_back(0x05);
  out.insert(out.end(), raw.begin(), raw.end());
  return out;
}

Bytes decodePublicKey(ByteView key) {
  if (key.size() == 33 && key[0] == 0x05) return Bytes(key.begin() + 1, key.end());
  if (key.size() == 32) return Bytes(key.begin(), key.end());
  throw E2eeException("InvalidKeyException: bad public key");
}

Bytes dh(ByteView priv, ByteView pub) {
  auto shared = x25519(priv, pub);
  if (!shared) throw E2eeException("InvalidKeyException: bad public key");
  return std::move(*shared);
}

Bytes hkdf(ByteView ikm, ByteView salt, ByteView info, size_t length) { return hkdfSha256(ikm, salt, info, length); }

PreKeyHeader PreKeyHeader::fromJson(const Json& body) {
  PreKeyHeader header;
  header.registrationId = intMember(body, "reg");
  header.identityKey = bytesMember(body, "ik");
  header.ephemeralKey = bytesMember(body, "ek");
  // Only the raw form is accepted here; a 33-byte key with the 0x05 prefix is refused, unlike for
  // the identity key, which decodePublicKey takes in both forms.
  if (header.ephemeralKey.size() != 32) throw FormatError("RangeError: 'ek' must be 32 bytes");
  header.signedPreKeyId = intMember(body, "spk");
  const auto opk = body.find("opk");
  // A missing "opk" and a null one mean the same: no one-time prekey was used.
  if (opk != body.end() && !opk->is_null()) header.oneTimePreKeyId = intMember(body, "opk");
  const Json& message = member(body, "m");
  if (!message.is_object()) throw FormatError("TypeError: 'm' is not an object");
  header.message = message;
  return header;
}

void SessionRecord::promote(RatchetState state) {
  const auto baseKey = baseKeyOf(state);
  // Drops an archived state of the same session first, so a session that returns from the archive
  // is not held twice.
  std::erase_if(previous, [&](const Json& old) { return baseKeyOf(old) == baseKey; });
  // If the current state belongs to the same session it is an older version of `state` and is
  // simply overwritten below.
  if (current && baseKeyOf(*current) != baseKey) previous.insert(previous.begin(), std::move(*current));
  if (previous.size() > kMaxArchived) previous.resize(kMaxArchived);
  current = std::move(state);
}

void SessionRecord::archiveCurrent() {
  if (!current) return;
  const auto baseKey = baseKeyOf(*current);
  std::erase_if(previous, [&](const Json& old) { return baseKeyOf(old) == baseKey; });
  previous.insert(previous.begin(), std::move(*current));
  if (previous.size() > kMaxArchived) previous.resize(kMaxArchived);
  // Moving out of an optional leaves it engaged, so it has to be reset for the record to count as
  // having no current state.
  current.reset();
}

std::string SessionRecord::toJson() const {
  Json out = Json::object();
  out["current"] = current ? *current : Json(nullptr);
  out["previous"] = Json::array();
  for (const auto& state : previous) out["previous"].push_back(state);
  return out.dump();
}

SessionRecord SessionRecord::fromJson(std::string_view text) {
  const Json parsed = Json::parse(text);
  if (!parsed.is_object()) throw FormatError("TypeError: session record is not an object");
  SessionRecord record;
  // A missing or null "current" or "previous" is read as empty; a value of another type is an
  // error.
  const auto current = parsed.find("current");
  if (current != parsed.end() && !current->is_null()) {
    if (!current->is_object()) throw FormatError("TypeError: 'current' is not an object");
    record.current = *current;
  }
  const auto previous = parsed.find("previous");
  if (previous != parsed.end() && !previous->is_null()) {
    if (!previous->is_array()) throw FormatError("TypeError: 'previous' is not an array");
    for (const auto& state : *previous) {
      if (!state.is_object()) throw FormatError("TypeError: an archived state is not an object");
      record.previous.push_back(state);
    }
  }
  return record;
}

RatchetState initiateSession(const LocalIdentity& identity, const PreKeyBundle& bundle, RandomSource& random) {
  const Bytes theirIdentity = decodePublicKey(bundle.identityKey);
  const Bytes theirSignedPreKey = decodePublicKey(bundle.signedPreKey);
  // The signature covers the 33-byte encoding with its prefix, so the key is encoded again
  // whichever form the bundle held. The check comes before any secret is computed with the prekey.
  if (!xeddsaVerify(theirIdentity, encodePublicKey(theirSignedPreKey), bundle.signedPreKeySignature)) {
    throw E2eeException("InvalidKeyException: bad signed prekey signature");
  }
  std::optional<Bytes> theirOneTime;
  if (bundle.oneTimePreKey) theirOneTime = decodePublicKey(*bundle.oneTimePreKey);

  const DhKeyPair base = newDhKeyPair(random);
  // The first agreement ties in our identity key, the second theirs, and the third and optional
  // fourth only keys made for session setup. The responder computes the same values from the
  // opposite halves, so their order here and there has to match.
  Bytes dh1 = dh(identity.keyPair.priv, theirSignedPreKey);
  Bytes dh2 = dh(base.priv, theirIdentity);
  Bytes dh3 = dh(base.priv, theirSignedPreKey);
  std::optional<Bytes> dh4;
  if (theirOneTime) dh4 = dh(base.priv, *theirOneTime);
  Bytes secret = x3dhSecret(dh1, dh2, dh3, dh4 ? &*dh4 : nullptr);
  wipe(dh1);
  wipe(dh2);
  wipe(dh3);
  if (dh4) wipe(*dh4);

  const Bytes encodedTheirs = encodePublicKey(theirIdentity);
  // Initiator first, then responder, on both sides; another order would make every tag check fail.
  const Bytes ad = concat({identity.publicKey33(), encodedTheirs});

  const DhKeyPair ratchet = newDhKeyPair(random);
  // The peer's signed prekey serves as its first ratchet key, which gives the initiator a sending
  // chain before the peer has answered.
  Bytes firstSecret = dh(ratchet.priv, theirSignedPreKey);
  RootStep step = kdfRootKey(secret, firstSecret);
  wipe(secret);
  wipe(firstSecret);

  // Kept in the state and sent with each message until one from the peer has been decrypted, since
  // the peer may miss the first message and needs these values to build its side.
  Json pending = Json::object();
  pending["reg"] = identity.registrationId;
  pending["ik"] = base64Encode(identity.publicKey33());
  pending["ek"] = base64Encode(base.pub);
  pending["spk"] = bundle.signedPreKeyId;
  pending["opk"] = bundle.oneTimePreKeyId ? Json(*bundle.oneTimePreKeyId) : Json(nullptr);

  // The base key names the session. The responder derives the same name from the ephemeral key it
  // receives.
  Json state = makeState(base64Encode(base.pub), ad, encodedTheirs, step.rootKey, ratchet,
                         base64Encode(theirSignedPreKey), base64Encode(step.chainKey), pending);
  wipe(step.rootKey);
  wipe(step.chainKey);
  return state;
}

RatchetState respondToSession(const LocalIdentity& identity, const DhKeyPair* oneTimePreKey,
                              const DhKeyPair& signedPreKey, ByteView ephemeralKey, ByteView identityKey) {
  const Bytes theirIdentity = decodePublicKey(identityKey);
  // Each agreement swaps the private and public halves of the initiator's: its identity key met
  // our signed prekey there, so our signed prekey's private half meets its identity key here.
  Bytes dh1 = dh(signedPreKey.priv, theirIdentity);
  Bytes dh2 = dh(identity.keyPair.priv, ephemeralKey);
  Bytes dh3 = dh(signedPreKey.priv, ephemeralKey);
  std::optional<Bytes> dh4;
  if (oneTimePreKey) dh4 = dh(oneTimePreKey->priv, ephemeralKey);
  Bytes secret = x3dhSecret(dh1, dh2, dh3, dh4 ? &*dh4 : nullptr);
  wipe(dh1);
  wipe(dh2);
  wipe(dh3);
  if (dh4) wipe(*dh4);

  const Bytes encodedTheirs = encodePublicKey(theirIdentity);
  const Bytes ad = concat({encodedTheirs, identity.publicKey33()});
  // The shared secret is stored as the root key and the signed prekey pair as our ratchet pair.
  // With remote null, the first message always leads to a ratchet step, whose receiving half
  // repeats the initiator's first derivation and whose sending half creates our first sending
  // chain.
  Json state = makeState(base64Encode(ephemeralKey), ad, encodedTheirs, secret, signedPreKey, nullptr, nullptr,
                         nullptr);
  wipe(secret);
  return state;
}

EncryptResult encryptWithState(RatchetState& state, ByteView plaintext) {
  const Json& send = member(state, "send");
  // True of a responder's state until it has decrypted its first message.
  if (send.is_null()) throw E2eeException("NoSessionException: no sending chain");
  Bytes chainKey = bytesMember(state, "send");
  WipeOnExit chainGuard(chainKey);
  const int64_t n = counterMember(state, "ns");
  const int64_t pn = counterMember(state, "pn");
  const std::string dhText = textMember(state, "selfPub");
  const Bytes ad = bytesMember(state, "ad");
  const Json& pending = member(state, "pending");
  if (!pending.is_null() && !pending.is_object()) throw FormatError("TypeError: 'pending' is not an object");

  Bytes messageKey = messageKeyOf(chainKey);
  WipeOnExit messageGuard(messageKey);
  const Bytes ciphertext = seal(messageKey, plaintext, associatedData(ad, dhText, pn, n));
  Bytes next = nextChainKey(chainKey);
  WipeOnExit nextGuard(next);

  Json body = Json::object();
  body["dh"] = dhText;
  body["pn"] = pn;
  body["n"] = n;
  body["ct"] = base64Encode(ciphertext);

  EncryptResult result;
  if (pending.is_null()) {
    result = EncryptResult{2, std::move(body)};
  } else {
    // Works on a copy, so the message body does not end up in the stored pending header.
    Json header = pending;
    header["m"] = std::move(body);
    result = EncryptResult{3, std::move(header)};
  }
  // Written last: an exception above leaves the chain key and counter as they were. The two move
  // together, as the receiver finds the key by its number.
  state["send"] = base64Encode(next);
  state["ns"] = n + 1;
  return result;
}

// Looks for the message key in three places: among the keys put aside, in the current receiving
// chain, and in a new chain after a ratchet step.
Bytes decryptWithState(RatchetState& state, const Json& body, RandomSource& random) {
  const std::string dhText = textMember(body, "dh");
  const int64_t pn = counterMember(body, "pn");
  const int64_t n = counterMember(body, "n");
  const Bytes ciphertext = bytesMember(body, "ct");
  const Bytes aad = associatedData(bytesMember(state, "ad"), dhText, pn, n);

  const std::string skippedKey = dhText + ":" + std::to_string(n);
  Json& skipped = mutableMember(state, "skipped", &Json::is_object, "an object");
  const auto found = skipped.find(skippedKey);
  if (found != skipped.end()) {
    if (!found->is_string()) throw FormatError("TypeError: a skipped key is not a text");
    Bytes messageKey = base64Decode(found->get_ref<const std::string&>());
    WipeOnExit guard(messageKey);
    Bytes plaintext = open(messageKey, ciphertext, aad);
    // Removed only after the message has opened, so a forged message with the same dh and n does
    // not use up the key. A true repeat finds no key and is reported as a duplicate below.
    skipped.erase(skippedKey);
    Json& order = mutableMember(state, "skippedOrder", &Json::is_array, "an array");
    const auto at = std::find(order.begin(), order.end(), Json(skippedKey));
    if (at != order.end()) order.erase(at);
    // A message from the peer shows that it holds the session, so later messages go out as type 2
    // without the setup header.
    state["pending"] = nullptr;
    return plaintext;
  }

  const Json& remote = member(state, "remote");
  if (remote.is_string() && remote.get_ref<const std::string&>() == dhText) {
    // Number n was either opened or put aside before. With nr at 5, a message 3 whose key is no
    // longer stored ends here.
    if (n < counterMember(state, "nr")) throw E2eeException("DuplicateMessageException: message already received");
  } else {
    const Json& oldRemote = member(state, "oldRemote");
    if (!oldRemote.is_array()) throw FormatError("TypeError: 'oldRemote' is not an array");
    if (std::find(oldRemote.begin(), oldRemote.end(), Json(dhText)) != oldRemote.end()) {
      throw E2eeException("DuplicateMessageException: message from an old chain");
    }
    const Bytes dhKey = base64Decode(dhText);
    if (dhKey.size() != 32) throw FormatError("RangeError: 'dh' must be 32 bytes");
    // Must come before the ratchet step, which overwrites the old chain. If nr is 2 and the header
    // says pn is 4, the keys of 2 and 3 are stored under the old remote key.
    skipUntil(state, pn);
    ratchetStep(state, dhText, dhKey, random);
  }

  // Covers the gap in the chain now in use: a first message with n 2 in a new chain stores the
  // keys of 0 and 1. Afterwards nr equals n and the chain key is the one for this message.
  skipUntil(state, n);
  Bytes chainKey = bytesMember(state, "recv");
  WipeOnExit chainGuard(chainKey);
  Bytes messageKey = messageKeyOf(chainKey);
  WipeOnExit messageGuard(messageKey);
  // The tag is checked only here, after skipping and ratcheting have already changed the state,
  // which is why decryptWithRecord passes in a copy.
  Bytes plaintext = open(messageKey, ciphertext, aad);
  Bytes next = nextChainKey(chainKey);
  WipeOnExit nextGuard(next);
  state["recv"] = base64Encode(next);
  state["nr"] = n + 1;
  state["pending"] = nullptr;
  return plaintext;
}

Bytes decryptWithRecord(SessionRecord& record, const Json& body, RandomSource& random) {
  if (!record.current && record.previous.empty()) throw E2eeException("NoSessionException: no session");
  // Remembered instead of thrown at once, because another session may still open the message. If
  // none does, the caller learns of the duplicate rather than getting the general failure.
  std::optional<E2eeException> duplicate;
  const bool hasCurrent = record.current.has_value();
  const size_t candidates = (hasCurrent ? 1 : 0) + record.previous.size();
  for (size_t i = 0; i < candidates; ++i) {
    const bool isCurrent = hasCurrent && i == 0;
    // With a current state, candidate 0 is that state and candidate 1 is previous[0]; without one,
    // candidate 0 is previous[0].
    const size_t archivedIndex = hasCurrent ? i - 1 : i;
    RatchetState copy = isCurrent ? *record.current : record.previous[archivedIndex];
    try {
      Bytes plaintext = decryptWithState(copy, body, random);
      // If there is no current state, the archived one is updated in place and stays archived, so
      // reading a late message does not make an archived session the one for sending.
      if (!hasCurrent) {
        record.previous[archivedIndex] = std::move(copy);
      } else {
        // For the current state this just stores the advanced copy; for an archived one it also
        // makes that session current again.
        record.promote(std::move(copy));
      }
      return plaintext;
    } catch (const E2eeException& e) {
      if (std::string_view(e.what()).starts_with("DuplicateMessageException")) duplicate = e;
    }
  }
  if (duplicate) throw *duplicate;
  throw E2eeException("InvalidMessageException: No valid sessions. Bad Mac");
}

const RatchetState* stateForBaseKey(const SessionRecord& record, std::string_view baseKey) {
  // A state without a text base key yields nullopt, which equals no name and so never matches.
  if (record.current && baseKeyOf(*record.current) == baseKey) return &*record.current;
  for (const auto& state : record.previous) {
    if (baseKeyOf(state) == baseKey) return &state;
  }
  return nullptr;
}

RatchetState* stateForBaseKey(SessionRecord& record, std::string_view baseKey) {
  // Shares the search with the const overload. Casting const away is allowed because the record
  // was passed in as non-const.
  return const_cast<RatchetState*>(stateForBaseKey(static_cast<const SessionRecord&>(record), baseKey));
}

}  // namespace bw::e2ee
