#pragma once
// The pairing's supporting functions: random values, the URL-safe base64 of the QR text, the relay
// keys derived from the pairing's shared secret and the phone's confirmation.

#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QString>

#include "app/zq_e2ee/src/protocol.h"

namespace bw {

using e2ee::Bytes;
using e2ee::ByteView;

struct RelayKeys {
  Bytes d2p;
  Bytes p2d;
  Bytes confirm;
  ~RelayKeys();
};

// From the platform's secure random source.
Bytes randomBytes(size_t count);
// A random version-4 UUID in lower-case 8-4-4-4-12 form.
QString randomUuidV4();

// URL-safe base64 without "=".
QString b64u(ByteView bytes);
// Pads with "=" and decodes the URL-safe alphabet; throws FormatError for anything else.
Bytes unb64u(const QString& text);

e2ee::DhKeyPair newX25519KeyPair();
Bytes publicKeyBytes(const e2ee::DhKeyPair& pair);
// Throws FormatError for a bad or low-order peer key.
Bytes x25519SharedSecret(const e2ee::DhKeyPair& own, ByteView peerPublic);

// HKDF-SHA-256 of the shared secret, salted with the pair secret, info "zq-relay/v1/<name>/" + sid.
RelayKeys deriveRelayKeys(ByteView pairSecret, ByteView sharedSecret, const QString& sid);
// HMAC-SHA-256 under `confirmKey` of "zq-pair-confirm-v1" || sid || own public key || phone public key.
Bytes pairingConfirmMac(ByteView confirmKey, ByteView ownPublic, ByteView phonePublic, const QString& sid);
// Different lengths give false; otherwise compares every byte without an early exit.
bool constantTimeEquals(ByteView a, ByteView b);

}  // namespace bw
