#pragma once
// The main window: the app library's window is its content. It is shown when the app has drawn its
// first frame, and it nudges the app to repaint after a restore from minimised, a display change
// and a resume from sleep.

#include "host/host_api.h"
#include "host/win/win32_window.h"

#include <optional>
#include <string>
#include <vector>

namespace bw::host {

// What the app is started on: the folder "data", its entry point and the entry arguments.
struct HostProject {
  std::string dataDir;  // UTF-8
  std::vector<std::string> arguments;
  BwAppEntry entry = nullptr;
};

inline constexpr UINT_PTR kNudgeTimer = 0x5A51;
inline constexpr UINT kNudgeDelayMs = 300;

class HostWindow : public Win32Window {
 public:
  explicit HostWindow(HostProject project);
  ~HostWindow() override;

  // Runs the app on this window; its event loop is the message loop. Gives its exit code.
  int runApp();

 protected:
  LRESULT handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept override;
  bool whenCreated() override;
  void whenDestroyed() override;

 private:
  static void placeContentCall(void* context, void* child);
  static void firstFrameDrawnCall(void* context);
  static void setAppHooksCall(void* context, const BwAppHooks* hooks);

  void nudge();
  void redraw();
  void resizeViewOnePixel();

  HostProject _project;
  bool _wasMinimised = false;
  bool _revealed = false;
  std::optional<BwAppHooks> _app;
  BwHostApi _api{};
};

}  // namespace bw::host
