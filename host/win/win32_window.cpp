/*
 * Ties one native window to one object and routes its messages to the virtual handleMessage.
 * createWindow passes the object through CreateWindowExW, windowProc stores it in the window's
 * user data at WM_NCCREATE, and later messages find it there. The window can end from either side,
 * by destroyWindow or by a WM_DESTROY from outside, and both paths clear the handle so that it is
 * not destroyed twice. A count of objects shared by all instances decides when the window class is
 * unregistered.
 */
#include "host/win/win32_window.h"

#include "host/win/window_system.h"

namespace bw::host {
namespace {

// Counts Win32Window objects, not open native windows: an object whose window is closed still
// holds the class.
int g_liveWindows = 0;

// Registers the class on first use and forgets it when unregistered, so a later window registers again.
class ClassRegistrar {
 public:
  static ClassRegistrar& instance() {
    static ClassRegistrar registrar;
    return registrar;
  }

  const wchar_t* registerClass(WNDPROC procedure) {
    if (!_registered) {
      WNDCLASSW windowClass{};
      windowClass.style = CS_HREDRAW | CS_VREDRAW;
      windowClass.lpfnWndProc = procedure;
      windowClass.hInstance = GetModuleHandleW(nullptr);
      windowClass.hIcon = LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(kAppIconResource));
      windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      windowClass.lpszClassName = kWindowClassName;
      // A failed registration leaves this false, so the next window tries again.
      _registered = RegisterClassW(&windowClass) != 0;
    }
    return kWindowClassName;
  }

  void unregisterClass() {
    if (!_registered) return;
    UnregisterClassW(kWindowClassName, GetModuleHandleW(nullptr));
    _registered = false;
  }

 private:
  bool _registered = false;
};

// Scales the non-client area with the DPI where the system has the call (Windows 10 before 1703
// lacks it; PerMonitorV2 does it by itself).
void enableNonClientDpiScaling(HWND window) {
  HMODULE user32 = loadSystemLibrary(L"user32.dll");
  if (!user32) return;
  using EnableFn = BOOL(WINAPI*)(HWND);
  auto enable = reinterpret_cast<EnableFn>(reinterpret_cast<void*>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
  if (enable) enable(window);
  FreeLibrary(user32);
}

// The cast cuts the fraction off: 10 at a scale of 1.25 gives 12.
int scaled(unsigned value, double scale) { return static_cast<int>(value * scale); }

}  // namespace

Win32Window::Win32Window() { ++g_liveWindows; }

Win32Window::~Win32Window() {
  // Must come before destroyWindow, which unregisters the class only at a count of zero; the other
  // way round the last object would leave it registered.
  --g_liveWindows;
  destroyWindow();
}

int Win32Window::liveWindows() { return g_liveWindows; }

bool Win32Window::createWindow(const std::wstring& title, const Point& origin, const Size& size) {
  // One object holds at most one window, so an earlier one goes first. This also runs
  // whenDestroyed before the very first creation.
  destroyWindow();
  const wchar_t* className = ClassRegistrar::instance().registerClass(&Win32Window::windowProc);

  const POINT target{static_cast<LONG>(origin.x), static_cast<LONG>(origin.y)};
  HMONITOR monitor = MonitorFromPoint(target, MONITOR_DEFAULTTONEAREST);
  // 96 DPI is a scale of 1. At 144 DPI the scale is 1.5, so a size of 1280 by 720 becomes 1920 by
  // 1080 and an origin of 10 becomes 15.
  const double scale = windowSystem().monitorDpi(monitor) / 96.0;

  // The last argument carries the object to windowProc, which sets _window during this call;
  // whenCreated can therefore rely on windowHandle().
  HWND window = CreateWindowExW(0, className, title.c_str(), WS_OVERLAPPEDWINDOW, scaled(origin.x, scale),
                                scaled(origin.y, scale), scaled(size.width, scale), scaled(size.height, scale),
                                nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (!window) return false;
  applyTitleBarTheme(window);
  // When this gives false the native window still exists until destroyWindow is called or the
  // object dies.
  return whenCreated();
}

void Win32Window::destroyWindow() {
  // Runs even when there is no window, and can run several times for one object, so overrides must
  // bear repeated calls.
  whenDestroyed();
  if (_window) {
    // Detach first: messages sent while the window goes away must not reach a half-destroyed object.
    SetWindowLongPtrW(_window, GWLP_USERDATA, 0);
    DestroyWindow(_window);
    _window = nullptr;
  }
  if (g_liveWindows == 0) ClassRegistrar::instance().unregisterClass();
}

void Win32Window::reveal() {
  if (_window) ShowWindow(_window, SW_SHOWNORMAL);
}

void Win32Window::placeContent(HWND child) {
  _content = child;
  // The parent is set first because MoveWindow takes a child's position relative to its parent.
  SetParent(child, _window);
  const RECT frame = clientRect();
  MoveWindow(child, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
  SetFocus(child);
}

void Win32Window::setQuitWhenClosed(bool quit) { _quitWhenClosed = quit; }

RECT Win32Window::clientRect() const {
  RECT frame{};
  if (_window) GetClientRect(_window, &frame);
  return frame;
}

bool Win32Window::whenCreated() { return true; }

void Win32Window::whenDestroyed() {}

LRESULT CALLBACK Win32Window::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    auto* self = static_cast<Win32Window*>(create->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    enableNonClientDpiScaling(window);
    self->_window = window;
    return DefWindowProcW(window, message, wParam, lParam);
  }
  // Messages sent before WM_NCCREATE, or after destroyWindow has detached the object, find null
  // here and get the default handling.
  if (auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
    return self->handleMessage(window, message, wParam, lParam);
  return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT Win32Window::handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  switch (message) {
    case WM_DESTROY:
      // The system is already destroying the window; with the handle cleared, destroyWindow does
      // its other cleanup without a second DestroyWindow.
      _window = nullptr;
      destroyWindow();
      // Reached only when the window is closed from outside: destroyWindow detaches the object
      // first, so that path posts no quit message.
      if (_quitWhenClosed) PostQuitMessage(0);
      return 0;
    case WM_SIZE:
      if (_content) {
        const RECT frame = clientRect();
        MoveWindow(_content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
      }
      return 0;
    case WM_ACTIVATE:
      if (_content) SetFocus(_content);
      return 0;
    case WM_DPICHANGED: {
      // The system suggests a rectangle that fits the new DPI; the size change it causes then
      // resizes the content through WM_SIZE.
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_DWMCOLORIZATIONCOLORCHANGED:
      applyTitleBarTheme(window);
      return 0;
    default:
      // After WM_DESTROY the member is null while last messages such as WM_NCDESTROY still come,
      // so the parameter stands in.
      return DefWindowProcW(_window ? _window : window, message, wParam, lParam);
  }
}

}  // namespace bw::host
