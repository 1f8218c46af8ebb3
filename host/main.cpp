// vellorin: finds data/ beside itself, loads the app library from there and runs its one entry point.
// Qt-free on purpose: it must start before the toolkit and report a missing library plainly.

#include "host/host_api.h"

#include <cstdio>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

namespace fs = std::filesystem;

fs::path executablePath() {
#ifdef _WIN32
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
#else
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
#endif
}

#ifdef _WIN32
constexpr const wchar_t* kAppLibrary = L"app.dll";
#else
constexpr const char* kAppLibrary = "libapp.so";
#endif

int fail(const std::string& what) {
  std::fprintf(stderr, "vellorin: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path exe = executablePath();
  if (exe.empty()) return fail("cannot find the executable's own path");
  const fs::path dataDir = exe.parent_path() / "data";
  const fs::path library = dataDir / kAppLibrary;

#ifdef _WIN32
  // The app's own dependencies sit beside it in data/, so search that folder first; never the current folder.
  HMODULE handle = LoadLibraryExW(library.c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (!handle) return fail("cannot load " + library.string());
  auto entry = reinterpret_cast<BwAppEntry>(reinterpret_cast<void*>(GetProcAddress(handle, BW_APP_ENTRY_NAME)));
#else
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return fail(std::string("cannot load ") + library.string() + ": " + dlerror());
  auto entry = reinterpret_cast<BwAppEntry>(dlsym(handle, BW_APP_ENTRY_NAME));
#endif
  if (!entry) return fail("the app library has no entry point");

  const std::string dataDirUtf8 = reinterpret_cast<const char*>(dataDir.u8string().c_str());
  BwHostApi host{sizeof(BwHostApi), BW_HOST_API_VERSION, dataDirUtf8.c_str()};
  // The library stays loaded until the process ends: Qt's exit handlers live in it.
  return entry(argc, argv, &host);
}
