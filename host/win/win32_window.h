#pragma once
// A top-level window of the class RUNNER_WIN32_WINDOW: created DPI-scaled, with a title bar that
// follows the app theme and one child window as its content. Subclasses add their own messages.

#include <windows.h>

#include <string>

namespace bw::host {

inline constexpr wchar_t kWindowClassName[] = L"RUNNER_WIN32_WINDOW";
inline constexpr int kAppIconResource = 101;

class Win32Window {
 public:
  struct Point {
    unsigned x = 0;
    unsigned y = 0;
  };
  struct Size {
    unsigned width = 0;
    unsigned height = 0;
  };

  Win32Window();
  virtual ~Win32Window();
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Origin and size in logical pixels, scaled by the DPI of the monitor nearest the origin. The
  // window starts hidden. True when it exists and whenCreated succeeded.
  bool createWindow(const std::wstring& title, const Point& origin, const Size& size);
  // Calls whenDestroyed, destroys the window if there is one, and unregisters the class when no
  // Win32Window is left.
  void destroyWindow();
  void reveal();
  // Makes `child` the only content: a child of this window filling its client area, with the focus.
  void placeContent(HWND child);
  void setQuitWhenClosed(bool quit);
  RECT clientRect() const;
  HWND windowHandle() const { return _window; }
  HWND content() const { return _content; }

  static int liveWindows();

 protected:
  virtual LRESULT handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
  virtual bool whenCreated();
  virtual void whenDestroyed();

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;

  bool _quitWhenClosed = false;
  HWND _window = nullptr;
  HWND _content = nullptr;
};

}  // namespace bw::host
