// The CngAesGcm contract on OpenSSL's AES-256-GCM, for systems without CNG.
#include <cstdio>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "platform/cng/aes_gcm_cng.h"

namespace bw::platform {

namespace {

// Builds the failing step's text with the status in upper-case hex without padding: "gcm" and 1
// give "gcm 0x1".
std::string step(const char* name, unsigned long status) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "%lX", status);
  return std::string(name) + " 0x" + hex;
}

// Keeps one cipher context and its own copy of the key. Each operation sets the context up anew,
// so segments can follow one another on the same object but must not overlap.
class OpenSslBackend final : public CngBackend {
 public:
  explicit OpenSslBackend(ByteView key) {
    // OpenSSL takes the key as a bare pointer and reads 32 bytes from it, so the length has to be
    // checked here.
    if (key.size() != 32) throw CngUnavailable(step("key", 1));
    _key.assign(key.begin(), key.end());
    _ctx = EVP_CIPHER_CTX_new();
    if (!_ctx) throw CngUnavailable(step("open", 1));
  }
  ~OpenSslBackend() override {
    EVP_CIPHER_CTX_free(_ctx);
    // A plain memset before the memory is freed could be optimised away; OPENSSL_cleanse is not.
    OPENSSL_cleanse(_key.data(), _key.size());
  }

  CngSealed seal(ByteView nonce, ByteView plaintext) override {
    CngSealed out;
    out.ciphertext.resize(plaintext.size());
    // GCM output is as long as its input, so the buffer fits exactly. The base class's sealInto
    // calls seal, so this class must override both or the two would call each other without end;
    // the same holds for open and openInto.
    out.tag = sealInto(nonce, plaintext, out.ciphertext.data());
    return out;
  }

  Bytes open(ByteView nonce, ByteView ciphertext, const GcmTag& tag) override {
    Bytes plain(ciphertext.size());
    openInto(nonce, ciphertext, tag, plain.data());
    return plain;
  }

  GcmTag sealInto(ByteView nonce, ByteView plaintext, std::uint8_t* out) override {
    GcmTag tag{};
    int len = 0;
    // The order matters: the cipher is chosen first, then the nonce length, and only then are the
    // key and nonce loaded.
    if (EVP_EncryptInit_ex(_ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(_ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1 ||
        EVP_EncryptInit_ex(_ctx, nullptr, nullptr, _key.data(), nonce.data()) != 1)
      throw CngUnavailable(step("gcm", 1));
    // Empty input skips this step: len stays 0 and a tag is still made.
    if (!plaintext.empty() && EVP_EncryptUpdate(_ctx, out, &len, plaintext.data(), int(plaintext.size())) != 1)
      throw CngUnavailable(step("encrypt", 1));
    int tail = 0;
    // The tag exists only after the final step, which adds no bytes of its own in GCM.
    if (EVP_EncryptFinal_ex(_ctx, out + len, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(_ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data()) != 1)
      throw CngUnavailable(step("encrypt", 2));
    return tag;
  }

  void openInto(ByteView nonce, ByteView ciphertext, const GcmTag& tag, std::uint8_t* out) override {
    int len = 0;
    if (EVP_DecryptInit_ex(_ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(_ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1 ||
        EVP_DecryptInit_ex(_ctx, nullptr, nullptr, _key.data(), nonce.data()) != 1)
      throw CngUnavailable(step("gcm", 1));
    // This writes plaintext that is not yet verified, so `out` must not be used until the whole
    // call has returned.
    if (!ciphertext.empty() && EVP_DecryptUpdate(_ctx, out, &len, ciphertext.data(), int(ciphertext.size())) != 1)
      throw CngUnavailable(step("decrypt", 1));
    // The control call takes a non-const pointer, hence the copy. The tag must be set before the
    // final step, which compares it.
    GcmTag expected = tag;
    if (EVP_CIPHER_CTX_ctrl(_ctx, EVP_CTRL_GCM_SET_TAG, 16, expected.data()) != 1)
      throw CngUnavailable(step("decrypt", 2));
    int tail = 0;
    if (EVP_DecryptFinal_ex(_ctx, out + len, &tail) != 1) {
      // Removes the unverified plaintext before the mismatch is reported.
      OPENSSL_cleanse(out, ciphertext.size());
      throw CngAuthenticationFailed();
    }
  }

 private:
  EVP_CIPHER_CTX* _ctx = nullptr;
  Bytes _key;
};

}  // namespace

std::unique_ptr<CngBackend> makeSystemCngBackend(ByteView key) { return std::make_unique<OpenSslBackend>(key); }

}  // namespace bw::platform
