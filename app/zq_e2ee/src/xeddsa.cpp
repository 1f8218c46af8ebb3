#include "app/zq_e2ee/src/xeddsa.h"

#include <openssl/bn.h>
#include <sodium.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace bw::e2ee {
namespace {

constexpr size_t kScalar = crypto_core_ed25519_SCALARBYTES;  // 32

struct BnDeleter {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
struct BnCtxDeleter {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

Bn leToBn(const uint8_t* bytes, size_t size) { return Bn(BN_lebin2bn(bytes, static_cast<int>(size), nullptr)); }

// The field prime 2^255 - 19.
Bn fieldPrime() {
  Bn p(BN_new());
  BN_set_bit(p.get(), 255);
  BN_sub_word(p.get(), 19);
  return p;
}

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
  if (u.size() != 32) return std::nullopt;
  uint8_t bytes[32];
  std::memcpy(bytes, u.data(), 32);
  bytes[31] &= 0x7F;
  std::unique_ptr<BN_CTX, BnCtxDeleter> ctx(BN_CTX_new());
  const Bn p = fieldPrime();
  const Bn value = leToBn(bytes, 32);
  if (!ctx || !p || !value) return std::nullopt;
  if (BN_cmp(value.get(), p.get()) >= 0) return std::nullopt;
  Bn plus(BN_new()), minus(BN_new()), y(BN_new());
  const Bn one = leToBn(reinterpret_cast<const uint8_t*>("\x01"), 1);
  BN_mod_add(plus.get(), value.get(), one.get(), p.get(), ctx.get());
  if (BN_is_zero(plus.get())) return std::nullopt;
  BN_mod_sub(minus.get(), value.get(), one.get(), p.get(), ctx.get());
  Bn inverse(BN_mod_inverse(nullptr, plus.get(), p.get(), ctx.get()));
  if (!inverse) return std::nullopt;
  BN_mod_mul(y.get(), minus.get(), inverse.get(), p.get(), ctx.get());
  Bytes out(32);
  if (BN_bn2lebinpad(y.get(), out.data(), 32) != 32) return std::nullopt;
  out[31] &= 0x7F;
  return out;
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
