#include "platform/cng/aes_gcm_cng.h"

#include <atomic>

namespace bw::platform {

namespace {
std::atomic<CngBackendFactory> g_factory{nullptr};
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

}  // namespace bw::platform
