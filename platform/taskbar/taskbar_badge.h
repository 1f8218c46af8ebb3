#pragma once
// The unread badge on the app's taskbar entry. Windows: ITaskbarList3's overlay icon. Linux: the
// launcher-entry count over D-Bus, which docks and panels that offer it show; elsewhere nothing.

#include <memory>

#include <QString>

class QWidget;

namespace bw {

class TaskbarBadge {
 public:
  virtual ~TaskbarBadge() = default;
  // Shows `count` (above 0), drawn by `iconPath` where the platform draws icons. False on failure.
  virtual bool set(int count, const QString& iconPath, const QString& description) = 0;
  virtual bool clear() = 0;
};

// `window` is the main window (its native handle carries the overlay on Windows).
std::unique_ptr<TaskbarBadge> makePlatformTaskbarBadge(QWidget* window);

}  // namespace bw
