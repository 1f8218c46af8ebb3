// XEdDSA: our signatures against an independent Ed25519 verifier, and the refusals.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sodium.h>

#include "app/zq_e2ee/src/protocol.h"
#include "app/zq_e2ee/src/xeddsa.h"
#include "tests/zq_e2ee/test_support.h"

namespace bw::e2ee {
namespace {

using test::hex;

// OpenSSL's Ed25519, which shares no code with libsodium or with our conversion.
bool opensslEd25519Verify(ByteView publicKey, ByteView message, ByteView signature) {
  // Gives null for a key of the wrong length, which ends as a plain "does not verify".
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size());
  if (key == nullptr) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The digest argument must be null because Ed25519 does its own hashing. Errors can come back as
  // negative numbers, hence the comparison with 1 and not a test for non-zero.
  const bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

TEST(XEdDsa, SignaturesVerifyUnderAnIndependentEd25519Verifier) {
  DeterministicRandom random(7);
  for (int i = 0; i < 40; ++i) {
    const DhKeyPair pair = newDhKeyPair(random);
    // Lengths run 0, 7, 14 up to 273 bytes, so the empty message and ones longer than a SHA-512
    // block of 128 bytes are both covered.
    Bytes message(static_cast<size_t>(i * 7), static_cast<uint8_t>(i));
    const Bytes signature = xeddsaSign(pair.priv, message, random);
    ASSERT_EQ(signature.size(), 64u);
    EXPECT_TRUE(xeddsaVerify(pair.pub, message, signature));

    // An X25519 key carries only u, which leaves the sign of the Edwards x open. OpenSSL accepts
    // the signature only if signing and conversion settle on the same sign.
    const auto edwards = montgomeryToEdwards(pair.pub);
    ASSERT_TRUE(edwards.has_value());
    EXPECT_TRUE(opensslEd25519Verify(*edwards, message, signature)) << "key " << i;
    // The conversion is the inverse of libsodium's Edwards-to-Montgomery map.
    uint8_t back[32];
    ASSERT_EQ(crypto_sign_ed25519_pk_to_curve25519(back, edwards->data()), 0);
    EXPECT_EQ(Bytes(back, back + 32), pair.pub);
  }
}

TEST(XEdDsa, SignaturesAreRandomisedAndBothVerify) {
  SecureRandom random;
  const DhKeyPair pair = newDhKeyPair(random);
  const Bytes message = toBytes("same message");
  const Bytes first = xeddsaSign(pair.priv, message, random);
  const Bytes second = xeddsaSign(pair.priv, message, random);
  EXPECT_NE(first, second);
  EXPECT_TRUE(xeddsaVerify(pair.pub, message, first));
  EXPECT_TRUE(xeddsaVerify(pair.pub, message, second));
}

TEST(XEdDsa, UnclampedPrivateKeySignsAsItsClampedForm) {
  DeterministicRandom random(3);
  Bytes raw(32);
  random.fill(raw);
  // Sets bits that X25519 clamping clears, so the raw key is sure to differ from its clamped form.
  // Signing has to clamp as well, or the result would not fit pair.pub.
  raw[0] |= 0x07;
  raw[31] |= 0x80;
  const DhKeyPair pair = dhKeyPairFromPrivate(raw);
  EXPECT_TRUE(xeddsaVerify(pair.pub, toBytes("m"), xeddsaSign(raw, toBytes("m"), random)));
  EXPECT_THROW(xeddsaSign(Bytes(31, 1), toBytes("m"), random), std::invalid_argument);
}

TEST(XEdDsa, RejectsTamperedSignaturesMessagesAndKeys) {
  DeterministicRandom random(11);
  const DhKeyPair pair = newDhKeyPair(random);
  const DhKeyPair other = newDhKeyPair(random);
  const Bytes message = toBytes("signed prekey");
  const Bytes signature = xeddsaSign(pair.priv, message, random);
  ASSERT_TRUE(xeddsaVerify(pair.pub, message, signature));

  // Bytes 0, 17 and 31 lie in R, the first half of the signature; 32, 50 and 62 lie in s, the
  // second half. The top byte of s gets its own cases below.
  for (size_t byte : {size_t{0}, size_t{17}, size_t{31}, size_t{32}, size_t{50}, size_t{62}}) {
    Bytes tampered = signature;
    tampered[byte] ^= 0x01;
    EXPECT_FALSE(xeddsaVerify(pair.pub, message, tampered)) << "byte " << byte;
  }
  EXPECT_FALSE(xeddsaVerify(pair.pub, toBytes("signed prekeY"), signature));
  EXPECT_FALSE(xeddsaVerify(other.pub, message, signature));
  EXPECT_FALSE(xeddsaVerify(encodePublicKey(pair.pub), message, signature)) << "33-byte key";
  // The length must be exactly 64: one byte short is refused here, one byte extra just after.
  EXPECT_FALSE(xeddsaVerify(pair.pub, message, ByteView(signature).first(63)));
  Bytes longer = signature;
  longer.push_back(0);
  EXPECT_FALSE(xeddsaVerify(pair.pub, message, longer));

  // s + q has the same value mod q but is not canonical; s >= 2^253 is refused before any arithmetic.
  Bytes high = signature;
  // In little-endian s this is bit 8 * 31 + 5 = 253. A canonical s is below q, which is just above
  // 2^252, so the bit is clear beforehand.
  high[63] |= 0x20;
  EXPECT_FALSE(xeddsaVerify(pair.pub, message, high));
  const Bytes q = hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  Bytes nonCanonical = signature;
  unsigned carry = 0;
  // Adds q to s from the lowest byte up. For example 0xff + 0xed = 0x1ec stores 0xec and carries 1
  // into the next byte.
  for (size_t i = 0; i < 32; ++i) {
    const unsigned sum = nonCanonical[32 + i] + q[i] + carry;
    nonCanonical[32 + i] = static_cast<uint8_t>(sum);
    carry = sum >> 8;
  }
  // Shows that the sum stayed below 2^253, so the refusal that follows comes from the comparison
  // with q and not from the high-bit check.
  ASSERT_EQ(nonCanonical[63] & 0xE0, 0);
  EXPECT_FALSE(xeddsaVerify(pair.pub, message, nonCanonical));
}

TEST(XEdDsa, KeysOutsideTheFieldAreRefused) {
  DeterministicRandom random(5);
  const DhKeyPair pair = newDhKeyPair(random);
  const Bytes message = toBytes("m");
  const Bytes signature = xeddsaSign(pair.priv, message, random);
  // This one lies inside the field, but u = -1 makes the denominator of y = (u - 1) / (u + 1)
  // zero, so it has no Edwards form. The next two would pass for 0 and 5 if they were reduced
  // instead of refused.
  const Bytes pMinusOne = hex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  const Bytes p = hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  const Bytes pPlusFive = hex("f2ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  const Bytes all = Bytes(32, 0xff);  // bit 255 cleared gives 2^255 - 1 >= p
  for (const Bytes& u : {pMinusOne, p, pPlusFive, all}) {
    EXPECT_FALSE(montgomeryToEdwards(u).has_value());
    EXPECT_FALSE(xeddsaVerify(u, message, signature));
  }
  // A wrong length gives an empty result here, whereas xeddsaSign throws for a private key of 31
  // bytes.
  EXPECT_FALSE(montgomeryToEdwards(Bytes(31, 1)).has_value());
  // Bit 255 of u is ignored, as X25519 ignores it.
  Bytes highBit = pair.pub;
  highBit[31] |= 0x80;
  EXPECT_EQ(montgomeryToEdwards(highBit), montgomeryToEdwards(pair.pub));
  EXPECT_TRUE(xeddsaVerify(highBit, message, signature));
}

}  // namespace
}  // namespace bw::e2ee
