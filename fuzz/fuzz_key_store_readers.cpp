// The key store's readers over whatever a damaged or altered "e2ee_v1.bin" decrypts to: each one
// gives a value or throws, never crashes. Saves are not exercised (the store has no path).

#include <cstdint>
#include <exception>
#include <string>

#include "app/services/e2ee/pc_key_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return 0;
  bw::PcKeyStore store(QStringLiteral("/nonexistent/e2ee_v1.bin"));
  store.data = std::move(parsed);
  store.loaded = true;
  auto attempt = [](auto&& read) {
    try {
      read();
    } catch (const std::exception&) {
    }
  };
  attempt([&] { (void)store.hasIdentity(); });
  attempt([&] { (void)store.pcId(); });
  attempt([&] { (void)store.loadIdentity(); });
  attempt([&] { (void)store.loadSession(QStringLiteral("u1")); });
  attempt([&] { (void)store.loadSession(QStringLiteral("u1:d1")); });
  attempt([&] { (void)store.peerIdentity(QStringLiteral("u1")); });
  attempt([&] { (void)store.loadSignedPreKey(1); });
  attempt([&] { (void)store.currentSignedPreKeyId(); });
  attempt([&] { (void)store.publishedSignedPreKeyId(); });
  attempt([&] { (void)store.currentSignedPreKeyCreatedAt(); });
  attempt([&] { (void)store.retiredSignedPreKeys(); });
  attempt([&] { (void)store.loadOneTimePreKey(1); });
  attempt([&] { (void)store.nextOneTimePreKeyId(); });
  return 0;
}
