// AES-256-GCM of the media cipher against the published GCM test vectors (the AES-256 cases of
// McGrew and Viega's GCM paper, without associated data). On Windows this is CNG's bcrypt, elsewhere
// OpenSSL: the same vectors and the same error contract on both.

#include "platform/cng/aes_gcm_cng.h"

#include <gtest/gtest.h>

#include <string>

namespace bw::platform {
namespace {

Bytes hex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}

GcmTag tagOf(std::string_view text) {
  GcmTag tag{};
  const Bytes bytes = hex(text);
  std::copy(bytes.begin(), bytes.end(), tag.begin());
  return tag;
}

struct Vector {
  const char* name;
  const char* key;
  const char* nonce;
  const char* plain;
  const char* cipher;
  const char* tag;
};

constexpr const char* kZeroKey = "0000000000000000000000000000000000000000000000000000000000000000";
constexpr const char* kKey15 = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";

const Vector kVectors[] = {
    {"case 13, empty", kZeroKey, "000000000000000000000000", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"case 14, one block", kZeroKey, "000000000000000000000000", "00000000000000000000000000000000",
     "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"case 15, four blocks", kKey15, "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
     "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
};

TEST(AesGcm, PublishedVectorsSealAndOpen) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.name);
    const Bytes key = hex(v.key), nonce = hex(v.nonce), plain = hex(v.plain), cipher = hex(v.cipher);
    CngAesGcm gcm(key);
    const CngSealed sealed = gcm.seal(nonce, plain);
    EXPECT_EQ(sealed.ciphertext, cipher);
    EXPECT_EQ(sealed.tag, tagOf(v.tag));
    EXPECT_EQ(gcm.open(nonce, cipher, tagOf(v.tag)), plain);

    // The in-place forms give the same bytes, with the same cipher object reused.
    Bytes out(plain.size());
    EXPECT_EQ(gcm.sealInto(nonce, plain, out.data()), tagOf(v.tag));
    EXPECT_EQ(out, cipher);
    Bytes back(cipher.size());
    gcm.openInto(nonce, cipher, tagOf(v.tag), back.data());
    EXPECT_EQ(back, plain);
  }
}

TEST(AesGcm, AWrongTagIsAnAuthenticationFailure) {
  const Vector& v = kVectors[2];
  const Bytes key = hex(v.key), nonce = hex(v.nonce), cipher = hex(v.cipher);
  CngAesGcm gcm(key);
  GcmTag bad = tagOf(v.tag);
  bad[15] ^= 0x01;
  EXPECT_THROW(gcm.open(nonce, cipher, bad), CngAuthenticationFailed);
  Bytes changed = cipher;
  changed[0] ^= 0x80;
  EXPECT_THROW(gcm.open(nonce, changed, tagOf(v.tag)), CngAuthenticationFailed);
  // The cipher stays usable after a refused blob.
  EXPECT_EQ(gcm.open(nonce, cipher, tagOf(v.tag)), hex(v.plain));
}

TEST(AesGcm, BadNonceAndClosedCipherAreUnavailable) {
  CngAesGcm gcm(hex(kZeroKey));
  EXPECT_THROW(gcm.seal(hex("0000000000000000"), Bytes{}), CngUnavailable);
  gcm.close();
  gcm.close();
  try {
    gcm.seal(hex("000000000000000000000000"), Bytes{});
    FAIL() << "sealed with a closed cipher";
  } catch (const CngUnavailable& e) {
    EXPECT_EQ(e.message(), "closed");
    EXPECT_STREQ(e.what(), "CNG unavailable: closed");
  }
}

}  // namespace
}  // namespace bw::platform
