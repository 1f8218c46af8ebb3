/*
 * Opens and closes plain coloured top-level windows over an X connection of its own, held from
 * constructor to destructor; each change ends with XSync, so the server has processed it before
 * the caller goes on.
 */
#include "tests/screens/calls/x_windows.h"

#include <X11/Xlib.h>

namespace bw::test {

XWindows::XWindows(const std::string& display) : _display(XOpenDisplay(display.c_str())) {}

XWindows::~XWindows() {
  if (_display) XCloseDisplay(static_cast<Display*>(_display));
}

unsigned long XWindows::open(const char* title, unsigned long rgb) {
  auto* x = static_cast<Display*>(_display);
  const Window w = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 640, 360, 0, 0, rgb);
  XStoreName(x, w, title);
  XMapWindow(x, w);
  XSync(x, False);
  return w;
}

void XWindows::close(unsigned long window) {
  auto* x = static_cast<Display*>(_display);
  XDestroyWindow(x, window);
  XSync(x, False);
}

}  // namespace bw::test
