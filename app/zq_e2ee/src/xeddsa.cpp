#include "app/zq_e2ee/src/xeddsa.h"

#include "app/zq_e2ee/src/field.h"

#include <sodium.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace bw::e2ee {
namespace {

constexpr size_t kScalar = crypto_core_ed25519_SCALARBYTES;  // 32

// Reduces a 32-byte little-endian integer modulo the group order.
void reduce32(uint8_t out[kScalar], const uint8_t in[kScalar]) {
  uint8_t wide[crypto_core_ed25519_NONREDUCEDSCALARBYTES] = {};
  std::memcpy(wide, in, kScalar);
  crypto_core_ed25519_scalar_reduce(out, wide);
  sodium_memzero(wide, sizeof wide);
}

}  // namespace

Bytes xeddsaSign(ByteView privateKey, ByteView message, RandomSource& random) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  if (privateKey.size() != 32) throw std::invalid_argument("XEdDSA: private key must be 32 bytes");

  uint8_t z[64];
  random.fill(z);

  uint8_t a[kScalar];
  std::memcpy(a, privateKey.data(), kScalar);
  a[0] &= 0xF8;
  a[31] &= 0x7F;
  a[31] |= 0x40;

  // A = a*B in constant time; the encoding carries x's parity in bit 255.
  uint8_t publicKey[32];
  if (crypto_scalarmult_ed25519_base_noclamp(publicKey, a) != 0) {
    throw std::runtime_error("XEdDSA: scalar multiplication failed");
  }
  const bool xOdd = (publicKey[31] & 0x80) != 0;
  publicKey[31] &= 0x7F;

  // The signing scalar belongs to the point with even x: negate when x is odd.
  uint8_t sKey[kScalar];
  reduce32(sKey, a);
  sodium_memzero(a, sizeof a);
  uint8_t negated[kScalar];
  crypto_core_ed25519_scalar_negate(negated, sKey);
  // Constant-time select between sKey and its negation.
  const uint8_t mask = static_cast<uint8_t>(0) - static_cast<uint8_t>(xOdd ? 1 : 0);
  for (size_t i = 0; i < kScalar; ++i) sKey[i] = static_cast<uint8_t>((sKey[i] & ~mask) | (negated[i] & mask));
  sodium_memzero(negated, sizeof negated);

  // r = hash1(sKey || M || Z) mod q
  uint8_t digest[crypto_hash_sha512_BYTES];
  crypto_hash_sha512_state hs;
  uint8_t prefix[32];
  std::memset(prefix, 0xFF, sizeof prefix);
  prefix[0] = 0xFE;
  crypto_hash_sha512_init(&hs);
  crypto_hash_sha512_update(&hs, prefix, sizeof prefix);
  crypto_hash_sha512_update(&hs, sKey, sizeof sKey);
  crypto_hash_sha512_update(&hs, message.data(), message.size());
  crypto_hash_sha512_update(&hs, z, sizeof z);
  crypto_hash_sha512_final(&hs, digest);
  sodium_memzero(z, sizeof z);
  uint8_t r[kScalar];
  crypto_core_ed25519_scalar_reduce(r, digest);

  Bytes signature(64);
  if (crypto_scalarmult_ed25519_base_noclamp(signature.data(), r) != 0) {
    // r = 0 has probability 2^-252; refuse rather than publish a degenerate nonce.
    sodium_memzero(r, sizeof r);
    sodium_memzero(sKey, sizeof sKey);
    sodium_memzero(&hs, sizeof hs);
    throw std::runtime_error("XEdDSA: degenerate nonce");
  }

  // h = hash(R || A || M) mod q; s = r + h*sKey mod q
  crypto_hash_sha512_init(&hs);
  crypto_hash_sha512_update(&hs, signature.data(), 32);
  crypto_hash_sha512_update(&hs, publicKey, sizeof publicKey);
  crypto_hash_sha512_update(&hs, message.data(), message.size());
  crypto_hash_sha512_final(&hs, digest);
  uint8_t h[kScalar];
  crypto_core_ed25519_scalar_reduce(h, digest);
  uint8_t hs2[kScalar];
  crypto_core_ed25519_scalar_mul(hs2, h, sKey);
  crypto_core_ed25519_scalar_add(signature.data() + 32, r, hs2);

  sodium_memzero(r, sizeof r);
  sodium_memzero(sKey, sizeof sKey);
  sodium_memzero(hs2, sizeof hs2);
  sodium_memzero(digest, sizeof digest);
  sodium_memzero(&hs, sizeof hs);
  return signature;
}

std::optional<Bytes> montgomeryToEdwards(ByteView u) {
  auto y = montgomeryUToEdwardsY(u);  // below p, so the sign bit is already 0
  return y;
}

bool xeddsaVerify(ByteView publicKey, ByteView message, ByteView signature) {
  try {
    if (publicKey.size() != 32 || signature.size() != 64) return false;
    if ((signature[63] & 0xE0) != 0) return false;
    const auto edwards = montgomeryToEdwards(publicKey);
    if (!edwards) return false;
    if (sodium_init() < 0) return false;
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), edwards->data()) == 0;
  } catch (...) {
    return false;
  }
}

}  // namespace bw::e2ee
