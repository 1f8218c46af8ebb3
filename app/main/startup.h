#pragma once
// The start-up order before the first frame. Each step is a replaceable function so that tests
// can trace the order; `real()` fills them with the program's own.

#include <functional>

#include <QString>
#include <qcoro/qcorotask.h>

namespace bw {

class AppearanceState;
class AppLockState;

struct StartupSteps {
  std::function<void(const QString& step)> trace = [](const QString&) {};
  std::function<void()> loadDrafts;           // not waited for
  std::function<void()> installErrorHooks;
  std::function<void()> initMedia;
  std::function<void()> wipeOldSessions;      // not waited for
  std::function<void()> cleanupOldInstallers;  // not waited for
  std::function<AppearanceState*()> makeAppearance;
  std::function<AppLockState*()> makeAppLock;
  std::function<void(AppLockState*)> startLockLoad;             // not waited for
  std::function<QCoro::Task<>(AppearanceState*)> loadAppearance;  // waited for: the first frame is right
  std::function<void(AppLockState*)> setHideSender;
  std::function<QCoro::Task<>()> initShell;                      // waited for
  std::function<void(AppearanceState*, AppLockState*)> showFrame;
};

// Runs the steps in their fixed order.
QCoro::Task<> runStartup(StartupSteps steps);

// Qt's reports of errors go to the log as well as to the console.
void installToolkitErrorHook();

}  // namespace bw
