/*
 * Seals and opens media blobs with AES-256-GCM. `encryptWith` and `decryptWith` hold the blob
 * layout once and take the cipher as a template parameter; both ciphers offer the same `sealInto`
 * and `openInto`. The public functions check the key, run with `CngCipher`, and start again with
 * `SoftwareGcm` when CNG is unavailable. Whether a blob is segmented is not recorded in its bytes,
 * so the caller must keep that flag with the blob and pass it back.
 */
#include "app/services/media/media_crypto.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#ifdef __linux__
#include <sys/mman.h>
#endif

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

// A result buffer of its final size. Large ones start on a huge-page boundary and are offered huge
// pages: the first touch of tens of fresh mebibytes in 4 KiB pages costs more than the cipher
// itself, and an unaligned start would leave up to 2 MiB of them before the first huge page.
QByteArray resultBuffer(qsizetype size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr quintptr kHuge = 2 * 1024 * 1024;
  // Huge pages are tried only from 8 MiB up; smaller results take the plain allocation below.
  if (size >= qsizetype(4 * kHuge)) {
    // The bytes, their terminating zero and room to move their start up to the boundary.
    auto [header, data] = QTypedArrayData<char>::allocate(size + 1 + qsizetype(kHuge));
    // A failed allocation falls through to the ordinary one.
    if (header) {
      // Rounds up to the next 2 MiB boundary: 0x200010 becomes 0x400000. The shift is below
      // `kHuge`, which the extra room covers.
      char* begin = reinterpret_cast<char*>((quintptr(data) + kHuge - 1) & ~(kHuge - 1));
      // The length is rounded down to whole huge pages, so the advice stays inside the buffer: 9
      // MiB gives 8 MiB. It is only a hint, so its result does not matter.
      madvise(begin, (quintptr(size) + 1) & ~(kHuge - 1), MADV_HUGEPAGE);
      begin[size] = '\0';
      // The array frees its memory through `header`, so its data may begin later than the
      // allocation does.
      return QByteArray(QByteArray::DataPointer(header, begin, size));
    }
  }
#endif
  return QByteArray(size, Qt::Uninitialized);
}

// Copies nothing: `bytes` must outlive the view and stay unchanged meanwhile.
ByteView view(const QByteArray& bytes, qsizetype from, qsizetype length) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(bytes.constData()) + from, std::size_t(length));
}

QByteArray randomBytes(qsizetype size) {
  // libsodium must be initialized before its random source is used; the static does it once, even
  // with several workers calling.
  static const int ready = sodium_init();
  (void)ready;
  QByteArray bytes(size, Qt::Uninitialized);
  randombytes_buf(bytes.data(), std::size_t(bytes.size()));
  return bytes;
}

QByteArray randomNonce() { return randomBytes(kNonceSize); }

// Keeps the first 8 bytes of the base and writes the index over the last 4: index 258 gives 00 00
// 01 02. Each segment thus has its own nonce under the shared key, and a segment moved to another
// position fails authentication.
QByteArray segmentNonce(const QByteArray& base, quint32 index) {
  QByteArray nonce = base.left(kNonceSize);
  // Writing detaches the copy, so `base` keeps its bytes.
  nonce[8] = char((index >> 24) & 0xFF);
  nonce[9] = char((index >> 16) & 0xFF);
  nonce[10] = char((index >> 8) & 0xFF);
  nonce[11] = char(index & 0xFF);
  return nonce;
}

std::uint8_t* bytesAt(QByteArray& bytes, qsizetype at) { return reinterpret_cast<std::uint8_t*>(bytes.data()) + at; }

// The software AES-256-GCM, used only after CngUnavailable.
class SoftwareGcm {
 public:
  explicit SoftwareGcm(const QByteArray& key) : _key(key), _ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free) {
    if (!_ctx) throw StateError("AES-GCM unavailable");
  }
  // Writes exactly as many bytes to `out` as `plain` has. Each call initializes the context again,
  // so one object can seal many segments. An empty input skips the update but still gets a valid
  // tag.
  GcmTag sealInto(ByteView nonce, ByteView plain, std::uint8_t* out) {
    GcmTag tag{};
    int len = 0, tail = 0;
    auto* key = reinterpret_cast<const unsigned char*>(_key.constData());
    if (EVP_EncryptInit_ex(_ctx.get(), EVP_aes_256_gcm(), nullptr, key, nonce.data()) != 1 ||
        (!plain.empty() && EVP_EncryptUpdate(_ctx.get(), out, &len, plain.data(), int(plain.size())) != 1) ||
        EVP_EncryptFinal_ex(_ctx.get(), out + len, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(_ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kTagSize), tag.data()) != 1)
      throw StateError("AES-GCM encryption failed");
    return tag;
  }
  void openInto(ByteView nonce, ByteView cipher, const GcmTag& tag, std::uint8_t* out) {
    // OpenSSL's control call takes a non-const pointer, hence the copy.
    GcmTag expected = tag;
    int len = 0, tail = 0;
    auto* key = reinterpret_cast<const unsigned char*>(_key.constData());
    if (EVP_DecryptInit_ex(_ctx.get(), EVP_aes_256_gcm(), nullptr, key, nonce.data()) != 1 ||
        (!cipher.empty() && EVP_DecryptUpdate(_ctx.get(), out, &len, cipher.data(), int(cipher.size())) != 1) ||
        EVP_CIPHER_CTX_ctrl(_ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kTagSize), expected.data()) != 1)
      throw StateError("AES-GCM decryption failed");
    if (EVP_DecryptFinal_ex(_ctx.get(), out + len, &tail) != 1) {
      // The update has already written plaintext that the tag did not confirm, so it is wiped
      // before the error leaves.
      OPENSSL_cleanse(out, cipher.size());
      throw StateError("Media authentication failed");
    }
  }

 private:
  QByteArray _key;
  std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> _ctx;
};

// CngAesGcm with its tag mismatch turned into the state error the callers see.
class CngCipher {
 public:
  explicit CngCipher(const QByteArray& key) : _gcm(view(key, 0, key.size())) {}
  GcmTag sealInto(ByteView nonce, ByteView plain, std::uint8_t* out) { return _gcm.sealInto(nonce, plain, out); }
  // Only the tag mismatch is translated; CngUnavailable passes through, as the public functions
  // need it to switch ciphers.
  void openInto(ByteView nonce, ByteView cipher, const GcmTag& tag, std::uint8_t* out) {
    try {
      _gcm.openInto(nonce, cipher, tag, out);
    } catch (const CngAuthenticationFailed&) {
      throw StateError("Media authentication failed");
    }
  }

 private:
  CngAesGcm _gcm;
};

// Each segment is sealed straight into its place in the blob, which is allocated once.
template <typename Cipher>
MediaBlob encryptWith(const QByteArray& plaintext, const QByteArray& key) {
  Cipher cipher(key);
  const qsizetype n = plaintext.size();
  MediaBlob out;
  out.segmented = n > kMediaSegmentSize;
  // Rounds up: 4194304 bytes stay single, while 4194305 make two segments, the second of one byte,
  // and a blob of 12 + 4194305 + 32 = 4194349 bytes. An empty plaintext still has one tag, 28
  // bytes in all.
  const qsizetype segments = out.segmented ? (n + kMediaSegmentSize - 1) / kMediaSegmentSize : 1;
  const QByteArray nonce = randomNonce();
  out.blob = resultBuffer(kNonceSize + n + kTagSize * segments);
  std::memcpy(out.blob.data(), nonce.constData(), kNonceSize);
  qsizetype at = kNonceSize;
  for (qsizetype i = 0; i < segments; ++i) {
    const qsizetype start = i * kMediaSegmentSize;
    const qsizetype length = out.segmented ? std::min(kMediaSegmentSize, n - start) : n;
    // The single form uses all 12 random bytes; the segmented form replaces the last four with the
    // index.
    const QByteArray segment = out.segmented ? segmentNonce(nonce, quint32(i)) : nonce;
    const GcmTag tag = cipher.sealInto(view(segment, 0, kNonceSize), view(plaintext, start, length), bytesAt(out.blob, at));
    at += length;
    std::memcpy(out.blob.data() + at, tag.data(), kTagSize);
    at += kTagSize;
  }
  return out;
}

// The caller must make sure that 16 bytes follow `at`.
GcmTag tagAt(const QByteArray& blob, qsizetype at) {
  GcmTag tag;
  std::memcpy(tag.data(), blob.constData() + at, kTagSize);
  return tag;
}

// The plaintext is allocated once at its final size and each segment opened into its place.
template <typename Cipher>
QByteArray decryptWith(const QByteArray& blob, const QByteArray& key, bool segmented) {
  Cipher cipher(key);
  const qsizetype length = blob.size();
  if (!segmented) {
    // Keeps the sizes below from going negative; exactly 28 bytes is a valid blob of an empty
    // plaintext.
    if (length < kNonceSize + kTagSize) throw StateError("Media blob too short");
    QByteArray plain = resultBuffer(length - kNonceSize - kTagSize);
    cipher.openInto(view(blob, 0, kNonceSize), view(blob, kNonceSize, plain.size()), tagAt(blob, length - kTagSize),
                    bytesAt(plain, 0));
    return plain;
  }
  if (length < kNonceSize) throw std::out_of_range("Media blob too short");
  // Sized without judging the segments: the loop below reports a short one in order.
  qsizetype plainSize = 0;
  // For a blob of 4194349 bytes the first step adds 4194304 and the second, with 17 bytes left,
  // adds 1. A rest shorter than a tag counts as 0 here.
  for (qsizetype p = kNonceSize; p < length; p += kMediaSegmentSize + kTagSize)
    plainSize += std::max<qsizetype>(0, std::min(p + kMediaSegmentSize + kTagSize, length) - p - kTagSize);
  const QByteArray base = blob.left(kNonceSize);
  QByteArray plain = resultBuffer(plainSize);
  qsizetype p = kNonceSize;
  qsizetype at = 0;
  for (quint32 i = 0; p < length; ++i) {
    const qsizetype e = std::min(p + kMediaSegmentSize + kTagSize, length);
    // Without this the ciphertext length would be negative. The segments before it are opened
    // first, so a bad tag among them is reported rather than the truncation.
    if (e - p < kTagSize) throw StateError("Media blob truncated");
    const QByteArray nonce = segmentNonce(base, i);
    cipher.openInto(view(nonce, 0, kNonceSize), view(blob, p, e - p - kTagSize), tagAt(blob, e - kTagSize),
                    bytesAt(plain, at));
    at += e - p - kTagSize;
    p = e;
  }
  return plain;
}

// Must run before a cipher is built: OpenSSL reads 32 bytes from the bare pointer whatever the
// array's size.
void checkKey(const QByteArray& key) {
  if (key.size() != kMediaKeySize) throw StateError("Invalid media key");
}

}  // namespace

QByteArray newMediaKey() { return randomBytes(kMediaKeySize); }

MediaBlob encryptMediaBlob(const QByteArray& plaintext, const QByteArray& key) {
  checkKey(key);
  try {
    return encryptWith<CngCipher>(plaintext, key);
  } catch (const CngUnavailable&) {
    // Starts from the beginning with a new buffer and a new random nonce, so nothing of the
    // abandoned attempt is reused.
    return encryptWith<SoftwareGcm>(plaintext, key);
  }
}

QByteArray decryptMediaBlob(const QByteArray& blob, const QByteArray& key, bool segmented) {
  checkKey(key);
  try {
    return decryptWith<CngCipher>(blob, key, segmented);
  } catch (const CngUnavailable&) {
    // Only CngUnavailable leads here; a failed authentication goes straight to the caller without
    // a second try.
    return decryptWith<SoftwareGcm>(blob, key, segmented);
  }
}

// The arguments are taken by value and moved into the worker's function, so the caller's arrays
// need not outlive the suspended call.
QCoro::Task<MediaBlob> encryptMediaInBackground(QByteArray plaintext, QByteArray key) {
  auto task = runOnWorker([plaintext = std::move(plaintext), key = std::move(key)] { return encryptMediaBlob(plaintext, key); });
  co_return co_await std::move(task);
}

QCoro::Task<QByteArray> decryptMediaInBackground(QByteArray blob, QByteArray key, bool segmented) {
  auto task = runOnWorker(
      [blob = std::move(blob), key = std::move(key), segmented] { return decryptMediaBlob(blob, key, segmented); });
  co_return co_await std::move(task);
}

}  // namespace bw
