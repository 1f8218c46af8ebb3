/*
 * Gives the app library a table of C callbacks bound to this window and keeps the table of hooks
 * the app hands back. runApp blocks inside the app's entry point, so window messages arrive while
 * that runs and are offered to the app's hook before the base class sees them. A restore, display
 * change or resume asks for a redraw at once and starts a timer that resizes the content later.
 * The hooks are dropped when the window is destroyed and when the entry point returns, so later
 * messages stay out of the app.
 */
#include "host/win/host_window.h"

#include <cstring>

namespace bw::host {
namespace {

constexpr WPARAM kResumeAutomatic = 18;  // PBT_APMRESUMEAUTOMATIC
constexpr WPARAM kResumeSuspend = 7;     // PBT_APMRESUMESUSPEND

}  // namespace

HostWindow::HostWindow(HostProject project) : _project(std::move(project)) {}

// Called here as well as in the base destructor, because only here does the virtual whenDestroyed
// still reach this class's override.
HostWindow::~HostWindow() { destroyWindow(); }

bool HostWindow::whenCreated() {
  if (!Win32Window::whenCreated()) return false;
  // A window created again starts hidden, so its first frame must be able to reveal it again.
  _revealed = false;
  _api = BwHostApi{};
  _api.size = sizeof(BwHostApi);
  _api.version = BW_HOST_API_VERSION;
  // Borrowed from _project: the pointer holds only while this object lives and dataDir is
  // unchanged.
  _api.dataDir = _project.dataDir.c_str();
  _api.window = windowHandle();
  _api.context = this;
  _api.placeContent = &HostWindow::placeContentCall;
  _api.firstFrameDrawn = &HostWindow::firstFrameDrawnCall;
  _api.setAppHooks = &HostWindow::setAppHooksCall;
  return true;
}

void HostWindow::whenDestroyed() { _app.reset(); }

int HostWindow::runApp() {
  if (!_project.entry || !windowHandle()) return 1;
  std::vector<char*> argv;
  static char programName[] = "vellorin";
  argv.push_back(programName);
  // The pointers go into _project's own strings, which outlive the call. With two arguments argv
  // has four entries, the last null, and the count passed is 3.
  for (std::string& argument : _project.arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const int code = _project.entry(static_cast<int>(argv.size() - 1), argv.data(), &_api);
  _app.reset();
  return code;
}

void HostWindow::placeContentCall(void* context, void* child) {
  auto* self = static_cast<HostWindow*>(context);
  if (self->windowHandle() && child) self->placeContent(static_cast<HWND>(child));
}

void HostWindow::firstFrameDrawnCall(void* context) {
  auto* self = static_cast<HostWindow*>(context);
  if (self->_revealed) return;
  self->_revealed = true;
  self->reveal();
}

void HostWindow::setAppHooksCall(void* context, const BwAppHooks* hooks) {
  auto* self = static_cast<HostWindow*>(context);
  if (!hooks) {
    self->_app.reset();
    return;
  }
  // An app built against an older, shorter struct leaves the later calls null.
  BwAppHooks copy{};
  // The smaller size wins, so a larger struct from a newer app is cut to the fields known here.
  std::memcpy(&copy, hooks, hooks->size < sizeof copy ? hooks->size : sizeof copy);
  copy.size = sizeof copy;
  self->_app = copy;
}

void HostWindow::redraw() {
  if (_app && _app->redraw) _app->redraw(_app->context);
}

void HostWindow::nudge() {
  if (!_app) return;
  redraw();
  // Setting it again restarts it: a burst of events gives one late resize.
  SetTimer(windowHandle(), kNudgeTimer, kNudgeDelayMs, nullptr);
}

// Some drivers leave the view black after a restore until its size changes: shrink it by one pixel
// without a repaint and give it back its size with one.
void HostWindow::resizeViewOnePixel() {
  const RECT frame = clientRect();
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  if (width > 1 && height > 1) {
    // A view of 800 by 600 goes to 800 by 599 and back. At a height of 1 the first step would
    // leave nothing, hence the check above.
    MoveWindow(content(), 0, 0, width, height - 1, FALSE);
    MoveWindow(content(), 0, 0, width, height, TRUE);
  }
  redraw();
}

LRESULT HostWindow::handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  switch (message) {
    case WM_SIZE:
      if (wParam == SIZE_MINIMIZED) {
        _wasMinimised = true;
      } else if ((wParam == SIZE_RESTORED || wParam == SIZE_MAXIMIZED) && _wasMinimised) {
        _wasMinimised = false;
        nudge();
      }
      break;
    case WM_DISPLAYCHANGE:
      nudge();
      break;
    case WM_TIMER:
      if (wParam == kNudgeTimer) {
        // A window timer repeats until it is killed, and one late resize is enough.
        KillTimer(window, kNudgeTimer);
        if (_app && content()) resizeViewOnePixel();
        return 0;
      }
      break;
    case WM_POWERBROADCAST:
      if (wParam == kResumeAutomatic || wParam == kResumeSuspend) nudge();
      break;
    default:
      break;
  }

  if (_app && _app->windowMessage) {
    intptr_t result = 0;
    // A true result ends the handling: the base class then sees nothing of this message, not even
    // WM_SIZE or WM_DESTROY. The nudges above have already happened by then.
    if (_app->windowMessage(_app->context, window, message, wParam, lParam, &result)) return result;
  }
  if (message == WM_FONTCHANGE && _app && _app->reloadFonts) _app->reloadFonts(_app->context);
  return Win32Window::handleMessage(window, message, wParam, lParam);
}

}  // namespace bw::host
