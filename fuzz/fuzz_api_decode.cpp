// Every REST reply body goes through the client's decode rule, then through the call-history
// readers for the history lists. The first byte picks the status.

#include <cstdint>

#include <QByteArray>

#include "app/models/record_error.h"
#include "app/models/timeline_call.h"
#include "app/services/api/api_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const int kStatuses[] = {200, 204, 299, 300, 401, 404, 500};
  const int status = kStatuses[data[0] % (sizeof(kStatuses) / sizeof(kStatuses[0]))];
  const QByteArray body(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
  bw::ApiClient client(nullptr, QStringLiteral("t"), QUrl(), QUrl());
  int unpaired = 0;
  client.onDeviceUnpaired = [&] { ++unpaired; };
  try {
    const bw::Json decoded = client._decode(status, body);
    if (status > 299) __builtin_trap();  // a refusal must never decode
    if (decoded.is_array()) {
      for (const bw::Json& entry : decoded) {
        try {
          bw::TimelineCall::direct(entry);
        } catch (const bw::RecordError&) {
        }
        try {
          bw::TimelineCall::group(entry);
        } catch (const bw::RecordError&) {
        }
      }
    }
  } catch (const bw::ApiException& e) {
    if (e.status != status || e.message.isEmpty()) __builtin_trap();
    if (unpaired > 1 || (unpaired == 1 && (status != 401 || e.message != QLatin1String("Device unpaired")))) {
      __builtin_trap();
    }
  } catch (const bw::Json::exception&) {
  }
  return 0;
}
