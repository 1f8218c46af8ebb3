// vellorin on Linux: finds data/ beside itself, loads the app library from there and runs its one
// entry point, which opens its own window. The Windows host is win/main_win.cpp.
// Qt-free on purpose: it must start before the toolkit and report a missing library plainly.
// It also carries the call engine on libwebrtc, which the app library takes from it (see
// host/CMakeLists.txt).

#include "host/host_api.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

fs::path executablePath() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

int fail(const std::string& what) {
  std::fprintf(stderr, "vellorin: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path exe = executablePath();
  if (exe.empty()) return fail("cannot find the executable's own path");
  const fs::path dataDir = exe.parent_path() / "data";
  const fs::path library = dataDir / "libapp.so";

  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return fail(std::string("cannot load ") + library.string() + ": " + dlerror());
  auto entry = reinterpret_cast<BwAppEntry>(dlsym(handle, BW_APP_ENTRY_NAME));
  if (!entry) return fail("the app library has no entry point");

  const std::string dataDirUtf8 = reinterpret_cast<const char*>(dataDir.u8string().c_str());
  BwHostApi host{};
  host.size = sizeof(BwHostApi);
  host.version = BW_HOST_API_VERSION;
  host.dataDir = dataDirUtf8.c_str();
  // The library stays loaded until the process ends: Qt's exit handlers live in it.
  return entry(argc, argv, &host);
}
