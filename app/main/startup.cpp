/*
 * Runs the start-up steps one after another and copies Qt's critical and fatal messages to the
 * log. The two states made on the way are passed as raw pointers to the later steps, so they must
 * live at least until showFrame has run.
 */
#include "app/main/startup.h"

#include <QtGlobal>

#include "app/services/core/app_log.h"

namespace bw {

namespace {

QtMessageHandler gDefaultHandler = nullptr;

void toolkitMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (gDefaultHandler) gDefaultHandler(type, context, message);
  if (type == QtCriticalMsg || type == QtFatalMsg) AppLog::write(QStringLiteral("ui toolkit error"), message);
}

}  // namespace

void installToolkitErrorHook() {
  QtMessageHandler previous = qInstallMessageHandler(&toolkitMessage);
  // On a second install Qt returns toolkitMessage itself; storing that would make the handler call
  // itself without end.
  if (previous != &toolkitMessage) gDefaultHandler = previous;
}

// The steps are taken by value, so the functions stay alive in the coroutine across both waits.
QCoro::Task<> runStartup(StartupSteps steps) {
  steps.trace(QStringLiteral("loadDrafts"));
  steps.loadDrafts();
  steps.trace(QStringLiteral("installErrorHooks"));
  steps.installErrorHooks();
  steps.trace(QStringLiteral("initMedia"));
  steps.initMedia();
  steps.trace(QStringLiteral("wipeOldSessions"));
  steps.wipeOldSessions();
  steps.trace(QStringLiteral("cleanupOldInstallers"));
  steps.cleanupOldInstallers();
  steps.trace(QStringLiteral("makeAppearance"));
  AppearanceState* appearance = steps.makeAppearance();
  steps.trace(QStringLiteral("makeAppLock"));
  AppLockState* lock = steps.makeAppLock();
  steps.startLockLoad(lock);
  steps.trace(QStringLiteral("loadAppearance"));
  auto loading = steps.loadAppearance(appearance);
  co_await std::move(loading);
  steps.trace(QStringLiteral("setHideSender"));
  steps.setHideSender(lock);
  steps.trace(QStringLiteral("initShell"));
  auto init = steps.initShell();
  co_await std::move(init);
  steps.trace(QStringLiteral("showFrame"));
  steps.showFrame(appearance, lock);
}

}  // namespace bw
