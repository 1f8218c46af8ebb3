#pragma once
// AES-256-GCM for media blobs. On Windows this is CNG (bcrypt.dll, loaded from System32 only);
// elsewhere it is OpenSSL behind the same contract and error texts. Qt-free so it cross-builds.
//
// Every failure to load, set up, encrypt or decrypt is CngUnavailable, the caller's signal to redo
// the whole operation with its software cipher. The one final failure is a wrong tag on open().

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace bw::platform {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using GcmTag = std::array<std::uint8_t, 16>;

// The binding cannot be used. message() is the failing step and status ("open 0xC0000225") or the
// load error's text; what() is "CNG unavailable: " + message().
class CngUnavailable : public std::runtime_error {
 public:
  explicit CngUnavailable(const std::string& message)
      : std::runtime_error("CNG unavailable: " + message), _message(message) {}
  const std::string& message() const { return _message; }

 private:
  std::string _message;
};

// The tag did not match: the blob was changed or the key or nonce is wrong. Final.
class CngAuthenticationFailed : public std::runtime_error {
 public:
  CngAuthenticationFailed() : std::runtime_error("Media authentication failed") {}
};

struct CngSealed {
  Bytes ciphertext;
  GcmTag tag{};
};

// One key's cipher. Implementations throw CngUnavailable from every step but a tag mismatch.
class CngBackend {
 public:
  virtual ~CngBackend() = default;
  virtual CngSealed seal(ByteView nonce, ByteView plaintext) = 0;
  virtual Bytes open(ByteView nonce, ByteView ciphertext, const GcmTag& tag) = 0;
  // The same, writing the output to `out` (as many bytes as the input) instead of a new buffer,
  // so a blob's segments go straight into the blob. On a wrong tag `out` is wiped. The defaults
  // go through seal() and open().
  virtual GcmTag sealInto(ByteView nonce, ByteView plaintext, std::uint8_t* out);
  virtual void openInto(ByteView nonce, ByteView ciphertext, const GcmTag& tag, std::uint8_t* out);
};

// Makes the backend for a 32-byte key. Throws CngUnavailable.
using CngBackendFactory = std::unique_ptr<CngBackend> (*)(ByteView key);

// Replaces the system backend for every later CngAesGcm in every thread (tests inject one that
// fails with CngUnavailable); nullptr restores the system backend.
void setCngBackendFactory(CngBackendFactory factory);

// The system backend: CNG on Windows, OpenSSL elsewhere.
std::unique_ptr<CngBackend> makeSystemCngBackend(ByteView key);

// One blob operation's cipher: made per blob, used for each of its segments, then closed. Not
// shared between threads.
class CngAesGcm {
 public:
  // Throws CngUnavailable.
  explicit CngAesGcm(ByteView key);
  ~CngAesGcm();
  CngAesGcm(const CngAesGcm&) = delete;
  CngAesGcm& operator=(const CngAesGcm&) = delete;

  // 12-byte nonce. Throws CngUnavailable.
  CngSealed seal(ByteView nonce, ByteView plaintext);
  // Throws CngAuthenticationFailed on a wrong tag, CngUnavailable on any other failure.
  Bytes open(ByteView nonce, ByteView ciphertext, const GcmTag& tag);
  // seal() and open() into `out`, which holds as many bytes as the input; the same errors.
  GcmTag sealInto(ByteView nonce, ByteView plaintext, std::uint8_t* out);
  void openInto(ByteView nonce, ByteView ciphertext, const GcmTag& tag, std::uint8_t* out);
  // Releases the key and the buffers; also done by the destructor. Safe to call twice.
  void close();

 private:
  std::unique_ptr<CngBackend> _backend;
};

}  // namespace bw::platform
