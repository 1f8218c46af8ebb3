// The stand-in app as data/app.dll beside a copy of vellorin.exe: the single-instance test starts
// that copy. It writes its arguments, one a line, to the file named by BW_FAKE_APP_ARGUMENTS.

#include "tests/host/fake_app.h"

#include <cstdio>
#include <cstdlib>

extern "C" __declspec(dllexport) int brindlewik_app_run(int argc, char** argv, const BwHostApi* host) {
  if (const char* path = std::getenv("BW_FAKE_APP_ARGUMENTS")) {
    if (FILE* file = std::fopen(path, "wb")) {
      for (int i = 1; i < argc; ++i) std::fprintf(file, "%s\n", argv[i]);
      std::fclose(file);
    }
  }
  if (!bw::host::testing::fakeApp().attach(host)) return 1;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
