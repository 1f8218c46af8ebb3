/*
 * Puts a checked, closable cipher in front of a replaceable backend. The constructor picks the
 * backend once, from the injected factory or else the system's, so a later change of factory
 * leaves existing ciphers alone. Each operation first makes sure that the cipher is open and the
 * nonce has 12 bytes, and only then passes the call on. Backends that implement just seal and open
 * inherit the in-place forms, which cost an extra buffer and copy.
 */
#include "platform/cng/aes_gcm_cng.h"

#include <atomic>
#include <cstring>

namespace bw::platform {

namespace {
// Atomic because ciphers may be constructed in some threads while another replaces the factory.
std::atomic<CngBackendFactory> g_factory{nullptr};
}

GcmTag CngBackend::sealInto(ByteView nonce, ByteView plaintext, std::uint8_t* out) {
  CngSealed sealed = seal(nonce, plaintext);
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!sealed.ciphertext.empty()) std::memcpy(out, sealed.ciphertext.data(), sealed.ciphertext.size());
  return sealed.tag;
}

void CngBackend::openInto(ByteView nonce, ByteView ciphertext, const GcmTag& tag, std::uint8_t* out) {
  Bytes plain = open(nonce, ciphertext, tag);
  if (!plain.empty()) std::memcpy(out, plain.data(), plain.size());
}

void setCngBackendFactory(CngBackendFactory factory) { g_factory.store(factory); }

CngAesGcm::CngAesGcm(ByteView key) {
  CngBackendFactory factory = g_factory.load();
  _backend = factory ? factory(key) : makeSystemCngBackend(key);
  if (!_backend) throw CngUnavailable("no backend");
}

CngAesGcm::~CngAesGcm() { close(); }

void CngAesGcm::close() { _backend.reset(); }

CngSealed CngAesGcm::seal(ByteView nonce, ByteView plaintext) {
  if (!_backend) throw CngUnavailable("closed");
  if (nonce.size() != 12) throw CngUnavailable("nonce size");
  return _backend->seal(nonce, plaintext);
}

Bytes CngAesGcm::open(ByteView nonce, ByteView ciphertext, const GcmTag& tag) {
  if (!_backend) throw CngUnavailable("closed");
  if (nonce.size() != 12) throw CngUnavailable("nonce size");
  return _backend->open(nonce, ciphertext, tag);
}

GcmTag CngAesGcm::sealInto(ByteView nonce, ByteView plaintext, std::uint8_t* out) {
  if (!_backend) throw CngUnavailable("closed");
  if (nonce.size() != 12) throw CngUnavailable("nonce size");
  return _backend->sealInto(nonce, plaintext, out);
}

void CngAesGcm::openInto(ByteView nonce, ByteView ciphertext, const GcmTag& tag, std::uint8_t* out) {
  if (!_backend) throw CngUnavailable("closed");
  if (nonce.size() != 12) throw CngUnavailable("nonce size");
  _backend->openInto(nonce, ciphertext, tag, out);
}

}  // namespace bw::platform
