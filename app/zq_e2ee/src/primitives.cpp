/*
 * Gives the session code byte-vector functions over two libraries: libsodium does X25519, HMAC,
 * the plain hashes and Ed25519, and OpenSSL does HKDF and AES-256-GCM. The libsodium functions
 * first go through a one-time initialisation, while the OpenSSL ones share algorithm objects that
 * are fetched on first use and kept. Input a peer can cause to be wrong is mostly answered with
 * nullopt or false, and misuse or a library failure with an exception.
 */
#include "app/zq_e2ee/src/primitives.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <sodium.h>

#include <memory>
#include <stdexcept>

namespace bw::e2ee {
namespace {

void ensureSodium() {
  // The static initialiser runs once even with several threads. A failed start is remembered, so
  // later calls throw as well.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

// Fetched once: looking an algorithm up by name on every call costs more than the call.
EVP_KDF* hkdfAlgorithm() {
  static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) throw std::runtime_error("OpenSSL HKDF unavailable");
  return kdf;
}

const EVP_CIPHER* gcmCipher() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  if (cipher == nullptr) throw std::runtime_error("OpenSSL AES-256-GCM unavailable");
  return cipher;
}

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// Checks the lengths first because the cipher reads 32 and 12 bytes through bare pointers. GCM's
// default nonce length is 12, so it need not be set on the context.
CipherCtx gcmContext(ByteView key, ByteView nonce, bool encrypt) {
  if (key.size() != 32 || nonce.size() != 12) throw std::invalid_argument("AES-256-GCM: bad key or nonce length");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex2(ctx.get(), gcmCipher(), key.data(), nonce.data(), encrypt ? 1 : 0, nullptr) != 1) {
    throw std::runtime_error("AES-256-GCM: init failed");
  }
  return ctx;
}

}  // namespace

Bytes x25519PublicKey(ByteView priv) {
  ensureSodium();
  if (priv.size() != crypto_scalarmult_SCALARBYTES) throw std::invalid_argument("X25519: bad private key length");
  Bytes pub(crypto_scalarmult_BYTES);
  crypto_scalarmult_base(pub.data(), priv.data());
  return pub;
}

std::optional<Bytes> x25519(ByteView priv, ByteView pub) {
  ensureSodium();
  if (priv.size() != crypto_scalarmult_SCALARBYTES || pub.size() != crypto_scalarmult_BYTES) return std::nullopt;
  Bytes shared(crypto_scalarmult_BYTES);
  // libsodium reports an all-zero result as a failure; such a secret would not depend on our
  // private key.
  if (crypto_scalarmult(shared.data(), priv.data(), pub.data()) != 0) {
    wipe(shared);
    return std::nullopt;
  }
  return shared;
}

Bytes hmacSha256(ByteView key, ByteView data) {
  ensureSodium();
  crypto_auth_hmacsha256_state state;
  Bytes out(crypto_auth_hmacsha256_BYTES);
  crypto_auth_hmacsha256_init(&state, key.data(), key.size());
  crypto_auth_hmacsha256_update(&state, data.data(), data.size());
  crypto_auth_hmacsha256_final(&state, out.data());
  // The hash state was set up from the key, so it is cleared before the stack space is reused.
  sodium_memzero(&state, sizeof state);
  return out;
}

Bytes sha256(ByteView data) {
  ensureSodium();
  Bytes out(crypto_hash_sha256_BYTES);
  crypto_hash_sha256(out.data(), data.data(), data.size());
  return out;
}

Bytes sha512(ByteView data) {
  ensureSodium();
  Bytes out(crypto_hash_sha512_BYTES);
  crypto_hash_sha512(out.data(), data.data(), data.size());
  return out;
}

Bytes hkdfSha256(ByteView ikm, ByteView salt, ByteView info, size_t length) {
  static const uint8_t zeroSalt[32] = {};
  if (salt.empty()) salt = ByteView(zeroSalt, sizeof zeroSalt);
  // HKDF numbers its 32-byte output blocks with one byte, so 255 * 32 = 8160 bytes is the most it
  // can give.
  if (length == 0 || length > 255 * 32) throw std::invalid_argument("HKDF: bad output length");
  // OpenSSL refuses an empty key; every input key material here is a DH output or a key.
  if (ikm.empty()) throw std::invalid_argument("HKDF: empty input key material");
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(hkdfAlgorithm());
  if (ctx == nullptr) throw std::runtime_error("HKDF: context failed");
  char digest[] = "SHA256";
  // The parameters only point at the caller's buffers, which must stay alive until the derive call
  // returns. The casts are there because OpenSSL's constructors take non-const pointers.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(ikm.data()), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<uint8_t*>(info.data()), info.size()),
      OSSL_PARAM_construct_end()};
  Bytes out(length);
  const int ok = EVP_KDF_derive(ctx, out.data(), out.size(), params);
  // Freed before the result is checked, so a failed derivation releases the context too.
  EVP_KDF_CTX_free(ctx);
  if (ok != 1) throw std::runtime_error("HKDF: derive failed");
  return out;
}

Bytes aes256GcmSeal(ByteView key, ByteView nonce, ByteView plaintext, ByteView aad) {
  CipherCtx ctx = gcmContext(key, nonce, true);
  Bytes out(plaintext.size() + 16);
  int len = 0;
  // A null output buffer marks the bytes as associated data: authenticated but not encrypted. They
  // have to go in before any plaintext.
  if (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) {
    throw std::runtime_error("AES-256-GCM: aad failed");
  }
  int written = 0;
  if (!plaintext.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1) {
      throw std::runtime_error("AES-256-GCM: encrypt failed");
    }
    written = len;
  }
  // In GCM the final call writes no more ciphertext but completes the tag, which can be read only
  // after it. 12 bytes of plaintext give 28 bytes, with the tag from offset 12.
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out.data() + plaintext.size()) != 1) {
    throw std::runtime_error("AES-256-GCM: finish failed");
  }
  return out;
}

std::optional<Bytes> aes256GcmOpen(ByteView key, ByteView nonce, ByteView sealed, ByteView aad) {
  // Checked before the subtraction below, which would wrap round for anything shorter than a tag.
  if (sealed.size() < 16) return std::nullopt;
  CipherCtx ctx = gcmContext(key, nonce, false);
  const size_t ctLength = sealed.size() - 16;
  Bytes out(ctLength);
  int len = 0;
  if (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) {
    throw std::runtime_error("AES-256-GCM: aad failed");
  }
  int written = 0;
  if (ctLength > 0) {
    if (EVP_DecryptUpdate(ctx.get(), out.data(), &len, sealed.data(), static_cast<int>(ctLength)) != 1) {
      throw std::runtime_error("AES-256-GCM: decrypt failed");
    }
    written = len;
  }
  // The expected tag must be set before the final call, which is the step that compares it.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, const_cast<uint8_t*>(sealed.data() + ctLength)) != 1) {
    throw std::runtime_error("AES-256-GCM: tag failed");
  }
  // The decrypted bytes are already in the buffer before the tag has been checked, so on a
  // mismatch they are wiped and never handed out.
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &len) != 1) {
    wipe(out);
    return std::nullopt;
  }
  return out;
}

bool ed25519Verify(ByteView publicKey, ByteView message, ByteView signature) {
  ensureSodium();
  if (publicKey.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES) return false;
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), publicKey.data()) == 0;
}

}  // namespace bw::e2ee
