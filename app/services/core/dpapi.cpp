/*
 * Runs both directions through one routine that copies the input, calls the platform function and
 * throws on failure. It wipes its own plaintext buffer, which is the input when protecting and the
 * output when unprotecting.
 */
#include "app/services/core/dpapi.h"

#include "app/utils/errors.h"
#include "platform/dpapi/dpapi.h"

#include <sodium.h>

namespace bw {
namespace {

constexpr std::string_view kEntropy = BW_DPAPI_ENTROPY;
static_assert(kEntropy.size() == 21, "the data-protection entropy is 21 ASCII characters");

QByteArray run(const QByteArray& bytes, bool protect) {
  platform::Bytes in(bytes.begin(), bytes.end());
  platform::Bytes out;
  const bool ok = protect ? platform::dpapiProtectBytes(in, kEntropy, out) : platform::dpapiUnprotectBytes(in, kEntropy, out);
  // Wiped before the result is checked, so a failed call clears the copy too.
  if (protect && !in.empty()) sodium_memzero(in.data(), in.size());
  if (!ok) throw StateError(protect ? "DPAPI protect failed" : "DPAPI unprotect failed");
  QByteArray result(reinterpret_cast<const char*>(out.data()), static_cast<qsizetype>(out.size()));
  if (!protect && !out.empty()) sodium_memzero(out.data(), out.size());
  return result;
}

}  // namespace

QByteArray dpapiProtect(const QByteArray& bytes) { return run(bytes, true); }

QByteArray dpapiUnprotect(const QByteArray& bytes) { return run(bytes, false); }

}  // namespace bw
