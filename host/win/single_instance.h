#pragma once
// One copy of the program per user session: a named mutex, and a second start brings the first
// copy's window forward.

#include <windows.h>

namespace bw::host {

inline constexpr wchar_t kSingleInstanceMutex[] = L"BrindlewikDesktopSingleInstance";
inline constexpr wchar_t kWindowTitle[] = L"Brindlewik";

class SingleInstance {
 public:
  // Takes the mutex. When it cannot be created at all, this start goes on as the only copy.
  SingleInstance();
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  bool anotherCopyRuns() const { return _anotherCopy; }

 private:
  HANDLE _mutex = nullptr;
  bool _anotherCopy = false;
};

// Restores or shows the running copy's main window and brings it to the foreground. False when it
// has no window (yet).
bool bringRunningWindowForward();

}  // namespace bw::host
