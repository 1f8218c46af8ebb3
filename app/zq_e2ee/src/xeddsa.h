#pragma once
// XEdDSA: Ed25519-compatible signatures made with an X25519 key pair.

#include <optional>

#include "app/zq_e2ee/src/bytes.h"
#include "app/zq_e2ee/src/random_source.h"

namespace bw::e2ee {

// Signs with the 32-byte X25519 private key (clamped again here; any 32 bytes are accepted).
// Takes 64 bytes of randomness from `random`. Throws std::invalid_argument for a key of another length.
Bytes xeddsaSign(ByteView privateKey, ByteView message, RandomSource& random);

// True only for a valid signature by the 32-byte raw X25519 public key; never throws.
bool xeddsaVerify(ByteView publicKey, ByteView message, ByteView signature);

// The Ed25519 public key (sign bit 0) of a Montgomery u-coordinate; none for u >= p or u = -1 mod p.
std::optional<Bytes> montgomeryToEdwards(ByteView u);

}  // namespace bw::e2ee
