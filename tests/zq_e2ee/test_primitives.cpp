// Our primitive wrappers against published vectors.

#include <gtest/gtest.h>
#include <sodium.h>

#include "app/zq_e2ee/src/primitives.h"
#include "app/zq_e2ee/src/protocol.h"
#include "tests/zq_e2ee/test_support.h"

namespace bw::e2ee {
namespace {

using test::hex;
using test::run;
using test::toHex;

// The lengths make the output cross HMAC-SHA256's 32-byte blocks: 42 bytes is one block and 10
// bytes of a second, 82 is two blocks and 18 bytes of a third. A mistake in chaining the blocks or
// cutting the last one would show.
TEST(Hkdf, Rfc5869Vectors) {
  struct Case {
    Bytes ikm, salt, info;
    size_t length;
    const char* okm;
  };
  const Case cases[] = {
      {Bytes(22, 0x0b), run(0x00, 0x0c), run(0xf0, 0xf9), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {run(0x00, 0x4f), run(0x60, 0xaf), run(0xb0, 0xff), 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f09"
       "b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      // An empty salt is the same as 32 zero bytes.
      {Bytes(22, 0x0b), {}, {}, 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
      {Bytes(22, 0x0b), Bytes(32, 0), {}, 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) EXPECT_EQ(toHex(hkdf(c.ikm, c.salt, c.info, c.length)), c.okm);
}

// Keys run from 4 to 131 bytes. Those shorter than SHA-256's 64-byte block are padded with zeros,
// while the 131-byte ones are hashed first, so both ways of preparing a key are covered.
TEST(Hmac, Rfc4231Vectors) {
  struct Case {
    Bytes key, data;
    const char* mac;
  };
  const Case cases[] = {
      {Bytes(20, 0x0b), toBytes("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {toBytes("Jefe"), toBytes("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Bytes(20, 0xaa), Bytes(50, 0xdd), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {run(0x01, 0x19), Bytes(50, 0xcd), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {Bytes(131, 0xaa), toBytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {Bytes(131, 0xaa),
       toBytes("This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
               "be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) EXPECT_EQ(toHex(hmacSha256(c.key, c.data)), c.mac);
}

TEST(X25519, Rfc7748Vectors) {
  // This private key is not clamped: its first byte 0xa5 has low bits set that X25519 clears
  // before multiplying, so the result matches only if the clamping happens.
  EXPECT_EQ(toHex(dh(hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
                     hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"))),
            "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
  // The peer key ends in 0x93, so its top bit is set. X25519 ignores that bit, and such a key must
  // be accepted.
  EXPECT_EQ(toHex(dh(hex("4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d"),
                     hex("e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493"))),
            "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957");

  const Bytes alicePriv = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const Bytes bobPriv = hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  const DhKeyPair alice = dhKeyPairFromPrivate(alicePriv);
  const DhKeyPair bob = dhKeyPairFromPrivate(bobPriv);
  EXPECT_EQ(toHex(alice.pub), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(toHex(bob.pub), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  // Both directions must meet at one secret: Alice's private key with Bob's public key here, and
  // the reverse below.
  EXPECT_EQ(toHex(dh(alicePriv, bob.pub)), shared);
  EXPECT_EQ(toHex(dh(bob.priv, alice.pub)), shared);
}

TEST(X25519, RefusesLowOrderPeerKeysAndBadLengths) {
  const Bytes priv = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  // The values zero and one are points of low order: they give an all-zero secret whatever the
  // private key is. The last two have the wrong length, one byte short and one byte long.
  for (const Bytes& bad : {Bytes(32, 0), hex("0100000000000000000000000000000000000000000000000000000000000000"),
                           Bytes(31, 9), Bytes(33, 9)}) {
    // The exact text is compared, so the catch is written out. ADD_FAILURE does not stop the loop,
    // and the remaining keys are still tried.
    try {
      dh(priv, bad);
      ADD_FAILURE() << "accepted " << toHex(bad);
    } catch (const E2eeException& e) {
      EXPECT_STREQ(e.what(), "InvalidKeyException: bad public key");
    }
  }
}

TEST(AesGcm, NistVectors) {
  struct Case {
    const char *key, *iv, *plaintext, *aad, *ciphertext, *tag;
  };
  const char* k = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
  const char* pt =
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
      "ba637b391aafd255";
  const char* ct =
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0a"
      "bcc9f662898015ad";
  // With an empty plaintext the sealed result is the tag alone; the next case is exactly one
  // block, and the last is four.
  const Case cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "", "",
       "530f8afbc74536b9a963b4f1c4cb738b"},
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
       "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
      {k, "cafebabefacedbaddecaf888", pt, "", ct, "b094dac5d93471bdec1a502270e3cc6c"},
  };
  for (const auto& c : cases) {
    const Bytes sealed = aes256GcmSeal(hex(c.key), hex(c.iv), hex(c.plaintext), hex(c.aad));
    // Sealing appends the 16-byte tag to the ciphertext, and opening expects them joined the same
    // way.
    EXPECT_EQ(toHex(sealed), std::string(c.ciphertext) + c.tag);
    const auto opened = aes256GcmOpen(hex(c.key), hex(c.iv), sealed, hex(c.aad));
    // The value is dereferenced next, so a failed open must end the test here.
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(toHex(*opened), c.plaintext);
  }
  // Test case 16: with associated data and a plaintext that is not a whole number of blocks.
  const Bytes key = hex(k), iv = hex("cafebabefacedbaddecaf888"), aad = hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  // 120 hex digits are 60 bytes: three full 16-byte blocks and 12 bytes over.
  const Bytes plain = hex(std::string(pt).substr(0, 120));
  const Bytes sealed = aes256GcmSeal(key, iv, plain, aad);
  // GCM encrypts in counter mode, so the ciphertext is the start of the earlier one under the same
  // key and iv. Only the tag changes with the associated data and the length.
  EXPECT_EQ(toHex(sealed), std::string(ct).substr(0, 120) + "76fc6ece0f4e1768cddf8853bb2d551b");

  Bytes tampered = sealed;
  tampered[3] ^= 1;
  // A failed open is reported as an empty optional, not an exception. The three cases are a
  // flipped ciphertext bit, other associated data, and an input too short to hold a 16-byte tag.
  EXPECT_FALSE(aes256GcmOpen(key, iv, tampered, aad).has_value());
  EXPECT_FALSE(aes256GcmOpen(key, iv, sealed, hex("feedface")).has_value());
  EXPECT_FALSE(aes256GcmOpen(key, iv, Bytes(15, 0), aad).has_value());
}

// Compares x25519PublicKey with libsodium's own base point multiplication on 200 seeded private
// keys. The message prints the private key, so one failing value can be tried alone.
TEST(X25519, PublicKeysMatchTheBasePointMultiplication) {
  DeterministicRandom random(17);
  for (int i = 0; i < 200; ++i) {
    Bytes priv(32);
    random.fill(priv);
    uint8_t expected[32];
    crypto_scalarmult_base(expected, priv.data());
    EXPECT_EQ(x25519PublicKey(priv), Bytes(expected, expected + 32)) << toHex(priv);
  }
}

TEST(Base64, StandardWithPaddingOnly) {
  // Short inputs (keys) and long ones (ciphertexts) take different codecs; both must agree and be as strict.
  for (size_t length : {0, 1, 2, 3, 31, 32, 33, 63, 64, 65, 66, 67, 100, 1024, 1025}) {
    Bytes data(length);
    for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
    const std::string text = base64Encode(data);
    // Each started group of three bytes becomes four characters: 31, 32 and 33 bytes all give 44.
    EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
    EXPECT_EQ(base64Decode(text), data) << length;
    // Empty text has no last group, and size() - 4 would wrap around.
    if (!text.empty()) {
      // In order: a character missing, one "=" too many, "=" at the front, "=" inside the last
      // group, and then a last character replaced by one outside the alphabet, by a newline, and
      // by the URL-safe "-".
      for (const std::string& bad : {text.substr(1), text + "=", "=" + text.substr(1), text.substr(0, text.size() - 4) + "A=AA",
                                     text.substr(0, text.size() - 1) + "*", text.substr(0, text.size() - 1) + "\n",
                                     text.substr(0, text.size() - 1) + "-"}) {
        EXPECT_THROW(base64Decode(bad), FormatError) << length << " " << bad;
      }
    }
  }
  EXPECT_EQ(base64Encode(toBytes("ab")), "YWI=");
  EXPECT_EQ(base64Decode("YWI="), toBytes("ab"));
  // Missing padding is refused, as are text after the padding, the URL-safe alphabet and a
  // trailing newline. "Y===" holds only six bits, too few for a byte.
  for (const char* bad : {"YWI", "YW*=", "YWI=YWI", "-_-_", "YWI=\n", "Y===", "===="}) {
    EXPECT_THROW(base64Decode(bad), FormatError) << bad;
  }
}

}  // namespace
}  // namespace bw::e2ee
