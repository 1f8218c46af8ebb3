// The protocol's costs beside the raw primitives they are made of, interleaved in the same run
// (bench_e2ee.table.json pairs them). Floors call libsodium and OpenSSL directly; figures go through
// the library as its callers do.

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <sodium.h>

#include <vector>

#include "app/zq_e2ee/src/envelope.h"
#include "app/zq_e2ee/src/fingerprint.h"
#include "app/zq_e2ee/src/protocol.h"
#include "app/zq_e2ee/src/xeddsa.h"
#include "bench/bench_main.h"

namespace {

using namespace bw::e2ee;

const Bytes kMessage1K(1024, 'm');

// --- floors ------------------------------------------------------------------------------------------------------
// Each floor is the primitive work its figure cannot do without, called on libsodium and OpenSSL
// directly, in one loop, so figure and floor run side by side.

struct Primitives {
  uint8_t priv[32], pub[32], out[32];
  uint8_t edPk[32], edSk[64], sig[64];
  const uint8_t signed_[33] = {5};
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  std::vector<uint8_t> sealed = std::vector<uint8_t>(kMessage1K.size());

  Primitives() {
    randombytes_buf(priv, 32);
    crypto_scalarmult_base(pub, priv);
    randombytes_buf(priv, 32);
    crypto_sign_keypair(edPk, edSk);
    crypto_sign_detached(sig, nullptr, signed_, sizeof signed_, edSk);
  }
  ~Primitives() {
    EVP_KDF_free(kdf);
    EVP_CIPHER_free(cipher);
  }

  void agreement() {
    benchmark::DoNotOptimize(crypto_scalarmult(out, priv, pub));
    benchmark::DoNotOptimize(out);
  }
  void keyGeneration() {
    crypto_scalarmult_base(out, priv);
    benchmark::DoNotOptimize(out);
  }
  void verify() { benchmark::DoNotOptimize(crypto_sign_verify_detached(sig, signed_, sizeof signed_, edPk)); }
  void sign() {
    crypto_sign_detached(sig, nullptr, signed_, sizeof signed_, edSk);
    benchmark::DoNotOptimize(sig);
  }
  void hmac() {
    uint8_t key[32] = {1};
    const uint8_t data[1] = {1};
    crypto_auth_hmacsha256_state s;
    crypto_auth_hmacsha256_init(&s, key, sizeof key);
    crypto_auth_hmacsha256_update(&s, data, 1);
    crypto_auth_hmacsha256_final(&s, out);
    benchmark::DoNotOptimize(out);
  }
  void hkdf() {
    uint8_t ikm[32] = {2}, salt[32] = {}, okm[44];
    char info[] = "Brindlewik-v2-MessageKeys";
    char digest[] = "SHA256";
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ikm, sizeof ikm),
                           OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt, sizeof salt),
                           OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info, sizeof info - 1),
                           OSSL_PARAM_construct_end()};
    EVP_KDF_derive(ctx, okm, sizeof okm, params);
    EVP_KDF_CTX_free(ctx);
    benchmark::DoNotOptimize(okm);
  }
  void gcm(size_t size) {
    uint8_t key[32] = {3}, nonce[12] = {4}, aad[120] = {5}, tag[16];
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex2(ctx, cipher, key, nonce, nullptr);
    EVP_EncryptUpdate(ctx, nullptr, &len, aad, sizeof aad);
    EVP_EncryptUpdate(ctx, sealed.data(), &len, kMessage1K.data(), static_cast<int>(size));
    EVP_EncryptFinal_ex(ctx, sealed.data() + len, &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
    EVP_CIPHER_CTX_free(ctx);
    benchmark::DoNotOptimize(tag);
  }
  // One message's keys and cipher: the message key and the next chain key (HMAC each), HKDF, AES-GCM.
  void message(size_t size) {
    hmac();
    hmac();
    hkdf();
    gcm(size);
  }
};

void BM_Floor_Message1K(benchmark::State& state) {
  Primitives p;
  for (auto _ : state) p.message(kMessage1K.size());
}

// The initiator's own primitives: the bundle's signature check, two key generations (the base
// key and the first ratchet key), the four X3DH agreements and the first ratchet agreement; and
// the first message's keys and cipher.
void BM_Floor_FirstMessageInitiator(benchmark::State& state) {
  Primitives p;
  for (auto _ : state) {
    p.verify();
    for (int i = 0; i < 2; ++i) p.keyGeneration();
    for (int i = 0; i < 5; ++i) p.agreement();
    p.message(13);
  }
}

// The responder's: the four X3DH agreements, then the first ratchet step (two agreements and one
// key generation), and the first message's keys and cipher. It checks no signature.
void BM_Floor_FirstMessageResponder(benchmark::State& state) {
  Primitives p;
  for (auto _ : state) {
    for (int i = 0; i < 6; ++i) p.agreement();
    p.keyGeneration();
    p.message(13);
  }
}

// Ed25519 signing plus the scalar multiplication XEdDSA adds (the Edwards public key from the
// Montgomery private key).
void BM_Floor_XEdDsaSign(benchmark::State& state) {
  Primitives p;
  uint8_t scalar[32], point[32];
  randombytes_buf(scalar, 32);
  scalar[31] &= 0x0F;
  for (auto _ : state) {
    p.sign();
    crypto_scalarmult_ed25519_base_noclamp(point, scalar);
    benchmark::DoNotOptimize(point);
  }
}

void BM_Floor_XEdDsaVerify(benchmark::State& state) {
  Primitives p;
  for (auto _ : state) p.verify();
}

// The safety number's hash chains: 2 x 5200 SHA-512 over a digest and a 33-byte key.
void BM_Floor_SafetyNumber(benchmark::State& state) {
  uint8_t buffer[97] = {6}, out[64];
  for (auto _ : state) {
    for (int i = 0; i < 10400; ++i) {
      crypto_hash_sha512(out, buffer, sizeof buffer);
      buffer[0] = out[0];
    }
    benchmark::DoNotOptimize(out);
  }
}

// --- figures -----------------------------------------------------------------------------------------------------

struct Peers {
  DeterministicRandom random{42};
  LocalIdentity alice{newDhKeyPair(random), 1};
  LocalIdentity bob{newDhKeyPair(random), 2};
  DhKeyPair signedPreKey = newDhKeyPair(random);
  DhKeyPair oneTime = newDhKeyPair(random);
  PreKeyBundle bundle;

  Peers() {
    bundle = PreKeyBundle{bob.publicKey33(), 1, encodePublicKey(signedPreKey.pub), {}, 9, encodePublicKey(oneTime.pub)};
    bundle.signedPreKeySignature = xeddsaSign(bob.keyPair.priv, bundle.signedPreKey, random);
  }

  // An established pair: Alice's state and Bob's record after one round trip.
  std::pair<RatchetState, SessionRecord> establish() {
    RatchetState a = initiateSession(alice, bundle, random);
    const EncryptResult first = encryptWithState(a, toBytes("hello"));
    const PreKeyHeader header = PreKeyHeader::fromJson(first.body);
    RatchetState b = respondToSession(bob, &oneTime, signedPreKey, header.ephemeralKey, header.identityKey);
    decryptWithState(b, header.message, random);
    decryptWithState(a, encryptWithState(b, toBytes("hi")).body, random);
    return {std::move(a), SessionRecord(std::move(b))};
  }
};

// The protocol step alone: encryptWithState on an established session.
void BM_Encrypt1K(benchmark::State& state) {
  Peers peers;
  auto [alice, bob] = peers.establish();
  for (auto _ : state) benchmark::DoNotOptimize(encryptWithState(alice, kMessage1K));
}

// The same with the envelope text written, as the device sessions send it.
void BM_Encrypt1KEnvelope(benchmark::State& state) {
  Peers peers;
  auto [alice, bob] = peers.establish();
  for (auto _ : state) {
    EncryptResult result = encryptWithState(alice, kMessage1K);
    benchmark::DoNotOptimize(writeEnvelope(result.type, result.body));
  }
}

// Messages are made in batches outside the timing, then decrypted in order.
template <bool kWithEnvelope>
void decrypt1K(benchmark::State& state) {
  Peers peers;
  auto [alice, bob] = peers.establish();
  constexpr size_t kBatch = 512;
  std::vector<std::string> envelopes;
  std::vector<Json> bodies;
  size_t next = kBatch;
  for (auto _ : state) {
    if (next == kBatch) {
      state.PauseTiming();
      envelopes.clear();
      bodies.clear();
      for (size_t i = 0; i < kBatch; ++i) {
        EncryptResult r = encryptWithState(alice, kMessage1K);
        envelopes.push_back(writeEnvelope(r.type, r.body));
        bodies.push_back(std::move(r.body));
      }
      next = 0;
      state.ResumeTiming();
    }
    if constexpr (kWithEnvelope) {
      const Envelope envelope = readEnvelope(envelopes[next++]);
      benchmark::DoNotOptimize(decryptWithRecord(bob, envelope.body, peers.random));
    } else {
      benchmark::DoNotOptimize(decryptWithRecord(bob, bodies[next++], peers.random));
    }
  }
}

// The protocol step alone: decryptWithRecord (copy of the state, decrypt, promote).
void BM_Decrypt1K(benchmark::State& state) { decrypt1K<false>(state); }
// The same from the envelope text, as the device sessions receive it.
void BM_Decrypt1KEnvelope(benchmark::State& state) { decrypt1K<true>(state); }

// The initiator's first message: verify the bundle, X3DH, the first ratchet key, encrypt.
void BM_FirstMessageInitiator(benchmark::State& state) {
  Peers peers;
  for (auto _ : state) {
    RatchetState s = initiateSession(peers.alice, peers.bundle, peers.random);
    const EncryptResult r = encryptWithState(s, toBytes("first message"));
    benchmark::DoNotOptimize(writeEnvelope(r.type, r.body));
  }
}

// The responder's side of it: read the header, X3DH, the first ratchet step, decrypt.
void BM_FirstMessageResponder(benchmark::State& state) {
  Peers peers;
  RatchetState s = initiateSession(peers.alice, peers.bundle, peers.random);
  const EncryptResult r = encryptWithState(s, toBytes("first message"));
  const std::string envelope = writeEnvelope(r.type, r.body);
  for (auto _ : state) {
    const Envelope e = readEnvelope(envelope);
    const PreKeyHeader header = PreKeyHeader::fromJson(e.body);
    RatchetState b = respondToSession(peers.bob, &peers.oneTime, peers.signedPreKey, header.ephemeralKey,
                                      header.identityKey);
    benchmark::DoNotOptimize(decryptWithState(b, header.message, peers.random));
  }
}

void BM_SafetyNumber(benchmark::State& state) {
  const Bytes a(33, 5), b(33, 6);
  for (auto _ : state) benchmark::DoNotOptimize(safetyNumber(toBytes("user-a"), a, toBytes("user-b"), b));
}

void BM_XEdDsaSign(benchmark::State& state) {
  Peers peers;
  for (auto _ : state) benchmark::DoNotOptimize(xeddsaSign(peers.bob.keyPair.priv, peers.bundle.signedPreKey, peers.random));
}

void BM_XEdDsaVerify(benchmark::State& state) {
  Peers peers;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        xeddsaVerify(peers.bob.keyPair.pub, peers.bundle.signedPreKey, peers.bundle.signedPreKeySignature));
  }
}

}  // namespace

BENCHMARK(BM_Floor_Message1K);
BENCHMARK(BM_Floor_FirstMessageInitiator);
BENCHMARK(BM_Floor_FirstMessageResponder);
BENCHMARK(BM_Floor_XEdDsaSign);
BENCHMARK(BM_Floor_XEdDsaVerify);
BENCHMARK(BM_Floor_SafetyNumber);
BENCHMARK(BM_Encrypt1K);
BENCHMARK(BM_Decrypt1K);
BENCHMARK(BM_Encrypt1KEnvelope);
BENCHMARK(BM_Decrypt1KEnvelope);
BENCHMARK(BM_FirstMessageInitiator);
BENCHMARK(BM_FirstMessageResponder);
BENCHMARK(BM_SafetyNumber);
BENCHMARK(BM_XEdDsaSign);
BENCHMARK(BM_XEdDsaVerify);

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  return bw::bench::runBenchmarks(argc, argv);
}
