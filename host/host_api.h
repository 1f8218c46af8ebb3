#pragma once
// The one contract between the host program and the app library. Plain C so both sides can be
// built by different toolchains; the app checks `size` before reading fields added later.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BwHostApi {
  uint32_t size;          // sizeof(BwHostApi) as the host was built
  uint32_t version;       // BW_HOST_API_VERSION as the host was built
  const char* dataDir;    // UTF-8 path of the folder "data" beside the executable
} BwHostApi;

#define BW_HOST_API_VERSION 1u
#define BW_APP_ENTRY_NAME "brindlewik_app_run"

typedef int (*BwAppEntry)(int argc, char** argv, const BwHostApi* host);

#ifdef __cplusplus
}
#endif
