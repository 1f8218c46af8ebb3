/*
 * Supplies the primitives of pairing: random values, text encoding, key agreement, key derivation
 * and the confirmation MAC. In a poll they chain: the shared secret and the pair secret give the
 * relay keys, and the confirm key among them authenticates the phone's answer. The functions keep
 * no state between calls.
 */
#include "app/services/pairing/pc_relay_crypto.h"

#include <sodium.h>

#include "app/utils/errors.h"
#include "app/zq_e2ee/src/primitives.h"
#include "app/zq_e2ee/src/random_source.h"

namespace bw {

RelayKeys::~RelayKeys() {
  e2ee::wipe(d2p);
  e2ee::wipe(p2d);
  e2ee::wipe(confirm);
}

Bytes randomBytes(size_t count) {
  Bytes out(count);
  e2ee::SecureRandom().fill(out);
  return out;
}

QString randomUuidV4() {
  Bytes b = randomBytes(16);
  // Sets the version and variant bits and leaves the rest random. A byte 6 of 0xAB becomes 0x4B,
  // so the third group starts with 4; a byte 8 of 0xFF becomes 0xBF, so the fourth starts with 8,
  // 9, a or b.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  const QByteArray hex = QByteArray(reinterpret_cast<const char*>(b.data()), 16).toHex();
  const QString text = QString::fromLatin1(hex);
  return text.mid(0, 8) + u'-' + text.mid(8, 4) + u'-' + text.mid(12, 4) + u'-' + text.mid(16, 4) + u'-' +
         text.mid(20, 12);
}

QString b64u(ByteView bytes) {
  const QByteArray raw(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

Bytes unb64u(const QString& text) {
  // Restores the padding b64u() leaves out: 32 bytes encode to 43 characters, and one "=" brings
  // them to 44. The strict decoding flag then rejects stray characters, which Qt would otherwise
  // skip.
  QByteArray padded = text.toLatin1();
  while (padded.size() % 4 != 0) padded.append('=');
  auto result = QByteArray::fromBase64Encoding(padded, QByteArray::Base64UrlEncoding |
                                                           QByteArray::AbortOnBase64DecodingErrors);
  if (!result) throw FormatError(QStringLiteral("invalid base64"));
  return Bytes(result.decoded.begin(), result.decoded.end());
}

e2ee::DhKeyPair newX25519KeyPair() {
  e2ee::SecureRandom random;
  return e2ee::newDhKeyPair(random);
}

Bytes publicKeyBytes(const e2ee::DhKeyPair& pair) { return pair.pub; }

Bytes x25519SharedSecret(const e2ee::DhKeyPair& own, ByteView peerPublic) {
  auto shared = e2ee::x25519(own.priv, peerPublic);
  if (!shared) throw FormatError(QStringLiteral("bad phone public key"));
  return std::move(*shared);
}

RelayKeys deriveRelayKeys(ByteView pairSecret, ByteView sharedSecret, const QString& sid) {
  // The label and sid go into the info input, so the same two secrets give three unrelated 32-byte
  // keys, different for each sid. Changing a label breaks agreement with the phone.
  auto derive = [&](const char* label) {
    const Bytes info = e2ee::toBytes(std::string(label) + sid.toStdString());
    return e2ee::hkdfSha256(sharedSecret, pairSecret, info, 32);
  };
  RelayKeys keys;
  keys.d2p = derive("zq-relay/v1/d2p/");
  keys.p2d = derive("zq-relay/v1/p2d/");
  keys.confirm = derive("zq-relay/v1/confirm/");
  return keys;
}

Bytes pairingConfirmMac(ByteView confirmKey, ByteView ownPublic, ByteView phonePublic, const QString& sid) {
  const Bytes label = e2ee::toBytes("zq-pair-confirm-v1");
  const Bytes sidBytes = e2ee::toBytes(sid.toStdString());
  // The phone must join the same parts in the same order, with this computer's key before its own.
  return e2ee::hmacSha256(confirmKey, e2ee::concat({label, sidBytes, ownPublic, phonePublic}));
}

bool constantTimeEquals(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  // An empty vector may have a null data pointer, which is kept away from sodium_memcmp. Two empty
  // values count as equal.
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace bw
