/*
 * Detects an earlier copy through a named mutex and finds that copy's window by class name and
 * title.
 */
#include "host/win/single_instance.h"

#include "host/win/win32_window.h"

namespace bw::host {

SingleInstance::SingleInstance() {
  _mutex = CreateMutexW(nullptr, TRUE, kSingleInstanceMutex);
  // The handle is valid either way; only the last error tells an existing mutex from a new one.
  _anotherCopy = _mutex && GetLastError() == ERROR_ALREADY_EXISTS;
}

SingleInstance::~SingleInstance() {
  if (_mutex) CloseHandle(_mutex);
}

bool bringRunningWindowForward() {
  HWND window = FindWindowW(kWindowClassName, kWindowTitle);
  if (!window) return false;
  ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(window);
  return true;
}

}  // namespace bw::host
