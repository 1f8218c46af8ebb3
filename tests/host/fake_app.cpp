/*
 * Plays the part of the app for a host window and records what the host does to it. attach()
 * registers a view class, creates the child view, gives the host the hooks, places the view as
 * content and then posts a message to that view. Nothing reports the first frame until the caller
 * pumps messages and viewProc receives that one. viewProc and the hooks write into the one
 * fakeApp() object, whose counters and sizes are then read from outside.
 */
#include "tests/host/fake_app.h"

namespace bw::host::testing {
namespace {

constexpr UINT kDrawFirstFrame = WM_APP + 1;
constexpr wchar_t kViewClass[] = L"BwFakeAppView";

LRESULT CALLBACK viewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  FakeApp& app = fakeApp();
  switch (message) {
    case WM_SIZE:
      app.viewSizes.emplace_back(LOWORD(lParam), HIWORD(lParam));
      return 0;
    case kDrawFirstFrame:
      if (app.host) app.host->firstFrameDrawn(app.host->context);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// The hooks ignore their context pointer and reach the recorder through fakeApp().
void redraw(void*) { ++fakeApp().redraws; }
void reloadFonts(void*) { ++fakeApp().fontReloads; }
int windowMessage(void*, void*, uint32_t message, uintptr_t, intptr_t, intptr_t* result) {
  // Counted before the filter, so a claimed message raises the count as well.
  ++fakeApp().offered;
  if (message != kClaimedMessage) return 0;
  *result = 42;
  return 1;
}

}  // namespace

FakeApp& fakeApp() {
  static FakeApp app;
  return app;
}

bool FakeApp::attach(const BwHostApi* api) {
  // A host table smaller than the one compiled here is refused; a larger one passes.
  if (!api || api->size < sizeof(BwHostApi) || !api->window) return false;
  host = api;
  WNDCLASSW viewClass{};
  viewClass.lpfnWndProc = &viewProc;
  viewClass.hInstance = GetModuleHandleW(nullptr);
  viewClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  viewClass.lpszClassName = kViewClass;
  RegisterClassW(&viewClass);  // fails harmlessly when a test before registered it
  RECT frame{};
  GetClientRect(static_cast<HWND>(api->window), &frame);
  view = CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, frame.right, frame.bottom,
                         static_cast<HWND>(api->window), nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!view) return false;
  const BwAppHooks hooks{sizeof(BwAppHooks), this, &redraw, &windowMessage, &reloadFonts};
  api->setAppHooks(api->context, &hooks);
  api->placeContent(api->context, view);
  // Like a real toolkit, the first frame is drawn later, from the event loop.
  PostMessageW(view, kDrawFirstFrame, 0, 0);
  return true;
}

int FakeApp::onePixelShrinks() const {
  RECT frame{};
  GetClientRect(static_cast<HWND>(host->window), &frame);
  int count = 0;
  // Compares with the client size at the time of the call: for 800x600, only entries of 800x599
  // count.
  for (const auto& [width, height] : viewSizes)
    if (width == frame.right && height == frame.bottom - 1) ++count;
  return count;
}

bool pumpUntil(const std::function<bool()>& done, int timeoutMs) {
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
  while (!done()) {
    if (GetTickCount64() > end) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // Wakes after at most 10 ms even without input, so conditions that no message announces are
    // polled too.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

void pumpFor(int milliseconds) {
  pumpUntil([] { return false; }, milliseconds);
}

}  // namespace bw::host::testing
