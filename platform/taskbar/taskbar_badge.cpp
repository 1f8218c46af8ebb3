#include "platform/taskbar/taskbar_badge.h"

#include <QWidget>

#if defined(_WIN32)
#include <shobjidl.h>
#include <windows.h>
#else
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>
#endif

namespace bw {

namespace {

#if defined(_WIN32)

class TaskbarListBadge final : public TaskbarBadge {
 public:
  explicit TaskbarListBadge(QWidget* window) : _window(window) {}
  ~TaskbarListBadge() override {
    if (_list) _list->Release();
  }

  bool set(int count, const QString& iconPath, const QString& description) override {
    Q_UNUSED(count);
    if (!ensureList()) return false;
    HICON icon = static_cast<HICON>(LoadImageW(nullptr, reinterpret_cast<LPCWSTR>(iconPath.utf16()), IMAGE_ICON, 16,
                                               16, LR_LOADFROMFILE));
    if (!icon) return false;
    const HRESULT hr = _list->SetOverlayIcon(hwnd(), icon, reinterpret_cast<LPCWSTR>(description.utf16()));
    DestroyIcon(icon);
    return SUCCEEDED(hr);
  }

  bool clear() override {
    if (!ensureList()) return false;
    return SUCCEEDED(_list->SetOverlayIcon(hwnd(), nullptr, nullptr));
  }

 private:
  HWND hwnd() const { return reinterpret_cast<HWND>(_window->winId()); }
  bool ensureList() {
    if (_list) return true;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                reinterpret_cast<void**>(&_list)))) {
      _list = nullptr;
      return false;
    }
    if (FAILED(_list->HrInit())) {
      _list->Release();
      _list = nullptr;
      return false;
    }
    return true;
  }

  QWidget* _window;
  ITaskbarList3* _list = nullptr;
};

#else

// The launcher-entry signal of the Unity/KDE/Plank docks: "Update" on the session bus with the
// desktop file's URI. Nobody listening is not a failure.
class LauncherEntryBadge final : public TaskbarBadge {
 public:
  bool set(int count, const QString&, const QString&) override { return send(count, true); }
  bool clear() override { return send(0, false); }

 private:
  static bool send(int count, bool visible) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return true;  // no desktop to show a count: nothing to do
    auto signal = QDBusMessage::createSignal(QStringLiteral("/com/canonical/unity/launcherentry/brindlewik"),
                                             QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                             QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("count"), qint64(count));
    properties.insert(QStringLiteral("count-visible"), visible);
    signal << QStringLiteral("application://brindlewik.desktop") << properties;
    return bus.send(signal);
  }
};

#endif

}  // namespace

std::unique_ptr<TaskbarBadge> makePlatformTaskbarBadge(QWidget* window) {
#if defined(_WIN32)
  return std::make_unique<TaskbarListBadge>(window);
#else
  Q_UNUSED(window);
  return std::make_unique<LauncherEntryBadge>();
#endif
}

}  // namespace bw
