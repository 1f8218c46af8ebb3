/*
 * Looks up the DPI and title-bar calls in system libraries at run time, so the program also starts
 * where they are missing. Each pointer is resolved on first use and kept for the life of the
 * process. Callers go through the single table that windowSystem() returns by reference, so a
 * pointer replaced there takes effect from the next call.
 */
#include "host/win/window_system.h"

namespace bw::host {
namespace {

constexpr DWORD kUseImmersiveDarkMode = 20;  // DWMWA_USE_IMMERSIVE_DARK_MODE
constexpr int kEffectiveDpi = 0;             // MDT_EFFECTIVE_DPI

template <typename Fn>
Fn procAddress(HMODULE module, const char* name) {
  // A library that failed to load gives a null function too, so callers have one case to test.
  return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

UINT systemMonitorDpi(HMONITOR monitor) {
  using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  // The library is not freed, since the kept pointer needs it loaded.
  static const auto getDpiForMonitor =
      procAddress<GetDpiForMonitorFn>(loadSystemLibrary(L"shcore.dll"), "GetDpiForMonitor");
  UINT x = 0, y = 0;
  // The monitor's own DPI comes first, then the screen's, then 96.
  if (getDpiForMonitor && SUCCEEDED(getDpiForMonitor(monitor, kEffectiveDpi, &x, &y)) && x > 0) return x;
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

void systemSetDarkTitleBar(HWND window, bool dark) {
  using DwmSetWindowAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
  static const auto setAttribute =
      procAddress<DwmSetWindowAttributeFn>(loadSystemLibrary(L"dwmapi.dll"), "DwmSetWindowAttribute");
  if (!setAttribute) return;
  // The attribute is read as a four-byte BOOL, so a C++ bool would have the wrong size.
  const BOOL value = dark ? TRUE : FALSE;
  setAttribute(window, kUseImmersiveDarkMode, &value, sizeof value);
}

}  // namespace

HMODULE loadSystemLibrary(const wchar_t* name) { return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); }

WindowSystem systemWindowSystem() { return {&systemMonitorDpi, &systemSetDarkTitleBar}; }

WindowSystem& windowSystem() {
  static WindowSystem calls = systemWindowSystem();
  return calls;
}

std::optional<DWORD> appsUseLightTheme() {
  DWORD value = 0;
  DWORD size = sizeof value;
  const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                      L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return value;
}

void applyTitleBarTheme(HWND window) {
  const std::optional<DWORD> light = appsUseLightTheme();
  if (!light) return;
  // A stored 0 means dark apps and any other value light.
  windowSystem().setDarkTitleBar(window, *light == 0);
}

}  // namespace bw::host
