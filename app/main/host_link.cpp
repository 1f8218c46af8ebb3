#include "app/main/host_link.h"

#include <QApplication>
#include <QEvent>
#include <QMetaObject>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstddef>

#include "app/services/shell/desktop_shell.h"

namespace bw {

namespace {

// The host gives a field only when its struct, as it was built, reaches past it.
bool hostHas(const BwHostApi* host, std::size_t fieldEnd) { return host && host->size >= fieldEnd; }

constexpr std::size_t kVersionTwoEnd = offsetof(BwHostApi, setAppHooks) + sizeof(BwHostApi::setAppHooks);

}  // namespace

HostLink::HostLink(const BwHostApi* host, QObject* parent) : QObject(parent), _host(host) {}

HostLink::~HostLink() {
  if (_hooked) _host->setAppHooks(_host->context, nullptr);
  delete _frame;
}

QString HostLink::dataDir() const {
  if (!hostHas(_host, offsetof(BwHostApi, dataDir) + sizeof(BwHostApi::dataDir)) || !_host->dataDir) return {};
  return QString::fromUtf8(_host->dataDir);
}

bool HostLink::ownsWindow() const {
  return hostHas(_host, kVersionTwoEnd) && _host->version >= 2 && _host->window && _host->placeContent &&
         _host->firstFrameDrawn && _host->setAppHooks;
}

void HostLink::attach(QWidget* window, DesktopShell* shell) {
  if (!ownsWindow() || !window) return;
  _window = window;
  _shell = shell;
  const BwAppHooks hooks{sizeof(BwAppHooks), this, &HostLink::redrawCall, &HostLink::windowMessageCall, nullptr};
  _host->setAppHooks(_host->context, &hooks);
  _hooked = true;
  // Made a child of the host's window through the toolkit, so it drops its own frame; a platform
  // without foreign windows (offscreen) leaves the placing to the host alone.
  const WId child = window->winId();
  _frame = QWindow::fromWinId(reinterpret_cast<WId>(_host->window));
  if (_frame && window->windowHandle()) {
    window->windowHandle()->setParent(_frame);
    if (shell) shell->setFrame(_frame);
  }
  _host->placeContent(_host->context, reinterpret_cast<void*>(child));
  // The first paint of any widget of the window marks the first frame.
  qApp->installEventFilter(this);
}

bool HostLink::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Paint || _firstFrameTold || !watched->isWidgetType()) return false;
  if (!_window || static_cast<QWidget*>(watched)->window() != _window) return false;
  _firstFrameTold = true;
  qApp->removeEventFilter(this);
  // Told once the paint has ended, from the event loop.
  QTimer::singleShot(0, this, [this] { _host->firstFrameDrawn(_host->context); });
  return false;
}

void HostLink::redrawCall(void* context) {
  auto* self = static_cast<HostLink*>(context);
  if (self->_window) self->_window->update();
}

int HostLink::windowMessageCall(void* context, void*, uint32_t message, uintptr_t wParam, intptr_t, intptr_t* result) {
  auto* self = static_cast<HostLink*>(context);
  if (!self->windowMessage(message, wParam)) return 0;
  if (result) *result = 0;
  return 1;
}

bool HostLink::windowMessage(uint32_t message, uintptr_t wParam) {
  switch (message) {
    case kClose:
      // The desktop shell decides: to the tray, or quit after the last changes are saved. The
      // host's window is not destroyed under the app.
      if (_window) QMetaObject::invokeMethod(_window, &QWidget::close, Qt::QueuedConnection);
      return true;
    case kSettingChange:
      if (onSettingsChanged) onSettingsChanged();
      return false;
    case kActivate:
      if ((wParam & 0xFFFF) != 0 && _shell) _shell->hostActivated();
      return false;  // the host gives its content the focus
    default:
      return false;
  }
}

}  // namespace bw
