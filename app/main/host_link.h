#pragma once
// The app's side of the host contract: where the host owns the main window, the app's window
// becomes that window's content, the host is told when the first frame is drawn, and the host's
// repaint and window-message hooks reach the app. Without a host window nothing changes.

#include <functional>

#include <QObject>
#include <QPointer>

#include "host/host_api.h"

class QWidget;
class QWindow;

namespace bw {

class DesktopShell;

class HostLink : public QObject {
  Q_OBJECT
 public:
  // `host` may be null or from an older host; it must outlive this object.
  explicit HostLink(const BwHostApi* host, QObject* parent = nullptr);
  ~HostLink() override;

  // The folder "data" as the host gives it (UTF-8), empty when the host gives none.
  QString dataDir() const;
  // The host owns the window that the user sees.
  bool ownsWindow() const;
  // That window's handle (an HWND on Windows), null when the host owns none.
  void* hostWindow() const { return ownsWindow() ? _host->window : nullptr; }

  // Places `window` into the host's window and hands the hooks over; call before showing it.
  void attach(QWidget* window, DesktopShell* shell);

  // Run when the host's window hears that a desktop setting changed (light or dark among them):
  // the broadcast reaches only top-level windows, and the app's is not one there.
  std::function<void()> onSettingsChanged;

  // Window messages the app takes from the host (their Windows numbers).
  static constexpr uint32_t kActivate = 0x0006;  // WM_ACTIVATE; the low word of wParam is 0 when deactivated
  static constexpr uint32_t kClose = 0x0010;     // WM_CLOSE
  static constexpr uint32_t kSettingChange = 0x001A;  // WM_SETTINGCHANGE

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  static void redrawCall(void* context);
  static int windowMessageCall(void* context, void* window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                               intptr_t* result);
  bool windowMessage(uint32_t message, uintptr_t wParam);

  const BwHostApi* _host;
  QPointer<QWidget> _window;
  QPointer<DesktopShell> _shell;
  QWindow* _frame = nullptr;
  bool _hooked = false;
  bool _firstFrameTold = false;
};

}  // namespace bw
