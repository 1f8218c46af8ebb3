// Times arrive in every record from the service and other devices.

#include "app/utils/instant.h"

#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  if (auto parsed = bw::Instant::parse(text)) {
    // Whatever parses must format, and a UTC instant must read back as itself.
    const QString formatted = parsed->toIso8601();
    if (parsed->isUtc()) {
      auto again = bw::Instant::parse(formatted);
      if (!again || again->microsSinceEpoch() != parsed->microsSinceEpoch()) __builtin_trap();
    }
  }
  return 0;
}
