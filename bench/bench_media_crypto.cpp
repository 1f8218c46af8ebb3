// Blob encryption and decryption beside one raw EVP_aes_256_gcm pass over the same plaintext, the
// limit of this CPU. Sizes: 1 MiB, the 4 MiB segment size (the largest single blob), one byte
// past it (the smallest segmented blob) and 64 MiB. Each blob operation takes turns with its raw
// pass in one benchmark (bench/in_turns.h), on the process's CPU clock: a slow second of the
// machine then reaches both, where two benchmarks apart each caught their own.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>
#include <stdexcept>

#include <openssl/evp.h>
#ifdef __linux__
#include <sys/mman.h>
#endif

#include "app/services/media/media_crypto.h"
#include "bench/in_turns.h"

namespace {

constexpr std::int64_t kMiB = 1 << 20;

const QByteArray& plaintext(std::int64_t size) {
  static std::map<std::int64_t, QByteArray> cache;
  auto [it, fresh] = cache.try_emplace(size);
  if (fresh) {
    it->second = QByteArray(qsizetype(size), Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (qsizetype i = 0; i < it->second.size(); ++i) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      it->second[i] = char(x);
    }
  }
  return it->second;
}

const QByteArray& key() {
  static const QByteArray k = bw::newMediaKey();
  return k;
}

void sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t size : {kMiB, 4 * kMiB, 4 * kMiB + 1, 64 * kMiB}) b->Arg(size);
  b->Unit(benchmark::kMillisecond);
}

// The blob operations as steps for the turns; their results are dropped inside the step, as a
// caller drops them.
auto encryptStep(const QByteArray& plain) {
  return [&plain] {
    bw::MediaBlob blob = bw::encryptMediaBlob(plain, key());
    benchmark::DoNotOptimize(blob.blob.constData());
  };
}

auto decryptStep(const bw::MediaBlob& blob) {
  return [&blob] {
    QByteArray plain = bw::decryptMediaBlob(blob.blob, key(), blob.segmented);
    benchmark::DoNotOptimize(plain.constData());
  };
}

// One context, one init, one update over the whole buffer, into an output made once: the cipher
// work alone.
struct RawGcm {
  explicit RawGcm(std::int64_t size) : ctx(EVP_CIPHER_CTX_new()), out(std::size_t(size) + 16) {
    std::memset(out.data(), 0, out.size());
  }
  ~RawGcm() { EVP_CIPHER_CTX_free(ctx); }
  void seal(const QByteArray& in, unsigned char* tag) { seal(in, out.data(), tag); }
  void seal(const QByteArray& in, unsigned char* into, unsigned char* tag) {
    int len = 0;
    auto* k = reinterpret_cast<const unsigned char*>(key().constData());
    if (EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, k, nonce) != 1 ||
        EVP_EncryptUpdate(ctx, into, &len, reinterpret_cast<const unsigned char*>(in.constData()),
                          int(in.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx, into + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag) != 1)
      throw std::runtime_error("raw seal failed");
  }
  void open(const unsigned char* in, int size, unsigned char* tag) { open(in, size, out.data(), tag); }
  void open(const unsigned char* in, int size, unsigned char* into, unsigned char* tag) {
    int len = 0;
    auto* k = reinterpret_cast<const unsigned char*>(key().constData());
    if (EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, k, nonce) != 1 ||
        EVP_DecryptUpdate(ctx, into, &len, in, size) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag) != 1 ||
        EVP_DecryptFinal_ex(ctx, into + len, &len) != 1)
      throw std::runtime_error("raw open failed");
  }
  EVP_CIPHER_CTX* ctx;
  std::vector<unsigned char> out;
  unsigned char nonce[12]{};
};

// The plaintext of the benchmark's size and its raw sealing, made once outside the timing.
struct Sealed {
  explicit Sealed(std::int64_t size) : plain(plaintext(size)), sealer(size) { sealer.seal(plain, tag); }
  const QByteArray& plain;
  RawGcm sealer;
  unsigned char tag[16];
};

// Each blob operation beside the raw pass into an output made once: the cipher work alone.
void BM_EncryptBlob(benchmark::State& state) {
  const QByteArray& plain = plaintext(state.range(0));
  RawGcm gcm(state.range(0));
  unsigned char tag[16];
  bw::bench::timeInTurns(state, encryptStep(plain), [&] {
    gcm.seal(plain, tag);
    benchmark::DoNotOptimize(gcm.out.data());
  });
}
BENCHMARK(BM_EncryptBlob)->Apply(sizes);

void BM_DecryptBlob(benchmark::State& state) {
  const bw::MediaBlob blob = bw::encryptMediaBlob(plaintext(state.range(0)), key());
  Sealed sealed(state.range(0));
  RawGcm gcm(state.range(0));
  bw::bench::timeInTurns(state, decryptStep(blob), [&] {
    gcm.open(sealed.sealer.out.data(), int(sealed.plain.size()), sealed.tag);
    benchmark::DoNotOptimize(gcm.out.data());
  });
}
BENCHMARK(BM_DecryptBlob)->Apply(sizes);

// The same beside the raw pass into an output allocated afresh each time, as a blob operation's
// result is: the first touch of new memory is paid by both. `allocate` gives an output of the
// size asked for; sealed bytes start 12 bytes in, where a blob's nonce leaves them.
template <typename Allocate>
void encryptBesideFresh(benchmark::State& state, Allocate allocate) {
  const QByteArray& plain = plaintext(state.range(0));
  RawGcm gcm(0);
  unsigned char tag[16];
  bw::bench::timeInTurns(state, encryptStep(plain), [&] {
    auto fresh = allocate(std::size_t(plain.size()) + 28);
    gcm.seal(plain, fresh.get() + 12, tag);
    benchmark::DoNotOptimize(fresh.get());
  });
}

template <typename Allocate>
void decryptBesideFresh(benchmark::State& state, Allocate allocate) {
  const bw::MediaBlob blob = bw::encryptMediaBlob(plaintext(state.range(0)), key());
  Sealed sealed(state.range(0));
  RawGcm gcm(0);
  bw::bench::timeInTurns(state, decryptStep(blob), [&] {
    auto fresh = allocate(std::size_t(sealed.plain.size()) + 16);
    gcm.open(sealed.sealer.out.data(), int(sealed.plain.size()), fresh.get(), sealed.tag);
    benchmark::DoNotOptimize(fresh.get());
  });
}

void largest(benchmark::internal::Benchmark* b) { b->Arg(64 * kMiB)->Unit(benchmark::kMillisecond); }

// Plain heap memory: on this kind of virtual machine each first touch of a 4 KiB page costs about
// 15 us, and that cost swings between runs, so these floors are shown for reading only.
std::unique_ptr<unsigned char[]> heapOutput(std::size_t size) {
  return std::unique_ptr<unsigned char[]>(new unsigned char[size]);
}

void BM_EncryptBlobBesideFreshOutput(benchmark::State& state) { encryptBesideFresh(state, heapOutput); }
BENCHMARK(BM_EncryptBlobBesideFreshOutput)->Apply(largest);

void BM_DecryptBlobBesideFreshOutput(benchmark::State& state) { decryptBesideFresh(state, heapOutput); }
BENCHMARK(BM_DecryptBlobBesideFreshOutput)->Apply(largest);

#ifdef __linux__
// Fresh memory at its cheapest: aligned to and advised onto huge pages, as the blob's result
// buffers ask for. The floor of the 64 MiB goals.
std::unique_ptr<unsigned char, decltype(&std::free)> hugeOutput(std::size_t size) {
  constexpr std::size_t kHuge = 2 << 20;
  size = (size + kHuge - 1) / kHuge * kHuge;
  std::unique_ptr<unsigned char, decltype(&std::free)> fresh(
      static_cast<unsigned char*>(std::aligned_alloc(kHuge, size)), &std::free);
  madvise(fresh.get(), size, MADV_HUGEPAGE);
  return fresh;
}

void BM_EncryptBlobBesideFreshHugeOutput(benchmark::State& state) { encryptBesideFresh(state, hugeOutput); }
BENCHMARK(BM_EncryptBlobBesideFreshHugeOutput)->Apply(largest);

void BM_DecryptBlobBesideFreshHugeOutput(benchmark::State& state) { decryptBesideFresh(state, hugeOutput); }
BENCHMARK(BM_DecryptBlobBesideFreshHugeOutput)->Apply(largest);
#endif

}  // namespace

BENCHMARK_MAIN();
