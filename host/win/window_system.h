#pragma once
// The few system calls of the host window that come from libraries loaded at run time, behind
// replaceable pointers: the tests put in a monitor of their own DPI and record the title-bar theme.

#include <windows.h>

#include <optional>

namespace bw::host {

// Loads a system library by name from System32 only, never from beside the executable or the
// current folder. Null when it is not there.
HMODULE loadSystemLibrary(const wchar_t* name);

struct WindowSystem {
  // The monitor's DPI; 96 when it cannot be asked.
  UINT (*monitorDpi)(HMONITOR monitor);
  // Sets DWMWA_USE_IMMERSIVE_DARK_MODE of the window.
  void (*setDarkTitleBar)(HWND window, bool dark);
};

// The calls in use; the real ones unless a test replaced them.
WindowSystem& windowSystem();
// The real ones.
WindowSystem systemWindowSystem();

// HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize\AppsUseLightTheme; none when it
// cannot be read.
std::optional<DWORD> appsUseLightTheme();

// A dark title bar when the app theme is dark; nothing changes when the theme cannot be read.
void applyTitleBarTheme(HWND window);

}  // namespace bw::host
