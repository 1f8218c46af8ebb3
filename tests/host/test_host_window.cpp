// The main window in-process, with the stand-in app as its content: DPI-scaled creation, the
// reveal at the first frame, the title-bar theme, the repaint nudge and the app's window hook.

#include "host/win/host_window.h"
#include "host/win/window_system.h"
#include "tests/host/fake_app.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace bw::host {
namespace {

using testing::fakeApp;
using testing::pumpFor;
using testing::pumpUntil;

constexpr wchar_t kPersonalize[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

UINT g_dpi = 96;
std::vector<bool> g_darkTitleBar;  // every value the window set, in order

std::function<void(HostWindow&)> g_scenario;
HostWindow* g_window = nullptr;

// The app's entry as the host calls it: attach the stand-in, then run the test's own steps.
int scenarioEntry(int, char**, const BwHostApi* host) {
  if (!fakeApp().attach(host)) return 1;
  g_scenario(*g_window);
  return 0;
}

void setLightTheme(std::optional<DWORD> value) {
  if (value) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme", REG_DWORD, &*value, sizeof *value),
              ERROR_SUCCESS);
  } else {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme");
  }
}

class HostWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeApp() = {};
    g_dpi = 96;
    g_darkTitleBar.clear();
    windowSystem().monitorDpi = [](HMONITOR) { return g_dpi; };
    windowSystem().setDarkTitleBar = [](HWND, bool dark) { g_darkTitleBar.push_back(dark); };
    setLightTheme(std::nullopt);
  }
  void TearDown() override {
    windowSystem() = systemWindowSystem();
    setLightTheme(std::nullopt);
  }

  // Creates the main window, then runs `steps` inside the app's entry, with the view placed.
  void runWithApp(const std::function<void(HostWindow&)>& steps) {
    HostProject project;
    project.entry = &scenarioEntry;
    HostWindow window(project);
    ASSERT_TRUE(window.createWindow(L"Brindlewik", {10, 10}, {1280, 720}));
    g_window = &window;
    g_scenario = steps;
    EXPECT_EQ(window.runApp(), 0);
    g_window = nullptr;
  }
};

TEST_F(HostWindowTest, CreatedHiddenAndScaledByTheMonitorDpi) {
  const struct {
    UINT dpi;
    RECT expected;
  } cases[] = {
      {96, {10, 10, 10 + 1280, 10 + 720}},
      {120, {12, 12, 12 + 1600, 12 + 900}},
      {144, {15, 15, 15 + 1920, 15 + 1080}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dpi);
    g_dpi = c.dpi;
    HostWindow window(HostProject{});
    ASSERT_TRUE(window.createWindow(L"Brindlewik", {10, 10}, {1280, 720}));
    RECT frame{};
    GetWindowRect(window.windowHandle(), &frame);
    EXPECT_EQ(frame.left, c.expected.left);
    EXPECT_EQ(frame.top, c.expected.top);
    EXPECT_EQ(frame.right - frame.left, c.expected.right - c.expected.left);
    EXPECT_EQ(frame.bottom - frame.top, c.expected.bottom - c.expected.top);
    EXPECT_FALSE(IsWindowVisible(window.windowHandle()));
    wchar_t name[64] = {};
    GetClassNameW(window.windowHandle(), name, 64);
    EXPECT_STREQ(name, L"RUNNER_WIN32_WINDOW");
  }
}

TEST_F(HostWindowTest, ShownAtTheAppsFirstFrameWithTheViewFillingIt) {
  runWithApp([](HostWindow& window) {
    EXPECT_FALSE(IsWindowVisible(window.windowHandle())) << "shown before the first frame";
    EXPECT_EQ(window.content(), fakeApp().view);
    EXPECT_EQ(GetParent(fakeApp().view), window.windowHandle());
    ASSERT_TRUE(pumpUntil([&] { return IsWindowVisible(window.windowHandle()) != 0; }));
    RECT client = window.clientRect(), view{};
    GetClientRect(fakeApp().view, &view);
    EXPECT_EQ(view.right, client.right);
    EXPECT_EQ(view.bottom, client.bottom);
    // A resize of the main window resizes the view with it.
    SetWindowPos(window.windowHandle(), nullptr, 0, 0, 900, 600, SWP_NOMOVE | SWP_NOZORDER);
    client = window.clientRect();
    GetClientRect(fakeApp().view, &view);
    EXPECT_EQ(view.right, client.right);
    EXPECT_EQ(view.bottom, client.bottom);
  });
}

TEST_F(HostWindowTest, TitleBarFollowsTheAppThemeAndItsChanges) {
  setLightTheme(0);
  HostWindow window(HostProject{});
  ASSERT_TRUE(window.createWindow(L"Brindlewik", {10, 10}, {1280, 720}));
  EXPECT_EQ(g_darkTitleBar, std::vector<bool>{true});

  setLightTheme(1);
  SendMessageW(window.windowHandle(), WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
  EXPECT_EQ(g_darkTitleBar, (std::vector<bool>{true, false}));

  setLightTheme(0);
  SendMessageW(window.windowHandle(), WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
  EXPECT_EQ(g_darkTitleBar, (std::vector<bool>{true, false, true}));

  // No value to read: the title bar stays as it is.
  setLightTheme(std::nullopt);
  SendMessageW(window.windowHandle(), WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
  EXPECT_EQ(g_darkTitleBar.size(), 3u);
}

TEST_F(HostWindowTest, ABurstOfNudgesGivesOneLateResize) {
  runWithApp([](HostWindow& window) {
    HWND main = window.windowHandle();
    ASSERT_TRUE(pumpUntil([&] { return IsWindowVisible(main) != 0; }));
    const int before = fakeApp().redraws;

    // A restore without a minimise before it, and other power events, do not nudge.
    SendMessageW(main, WM_SIZE, SIZE_RESTORED, MAKELPARAM(1264, 681));
    SendMessageW(main, WM_POWERBROADCAST, 4 /* PBT_APMSUSPEND */, 0);
    EXPECT_EQ(fakeApp().redraws, before);

    // Each event of the burst redraws at once and restarts the timer.
    SendMessageW(main, WM_SIZE, SIZE_MINIMIZED, 0);
    SendMessageW(main, WM_SIZE, SIZE_RESTORED, 0);
    SendMessageW(main, WM_DISPLAYCHANGE, 32, 0);
    SendMessageW(main, WM_POWERBROADCAST, 18 /* PBT_APMRESUMEAUTOMATIC */, 0);
    SendMessageW(main, WM_POWERBROADCAST, 7 /* PBT_APMRESUMESUSPEND */, 0);
    EXPECT_EQ(fakeApp().redraws, before + 4);
    EXPECT_EQ(fakeApp().onePixelShrinks(), 0) << "resized before the timer";

    ASSERT_TRUE(pumpUntil([] { return fakeApp().onePixelShrinks() > 0; }));
    // Several timer periods more: the timer killed itself after its one run.
    pumpFor(4 * kNudgeDelayMs);
    EXPECT_EQ(fakeApp().onePixelShrinks(), 1);
    EXPECT_EQ(fakeApp().redraws, before + 5);
    RECT client = window.clientRect(), view{};
    GetClientRect(fakeApp().view, &view);
    EXPECT_EQ(view.bottom, client.bottom) << "the view got its full height back";
  });
}

TEST_F(HostWindowTest, ATinyClientAreaOnlyRedraws) {
  runWithApp([](HostWindow& window) {
    HWND main = window.windowHandle();
    // A borderless one-pixel-high window leaves a client area of at most one pixel.
    SetWindowLongPtrW(main, GWL_STYLE, WS_POPUP);
    SetWindowPos(main, nullptr, 0, 0, 300, 1, SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
    ASSERT_LE(window.clientRect().bottom, 1);
    const int before = fakeApp().redraws;
    const std::size_t sizes = fakeApp().viewSizes.size();
    SendMessageW(main, WM_DISPLAYCHANGE, 32, 0);
    ASSERT_TRUE(pumpUntil([&] { return fakeApp().redraws == before + 2; }));
    EXPECT_EQ(fakeApp().viewSizes.size(), sizes) << "the view was moved";
  });
}

TEST_F(HostWindowTest, TheAppsHookSeesMessagesFirst) {
  runWithApp([](HostWindow& window) {
    HWND main = window.windowHandle();
    EXPECT_EQ(SendMessageW(main, testing::kClaimedMessage, 0, 0), 42);
    const int offered = fakeApp().offered;
    SendMessageW(main, WM_FONTCHANGE, 0, 0);
    EXPECT_EQ(fakeApp().fontReloads, 1);
    EXPECT_EQ(fakeApp().offered, offered + 1);
  });
}

TEST_F(HostWindowTest, ClosingTheWindowForgetsTheAppAndQuits) {
  runWithApp([](HostWindow& window) {
    window.setQuitWhenClosed(true);
    HWND main = window.windowHandle();
    DestroyWindow(main);
    EXPECT_EQ(window.windowHandle(), nullptr);
    MSG msg;
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  });
  EXPECT_EQ(Win32Window::liveWindows(), 0);
}

}  // namespace
}  // namespace bw::host
