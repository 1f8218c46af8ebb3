#pragma once
// The one contract between the host program and the app library. Plain C so both sides can be
// built by different toolchains; the app checks `size` before reading fields added later.
//
// On Windows the host owns the main window: it creates it hidden, the app places its own top-level
// window in it as the content, and the host shows it once the app has drawn its first frame. The
// app's event loop is the thread's message loop and so also runs the host window's messages; the
// host posts the quit message when its window is destroyed. Elsewhere `window` is null and the app
// opens its own window.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// What the app hands back to the host through setAppHooks. Any call may be null.
typedef struct BwAppHooks {
  uint32_t size;  // sizeof(BwAppHooks) as the app was built
  void* context;  // the app's own, passed back to the calls below
  // Repaint now: after a restore from minimised, a display change, a resume and the late resize.
  void (*redraw)(void* context);
  // Offered every message of the host window first; nonzero when the app handled it, with *result set.
  int (*windowMessage)(void* context, void* window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                       intptr_t* result);
  // The set of installed fonts changed.
  void (*reloadFonts)(void* context);
} BwAppHooks;

typedef struct BwHostApi {
  uint32_t size;          // sizeof(BwHostApi) as the host was built
  uint32_t version;       // BW_HOST_API_VERSION as the host was built
  const char* dataDir;    // UTF-8 path of the folder "data" beside the executable
  // Version 2.
  void* window;           // Windows: the host's main window (HWND), hidden until the first frame; else null
  void* context;          // the host's own, passed back to the calls below
  // Makes `child` (an HWND) the only content of the host window, filling its client area.
  void (*placeContent)(void* context, void* child);
  // The app drew its first frame: the host shows its window. Later calls do nothing.
  void (*firstFrameDrawn)(void* context);
  // Keeps a copy of *hooks; null forgets them. The host forgets them itself when its window is destroyed.
  void (*setAppHooks)(void* context, const BwAppHooks* hooks);
} BwHostApi;

#define BW_HOST_API_VERSION 2u
#define BW_APP_ENTRY_NAME "brindlewik_app_run"

// Runs the app's event loop until it ends and gives the process exit code.
typedef int (*BwAppEntry)(int argc, char** argv, const BwHostApi* host);

#ifdef __cplusplus
}
#endif
