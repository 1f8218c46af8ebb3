/*
 * Encrypts and decrypts media with AES-256-GCM, as one sealed piece or, above the segment size, as
 * a row of segments. Both layouts start with a 12-byte nonce, and each ciphertext is followed by
 * its 16-byte tag. The layouts are written once as templates over a cipher class: the CNG one is
 * tried first, and CngUnavailable repeats the whole job with OpenSSL. The background variants run
 * the same functions on a worker.
 */
#include "app/services/media_crypto.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sodium.h>

#include "app/utils/errors.h"
#include "app/utils/worker.h"
#include "platform/cng/aes_gcm_cng.h"

namespace bw {

namespace {

using platform::ByteView;
using platform::CngAesGcm;
using platform::CngAuthenticationFailed;
using platform::CngUnavailable;
using platform::GcmTag;

constexpr qsizetype kNonceSize = 12;
constexpr qsizetype kTagSize = 16;

// Copies nothing and checks no range: the array must outlive the view and stay unchanged, and the
// caller must have checked the bounds.
ByteView view(const QByteArray& bytes, qsizetype from, qsizetype length) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(bytes.constData()) + from, std::size_t(length));
}

void append(QByteArray& out, const platform::Bytes& bytes) {
  out.append(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

QByteArray randomNonce() {
  // The function-local static runs sodium_init() once here, even when several workers arrive
  // together, and before the first random bytes are drawn.
  static const int ready = sodium_init();
  (void)ready;
  QByteArray nonce(kNonceSize, Qt::Uninitialized);
  randombytes_buf(nonce.data(), std::size_t(nonce.size()));
  return nonce;
}

// Keeps the first 8 bytes of the base and writes the index big-endian over the last 4, so each
// segment under one base gets its own nonce. Index 258 gives the bytes 0, 0, 1, 2. The base must
// hold at least 12 bytes.
QByteArray segmentNonce(const QByteArray& base, quint32 index) {
  QByteArray nonce = base.left(kNonceSize);
  nonce[8] = char((index >> 24) & 0xFF);
  nonce[9] = char((index >> 16) & 0xFF);
  nonce[10] = char((index >> 8) & 0xFF);
  nonce[11] = char(index & 0xFF);
  return nonce;
}

// The software AES-256-GCM, used only after CngUnavailable.
class SoftwareGcm {
 public:
  // One context serves all segments, because seal() and open() each initialise it again with key
  // and nonce.
  explicit SoftwareGcm(const QByteArray& key) : _key(key), _ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free) {
    if (!_ctx) throw StateError("AES-GCM unavailable");
  }
  platform::CngSealed seal(ByteView nonce, ByteView plain) {
    platform::CngSealed out;
    out.ciphertext.resize(plain.size());
    int len = 0, tail = 0;
    auto* key = reinterpret_cast<const unsigned char*>(_key.constData());
    // An empty input skips the update: an empty vector may have a null data pointer, and OpenSSL
    // takes a null output as a sign of additional data. The tag can be read only after the final
    // step.
    if (EVP_EncryptInit_ex(_ctx.get(), EVP_aes_256_gcm(), nullptr, key, nonce.data()) != 1 ||
        (!plain.empty() && EVP_EncryptUpdate(_ctx.get(), out.ciphertext.data(), &len, plain.data(), int(plain.size())) != 1) ||
        EVP_EncryptFinal_ex(_ctx.get(), out.ciphertext.data() + len, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(_ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kTagSize), out.tag.data()) != 1)
      throw StateError("AES-GCM encryption failed");
    return out;
  }
  platform::Bytes open(ByteView nonce, ByteView cipher, const GcmTag& tag) {
    platform::Bytes plain(cipher.size());
    // A copy, because the control call takes a non-const pointer. The tag must be set before the
    // final step, which compares it.
    GcmTag expected = tag;
    int len = 0, tail = 0;
    auto* key = reinterpret_cast<const unsigned char*>(_key.constData());
    if (EVP_DecryptInit_ex(_ctx.get(), EVP_aes_256_gcm(), nullptr, key, nonce.data()) != 1 ||
        (!cipher.empty() && EVP_DecryptUpdate(_ctx.get(), plain.data(), &len, cipher.data(), int(cipher.size())) != 1) ||
        EVP_CIPHER_CTX_ctrl(_ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kTagSize), expected.data()) != 1)
      throw StateError("AES-GCM decryption failed");
    if (EVP_DecryptFinal_ex(_ctx.get(), plain.data() + len, &tail) != 1) {
      // The update has already written plaintext that failed its check, so it is wiped before the
      // error is thrown.
      OPENSSL_cleanse(plain.data(), plain.size());
      throw StateError("Media authentication failed");
    }
    return plain;
  }

 private:
  QByteArray _key;
  std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> _ctx;
};

// CngAesGcm with its tag mismatch turned into the state error the callers see.
class CngCipher {
 public:
  explicit CngCipher(const QByteArray& key) : _gcm(view(key, 0, key.size())) {}
  platform::CngSealed seal(ByteView nonce, ByteView plain) { return _gcm.seal(nonce, plain); }
  platform::Bytes open(ByteView nonce, ByteView cipher, const GcmTag& tag) {
    try {
      return _gcm.open(nonce, cipher, tag);
    } catch (const CngAuthenticationFailed&) {
      throw StateError("Media authentication failed");
    }
  }

 private:
  CngAesGcm _gcm;
};

template <typename Cipher>
MediaBlob encryptWith(const QByteArray& plaintext, const QByteArray& key) {
  Cipher cipher(key);
  const qsizetype n = plaintext.size();
  MediaBlob out;
  QByteArray nonce = randomNonce();
  // Empty input also takes this path and gives 28 bytes, nonce and tag alone. The nonce is used as
  // drawn, without an index in it.
  if (n <= kMediaSegmentSize) {
    platform::CngSealed sealed = cipher.seal(view(nonce, 0, kNonceSize), view(plaintext, 0, n));
    out.blob.reserve(n + kNonceSize + kTagSize);
    out.blob.append(nonce);
    append(out.blob, sealed.ciphertext);
    out.blob.append(reinterpret_cast<const char*>(sealed.tag.data()), kTagSize);
    return out;
  }
  // Rounds up. If the segment size were 10, 25 bytes would make (25 + 9) / 10 = 3 segments and a
  // blob of 12 + 25 + 48 = 85 bytes.
  const qsizetype segments = (n + kMediaSegmentSize - 1) / kMediaSegmentSize;
  // Nothing in the blob tells the two layouts apart, so this flag must be kept with it and given
  // back for decryption.
  out.segmented = true;
  out.blob.reserve(kNonceSize + n + kTagSize * segments);
  out.blob.append(nonce);
  for (qsizetype i = 0; i * kMediaSegmentSize < n; ++i) {
    const qsizetype start = i * kMediaSegmentSize;
    const qsizetype length = std::min(kMediaSegmentSize, n - start);
    QByteArray segment = segmentNonce(nonce, quint32(i));
    platform::CngSealed sealed = cipher.seal(view(segment, 0, kNonceSize), view(plaintext, start, length));
    append(out.blob, sealed.ciphertext);
    out.blob.append(reinterpret_cast<const char*>(sealed.tag.data()), kTagSize);
  }
  return out;
}

// The caller must have made sure that 16 bytes follow `at`.
GcmTag tagAt(const QByteArray& blob, qsizetype at) {
  GcmTag tag;
  std::memcpy(tag.data(), blob.constData() + at, kTagSize);
  return tag;
}

template <typename Cipher>
QByteArray decryptWith(const QByteArray& blob, const QByteArray& key, bool segmented) {
  Cipher cipher(key);
  const qsizetype length = blob.size();
  QByteArray plain;
  if (!segmented) {
    // Exactly 28 bytes is valid and holds an empty plaintext; anything less would make the
    // ciphertext length below negative.
    if (length < kNonceSize + kTagSize) throw StateError("Media blob too short");
    platform::Bytes opened = cipher.open(view(blob, 0, kNonceSize), view(blob, kNonceSize, length - kNonceSize - kTagSize),
                                         tagAt(blob, length - kTagSize));
    append(plain, opened);
    return plain;
  }
  if (length < kNonceSize) throw std::out_of_range("Media blob too short");
  const QByteArray base = blob.left(kNonceSize);
  plain.reserve(length);
  qsizetype p = kNonceSize;
  for (quint32 i = 0; p < length; ++i) {
    // Each step takes a full segment with its tag, or what is left. With a segment size of 10 and
    // a blob of 85 bytes, p is 12, 38 and 64, and the last piece holds 85 - 64 - 16 = 5 bytes of
    // ciphertext.
    const qsizetype e = std::min(p + kMediaSegmentSize + kTagSize, length);
    // A rest shorter than a tag would give a negative ciphertext length.
    if (e - p < kTagSize) throw StateError("Media blob truncated");
    QByteArray nonce = segmentNonce(base, i);
    platform::Bytes opened = cipher.open(view(nonce, 0, kNonceSize), view(blob, p, e - p - kTagSize), tagAt(blob, e - kTagSize));
    append(plain, opened);
    p = e;
  }
  return plain;
}

// OpenSSL gets only a pointer to the key and reads as many bytes as AES-256 needs, so the length
// has to be checked before a cipher is made.
void checkKey(const QByteArray& key) {
  if (key.size() != kMediaKeySize) throw StateError("Invalid media key");
}

}  // namespace

QByteArray newMediaKey() {
  static const int ready = sodium_init();
  (void)ready;
  QByteArray key(kMediaKeySize, Qt::Uninitialized);
  randombytes_buf(key.data(), std::size_t(key.size()));
  return key;
}

MediaBlob encryptMediaBlob(const QByteArray& plaintext, const QByteArray& key) {
  checkKey(key);
  try {
    return encryptWith<CngCipher>(plaintext, key);
  } catch (const CngUnavailable&) {
    // Starts from the beginning with a new random nonce; nothing sealed before the failure is
    // reused.
    return encryptWith<SoftwareGcm>(plaintext, key);
  }
}

QByteArray decryptMediaBlob(const QByteArray& blob, const QByteArray& key, bool segmented) {
  checkKey(key);
  try {
    return decryptWith<CngCipher>(blob, key, segmented);
  } catch (const CngUnavailable&) {
    // Decrypts the whole blob again; segments already opened by the first attempt are discarded
    // with it.
    return decryptWith<SoftwareGcm>(blob, key, segmented);
  }
}

QCoro::Task<MediaBlob> encryptMediaInBackground(QByteArray plaintext, QByteArray key) {
  // The lambda owns both arrays, so the worker does not depend on the caller's data staying alive.
  auto task = runOnWorker([plaintext = std::move(plaintext), key = std::move(key)] { return encryptMediaBlob(plaintext, key); });
  co_return co_await std::move(task);
}

QCoro::Task<QByteArray> decryptMediaInBackground(QByteArray blob, QByteArray key, bool segmented) {
  auto task = runOnWorker(
      [blob = std::move(blob), key = std::move(key), segmented] { return decryptMediaBlob(blob, key, segmented); });
  co_return co_await std::move(task);
}

}  // namespace bw
