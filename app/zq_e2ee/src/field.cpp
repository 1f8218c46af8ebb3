/*
 * Turns the little-endian Montgomery u of a Curve25519 point into its Edwards y with OpenSSL big
 * numbers, giving nullopt for input that has no such y or when a step of the arithmetic fails.
 */
#include "app/zq_e2ee/src/field.h"

#include <openssl/bn.h>

#include <cstring>
#include <memory>

namespace bw::e2ee {
namespace {

struct BnDeleter {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
struct BnCtxDeleter {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

// 2^255 - 19, made once.
const BIGNUM* fieldPrime() {
  static const BIGNUM* p = [] {
    BIGNUM* value = BN_new();
    BN_set_bit(value, 255);
    BN_sub_word(value, 19);
    return value;
  }();
  return p;
}

}  // namespace

std::optional<Bytes> montgomeryUToEdwardsY(ByteView value) {
  if (value.size() != 32) return std::nullopt;
  uint8_t bytes[32];
  std::memcpy(bytes, value.data(), 32);
  bytes[31] &= 0x7F;
  const BIGNUM* p = fieldPrime();
  std::unique_ptr<BN_CTX, BnCtxDeleter> ctx(BN_CTX_new());
  Bn v(BN_lebin2bn(bytes, 32, nullptr)), one(BN_new()), top(BN_new()), bottom(BN_new()), out(BN_new());
  if (!ctx || !p || !v || !one || !top || !bottom || !out) return std::nullopt;
  if (BN_cmp(v.get(), p) >= 0) return std::nullopt;
  BN_one(one.get());
  // With u = 9 this gives 8 / 10, that is 4/5 mod p, the y of the Ed25519 base point.
  BN_mod_sub(top.get(), v.get(), one.get(), p, ctx.get());
  BN_mod_add(bottom.get(), v.get(), one.get(), p, ctx.get());
  if (BN_is_zero(bottom.get())) return std::nullopt;
  Bn inverse(BN_mod_inverse(nullptr, bottom.get(), p, ctx.get()));
  if (!inverse || BN_mod_mul(out.get(), top.get(), inverse.get(), p, ctx.get()) != 1) return std::nullopt;
  Bytes result(32);
  // The result is below p and so below 2^255, which leaves the top bit, the sign bit, at 0.
  // Smaller values are padded with zeros to 32 bytes.
  if (BN_bn2lebinpad(out.get(), result.data(), 32) != 32) return std::nullopt;
  return result;
}

}  // namespace bw::e2ee
