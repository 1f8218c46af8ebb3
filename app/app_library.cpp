// The app library's one exported entry point, called by the host program.

#include "app/main/app_entry.h"
#include "host/host_api.h"

#if defined(_WIN32)
#define BW_EXPORT __declspec(dllexport)
#else
#define BW_EXPORT __attribute__((visibility("default")))
#endif

extern "C" BW_EXPORT int brindlewik_app_run(int argc, char** argv, const BwHostApi* host) {
  return bw::runApp(argc, argv, host);
}
