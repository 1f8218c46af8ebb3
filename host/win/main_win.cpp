// vellorin on Windows: one copy per session, the main window, then the app library from data/
// beside the executable runs on it. Qt-free on purpose: it must start before the toolkit and
// report a missing library plainly.

#include "host/host_api.h"
#include "host/win/console.h"
#include "host/win/host_window.h"
#include "host/win/single_instance.h"
#include "host/win/wide_to_utf8.h"

#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace bw::host;

fs::path executablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return fs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

int fail(const std::string& what) {
  std::fprintf(stderr, "vellorin: %s\n", what.c_str());
  return 1;
}

int run() {
  const fs::path exe = executablePath();
  if (exe.empty()) return fail("cannot find the executable's own path");
  const fs::path dataDir = exe.parent_path() / "data";
  const fs::path library = dataDir / L"app.dll";

  // The app's own dependencies sit beside it in data/, so search that folder first; never the current folder.
  HMODULE handle = LoadLibraryExW(library.c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (!handle) return fail("cannot load " + library.string());
  auto entry = reinterpret_cast<BwAppEntry>(reinterpret_cast<void*>(GetProcAddress(handle, BW_APP_ENTRY_NAME)));
  if (!entry) return fail("the app library has no entry point");

  HostProject project;
  project.dataDir = reinterpret_cast<const char*>(dataDir.u8string().c_str());
  project.arguments = commandLineArguments();
  project.entry = entry;

  HostWindow window(std::move(project));
  if (!window.createWindow(kWindowTitle, {10, 10}, {1280, 720})) {
    window.destroyWindow();
    return 1;
  }
  window.setQuitWhenClosed(true);
  // The library stays loaded until the process ends: the toolkit's exit handlers live in it.
  return window.runApp();
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  SingleInstance instance;
  if (instance.anotherCopyRuns()) {
    // Nothing of this start's command line reaches the running copy.
    bringRunningWindowForward();
    return 0;
  }
  attachConsole();
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const int code = run();
  CoUninitialize();
  return code;
}
