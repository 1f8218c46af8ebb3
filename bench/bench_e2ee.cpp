// The protocol's costs beside the raw primitives they are made of. Each figure is timed in turns
// with its floor in one benchmark (bench/in_turns.h), so that both catch the same slow seconds of a
// shared machine. Floors call libsodium and OpenSSL directly; figures go through the library as its
// callers do.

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
#include "bench/in_turns.h"

namespace {

using namespace bw::e2ee;

const Bytes kMessage1K(1024, 'm');

// --- floors ------------------------------------------------------------------------------------------------------
// Each floor is the primitive work its figure cannot do without, called on libsodium and OpenSSL
// directly.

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

// The initiator's own primitives: the bundle's signature check, two key generations (the base
// key and the first ratchet key), the four X3DH agreements and the first ratchet agreement; and
// the first message's keys and cipher.
void floorFirstMessageInitiator(Primitives& p) {
  p.verify();
  for (int i = 0; i < 2; ++i) p.keyGeneration();
  for (int i = 0; i < 5; ++i) p.agreement();
  p.message(13);
}

// The responder's: the four X3DH agreements, then the first ratchet step (two agreements and one
// key generation), and the first message's keys and cipher. It checks no signature.
void floorFirstMessageResponder(Primitives& p) {
  for (int i = 0; i < 6; ++i) p.agreement();
  p.keyGeneration();
  p.message(13);
}

// Ed25519 signing plus the scalar multiplication XEdDSA adds (the Edwards public key from the
// Montgomery private key).
struct XEdDsaSignFloor {
  Primitives p;
  uint8_t scalar[32], point[32];
  XEdDsaSignFloor() {
    randombytes_buf(scalar, 32);
    scalar[31] &= 0x0F;
  }
  void operator()() {
    p.sign();
    crypto_scalarmult_ed25519_base_noclamp(point, scalar);
    benchmark::DoNotOptimize(point);
  }
};

// The safety number's hash chains: 2 x 5200 SHA-512 over a digest and a 33-byte key.
void floorSafetyNumber() {
  uint8_t buffer[97] = {6}, out[64];
  for (int i = 0; i < 10400; ++i) {
    crypto_hash_sha512(out, buffer, sizeof buffer);
    buffer[0] = out[0];
  }
  benchmark::DoNotOptimize(out);
}

// --- in turns ----------------------------------------------------------------------------------------------------

// `runs` runs of `op` timed as one step and given per run: one run of a few microseconds is too
// short for the process clock.
template <typename Op>
bw::bench::Timed perRun(int runs, Op op) {
  bw::bench::Timed t = bw::bench::timed([&] {
    for (int i = 0; i < runs; ++i) op();
  });
  t.ms /= runs;
  t.cpuMs /= runs;
  t.faults /= runs;
  return t;
}

// Each iteration: `runs` of the figure's step and `runs` of its floor's, in turns. The table reads
// the medians per run, "ours_cpu_ms" beside "floor_cpu_ms".
template <typename Ours, typename Floor>
void inTurns(benchmark::State& state, int runs, Ours ours, Floor floor) {
  bw::bench::timeInTurns(
      state, [&] { return perRun(runs, ours); }, [&] { return perRun(runs, floor); });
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

// Runs of a step of about 10 us a turn: about half a millisecond.
constexpr int kMessageRuns = 48;

// The protocol step alone: encryptWithState on an established session.
void BM_Encrypt1K(benchmark::State& state) {
  Peers peers;
  auto [alice, bob] = peers.establish();
  Primitives p;
  inTurns(
      state, kMessageRuns, [&] { benchmark::DoNotOptimize(encryptWithState(alice, kMessage1K)); },
      [&] { p.message(kMessage1K.size()); });
}

// The same with the envelope text written, as the device sessions send it.
void BM_Encrypt1KEnvelope(benchmark::State& state) {
  Peers peers;
  auto [alice, bob] = peers.establish();
  Primitives p;
  inTurns(
      state, kMessageRuns,
      [&] {
        EncryptResult result = encryptWithState(alice, kMessage1K);
        benchmark::DoNotOptimize(writeEnvelope(result.type, result.body));
      },
      [&] { p.message(kMessage1K.size()); });
}

// Each turn's messages are made before its timing, then decrypted in order.
template <bool kWithEnvelope>
void decrypt1K(benchmark::State& state) {
  Peers peers;
  auto [alice, bob] = peers.establish();
  Primitives p;
  auto ours = [&] {
    std::vector<std::string> envelopes;
    std::vector<Json> bodies;
    for (int i = 0; i < kMessageRuns; ++i) {
      EncryptResult r = encryptWithState(alice, kMessage1K);
      if constexpr (kWithEnvelope) envelopes.push_back(writeEnvelope(r.type, r.body));
      else bodies.push_back(std::move(r.body));
    }
    std::size_t next = 0;
    return perRun(kMessageRuns, [&] {
      if constexpr (kWithEnvelope) {
        const Envelope envelope = readEnvelope(envelopes[next++]);
        benchmark::DoNotOptimize(decryptWithRecord(bob, envelope.body, peers.random));
      } else {
        benchmark::DoNotOptimize(decryptWithRecord(bob, bodies[next++], peers.random));
      }
    });
  };
  auto floor = [&] { return perRun(kMessageRuns, [&] { p.message(kMessage1K.size()); }); };
  bw::bench::timeInTurns(state, ours, floor);
}

// The protocol step alone: decryptWithRecord (copy of the state, decrypt, promote).
void BM_Decrypt1K(benchmark::State& state) { decrypt1K<false>(state); }
// The same from the envelope text, as the device sessions receive it.
void BM_Decrypt1KEnvelope(benchmark::State& state) { decrypt1K<true>(state); }

// The initiator's first message: verify the bundle, X3DH, the first ratchet key, encrypt.
void BM_FirstMessageInitiator(benchmark::State& state) {
  Peers peers;
  Primitives p;
  inTurns(
      state, 2,
      [&] {
        RatchetState s = initiateSession(peers.alice, peers.bundle, peers.random);
        const EncryptResult r = encryptWithState(s, toBytes("first message"));
        benchmark::DoNotOptimize(writeEnvelope(r.type, r.body));
      },
      [&] { floorFirstMessageInitiator(p); });
}

// The responder's side of it: read the header, X3DH, the first ratchet step, decrypt.
void BM_FirstMessageResponder(benchmark::State& state) {
  Peers peers;
  RatchetState s = initiateSession(peers.alice, peers.bundle, peers.random);
  const EncryptResult r = encryptWithState(s, toBytes("first message"));
  const std::string envelope = writeEnvelope(r.type, r.body);
  Primitives p;
  inTurns(
      state, 2,
      [&] {
        const Envelope e = readEnvelope(envelope);
        const PreKeyHeader header = PreKeyHeader::fromJson(e.body);
        RatchetState b = respondToSession(peers.bob, &peers.oneTime, peers.signedPreKey, header.ephemeralKey,
                                          header.identityKey);
        benchmark::DoNotOptimize(decryptWithState(b, header.message, peers.random));
      },
      [&] { floorFirstMessageResponder(p); });
}

void BM_SafetyNumber(benchmark::State& state) {
  const Bytes a(33, 5), b(33, 6);
  inTurns(
      state, 1, [&] { benchmark::DoNotOptimize(safetyNumber(toBytes("user-a"), a, toBytes("user-b"), b)); },
      floorSafetyNumber);
}

// Runs of a step of 40 to 80 us a turn.
constexpr int kSignatureRuns = 12;

void BM_XEdDsaSign(benchmark::State& state) {
  Peers peers;
  XEdDsaSignFloor floor;
  inTurns(
      state, kSignatureRuns,
      [&] { benchmark::DoNotOptimize(xeddsaSign(peers.bob.keyPair.priv, peers.bundle.signedPreKey, peers.random)); },
      [&] { floor(); });
}

void BM_XEdDsaVerify(benchmark::State& state) {
  Peers peers;
  Primitives p;
  inTurns(
      state, kSignatureRuns,
      [&] {
        benchmark::DoNotOptimize(
            xeddsaVerify(peers.bob.keyPair.pub, peers.bundle.signedPreKey, peers.bundle.signedPreKeySignature));
      },
      [&] { p.verify(); });
}

}  // namespace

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
