#pragma once
// Windows of the test's own on an X display, through Xlib (kept out of the files that include Qt:
// Xlib's macros clash with Qt's names).
#include <string>

namespace bw::test {

class XWindows {
 public:
  explicit XWindows(const std::string& display);
  ~XWindows();
  bool connected() const { return _display != nullptr; }
  // A mapped 640 by 360 window with `title`, filled with `rgb`.
  unsigned long open(const char* title, unsigned long rgb);
  void close(unsigned long window);

 private:
  void* _display = nullptr;
};

}  // namespace bw::test
