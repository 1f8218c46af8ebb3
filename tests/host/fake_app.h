#pragma once
// A stand-in for the app library on the host window: a child view that records its sizes, the
// hooks the host calls, and a first frame drawn one message after it starts.

#include "host/host_api.h"

#include <windows.h>

#include <functional>
#include <utility>
#include <vector>

namespace bw::host::testing {

inline constexpr UINT kClaimedMessage = WM_APP + 7;  // the fake's window hook answers it with 42

struct FakeApp {
  HWND view = nullptr;
  int redraws = 0;
  int fontReloads = 0;
  int offered = 0;  // messages offered to the window hook
  std::vector<std::pair<int, int>> viewSizes;
  const BwHostApi* host = nullptr;

  // Creates the view in the host window, places it as the content and hands over the hooks.
  bool attach(const BwHostApi* api);
  // How many times the view was given the client size with one pixel less height.
  int onePixelShrinks() const;
};

FakeApp& fakeApp();

// Pumps this thread's messages until `done` or about `timeoutMs`; gives `done()`.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 20000);
// Pumps for a while: for checking that nothing more arrives.
void pumpFor(int milliseconds);

}  // namespace bw::host::testing
