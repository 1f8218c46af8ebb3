// A host stand-in that owns a (pretend) window: it loads the real app library, records each call
// the app makes into the host contract, and when the first frame is told, offers the app a repaint,
// an activation and the window's close, as the Windows host would. It checks the calls in order
// and that the close ended the app through its own quit.

#include "host/host_api.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kActivate = 0x0006;  // the Windows message numbers the host passes on
constexpr uint32_t kClose = 0x0010;

struct Recorder {
  std::vector<std::string> calls;
  BwAppHooks hooks{};
  bool hooked = false;
};

Recorder recorder;
int hostWindow = 0;  // stands for the window handle; the app never dereferences it

void setAppHooks(void*, const BwAppHooks* hooks) {
  if (!hooks) {
    recorder.hooked = false;
    recorder.calls.push_back("setAppHooks(none)");
    return;
  }
  recorder.hooks = *hooks;
  recorder.hooked = hooks->size >= sizeof(BwAppHooks);
  recorder.calls.push_back(recorder.hooked ? "setAppHooks" : "setAppHooks(short)");
}

void placeContent(void*, void* child) { recorder.calls.push_back(child ? "placeContent" : "placeContent(none)"); }

void firstFrameDrawn(void*) {
  recorder.calls.push_back("firstFrameDrawn");
  if (!recorder.hooked) return;
  BwAppHooks& app = recorder.hooks;
  if (app.redraw) {
    app.redraw(app.context);
    recorder.calls.push_back("redraw");
  }
  if (!app.windowMessage) return;
  intptr_t result = -1;
  // The activation is left to the host (it focuses its content); the close is the app's.
  const int activate = app.windowMessage(app.context, &hostWindow, kActivate, 1, 0, &result);
  recorder.calls.push_back(activate ? "activate claimed" : "activate passed on");
  result = -1;
  const int close = app.windowMessage(app.context, &hostWindow, kClose, 0, 0, &result);
  recorder.calls.push_back(close && result == 0 ? "close claimed" : "close passed on");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: recording_host <app library> <data folder>\n");
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 2;
  }
  auto entry = reinterpret_cast<BwAppEntry>(dlsym(library, BW_APP_ENTRY_NAME));
  if (!entry) return 2;

  BwHostApi host{};
  host.size = sizeof host;
  host.version = BW_HOST_API_VERSION;
  host.dataDir = argv[2];
  host.window = &hostWindow;
  host.context = &recorder;
  host.placeContent = &placeContent;
  host.firstFrameDrawn = &firstFrameDrawn;
  host.setAppHooks = &setAppHooks;
  char program[] = "vellorin";
  char* appArgv[] = {program, nullptr};
  const int code = entry(1, appArgv, &host);

  const std::vector<std::string> expected{"setAppHooks",        "placeContent",  "firstFrameDrawn", "redraw",
                                          "activate passed on", "close claimed", "setAppHooks(none)"};
  bool ok = code == 0 && recorder.calls == expected;
  std::fprintf(ok ? stdout : stderr, "the app ended with %d after:", code);
  for (const std::string& call : recorder.calls) std::fprintf(ok ? stdout : stderr, " [%s]", call.c_str());
  std::fprintf(ok ? stdout : stderr, "\n");
  return ok ? 0 : 1;
}
