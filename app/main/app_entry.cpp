/*
 * Runs the program from the host's call to the exit code. It claims the single instance, creates
 * the long-lived objects as locals, describes the start as a set of steps, hands them to
 * runStartup() and enters the event loop. The steps and hooks capture those locals by reference,
 * so the locals must live until the loop has ended. The order of declaration and the explicit
 * release of the window at the end keep that true.
 */
#include "app/main/app_entry.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

#include <exception>

#include "app/main/app_frame.h"
#include "app/main/guarded_application.h"
#include "app/main/host_link.h"
#include "app/main/main_window.h"
#include "app/main/startup.h"
#include "app/services/core/app_log.h"
#include "app/services/core/detached.h"
#include "app/services/prefs/drafts.h"
#include "app/services/media/media_store.h"
#include "app/screens/settings/licences.h"
#include "app/services/shell/desktop_shell.h"
#include "app/services/update/update_check.h"
#include "app/state/app_lock_state.h"
#include "app/state/appearance_state.h"
#include "app/state/call_states.h"
#include "app/state/central_state_views.h"
#include "app/services/engine/pc_message_store.h"
#include "app/state/dedaro_rarod.h"
#include "app/theme/desktop_scheme.h"
#include "app/theme/theme_controller.h"
#include "app/utils/errors.h"
#include "app/utils/paths.h"
#include "app/widgets/emoji_pixmap_cache.h"
#include "platform/single_instance/single_instance.h"
#include "platform/user_verification/user_verifier.h"

namespace bw {

namespace {

// The lock and the socket live in the per-user application-support folder.
QString ensureAppSupportDirOrEmpty() {
  // A folder that cannot be made becomes an empty path, so the exception does not end the start
  // here.
  try {
    return ensureAppSupportDir();
  } catch (...) {
    return {};
  }
}

}  // namespace

int runApp(int argc, char** argv, const BwHostApi* hostApi) {
  configureApplicationIdentity();
  GuardedApplication app(argc, argv);
  app.setApplicationDisplayName(QStringLiteral("Brindlewik"));
  HostLink host(hostApi);
  const QString dataDir = host.dataDir();
  if (!dataDir.isEmpty()) EmojiPixmapCache::instance().setDataDir(dataDir);
  app.setQuitOnLastWindowClosed(false);  // closing to the tray keeps the app running

  // A failure that escapes everything else still reaches the log before the process ends.
  std::set_terminate([] {
    AppLog::write(QStringLiteral("uncaught"), errorText(std::current_exception()));
    // A terminate handler must not return, so the process ends here once the log line is written.
    std::abort();
  });

  SingleInstance instance(ensureAppSupportDirOrEmpty());
  // Claimed before the states and the window are created, so a second start leaves with code 0
  // without building them.
  if (!instance.claim()) return 0;  // the running one comes forward

  // Without a folder from the host, the "data" folder beside the executable is used.
  const QString assets = !dataDir.isEmpty() ? dataDir : QCoreApplication::applicationDirPath() + QStringLiteral("/data");
  ThemeController theme;
  DesktopScheme scheme;
  theme.setSystemIsDark([&scheme] { return scheme.darkOrPalette(); });
  QObject::connect(&scheme, &DesktopScheme::changed, &theme, &ThemeController::systemChanged);
  // A settings change in the host refreshes the scheme; the theme hears of it through the changed
  // signal connected above.
  host.onSettingsChanged = [&scheme] { detached(scheme.refresh()); };
  DedaroRarodOptions stateOptions;
  stateOptions.attachCallStates = true;  // the call layer shows what rings
  DedaroRarod state(stateOptions);
  CentralStateViews central(state);
  // AppLockState gets a bare pointer to the verifier, so the verifier is declared earlier and is
  // destroyed later.
  std::unique_ptr<UserVerifier> verifier = makePlatformUserVerifier();
  // These three start empty, and the last two are filled by startup steps. They are declared out
  // here because the steps pass on bare pointers, which must stay valid while the loop runs.
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<AppearanceState> appearance;
  std::unique_ptr<AppLockState> lock;
  DesktopShell& shell = DesktopShell::instance();
  bool failed = false;

  try {
    window = std::make_unique<MainWindow>();
  } catch (const std::exception& e) {
    AppLog::write(QStringLiteral("window failed"), errorText(e));
    return 1;
  }
  shell.setWindow(window.get());
  shell.setHostWindow(host.hostWindow());
  shell.setAssetsDir(assets);
  LicenceRegistry::instance().setFolder(assets + QStringLiteral("/licences"));
  // Quitting waits briefly for the last changes to reach the disk.
  shell.setFlushHook([&state]() -> QCoro::Task<> {
    // A running call ends on the relay before the process goes.
    if (CallState::instance().mirror == &state) CallState::instance().detach();
    // This coroutine reaches state through its closure, so the stored hook must not be replaced
    // while it runs. The cache is saved only for a started state, and that save is awaited before
    // the flush begins.
    if (state.started()) {
      auto cacheSave = state._saveCache();
      co_await std::move(cacheSave);
    }
    auto flush = state.messageStore->flushWithin(std::chrono::milliseconds(1500));
    co_await std::move(flush);
  });
  QObject::connect(&instance, &SingleInstance::activationRequested, &shell, [&shell] { detached(shell.showWindow()); });

  StartupSteps steps;
  // Work wrapped in detached() is started without being awaited, so these steps return before it
  // is finished.
  steps.loadDrafts = [] { detached(DraftKeeper::loadAll()); };
  steps.installErrorHooks = &installToolkitErrorHook;
  steps.initMedia = [] {};  // Qt Multimedia initialises itself on first use
  steps.wipeOldSessions = [] { detached(MediaStore::wipeOldSessions()); };
  steps.cleanupOldInstallers = [] { detached(UpdateChecker(UpdateSettings::fromBuild()).cleanupOldInstallers()); };
  // Ownership stays with the local pointer; the step returns a bare one for the later steps to
  // use.
  steps.makeAppearance = [&] {
    appearance = std::make_unique<AppearanceState>();
    appearance->setTrayRefresh([&shell] { return shell.refreshTrayMenu(); });
    return appearance.get();
  };
  steps.makeAppLock = [&] {
    lock = std::make_unique<AppLockState>(verifier.get());
    return lock.get();
  };
  steps.startLockLoad = [](AppLockState* l) { detached(l->load()); };
  // The stored choice and the system's colour scheme are both awaited before applyNow(), so the
  // theme is not set from a half-known state.
  steps.loadAppearance = [&theme, &scheme](AppearanceState* a) -> QCoro::Task<> {
    auto loading = a->load();
    co_await std::move(loading);
    auto reading = scheme.refresh();  // "system" is drawn right in the first frame too
    co_await std::move(reading);
    theme.applyNow(a->themeMode());
  };
  // The shell gets a question to ask, not a value, so each call sees the lock as it is at that
  // moment.
  steps.setHideSender = [&shell](AppLockState* l) { shell.hideSender = [l] { return l->locked(); }; };
  steps.initShell = [&shell] { return shell.init(); };
  steps.showFrame = [&](AppearanceState* a, AppLockState* l) {
    try {
      AppContext context{&central, &central, a, l, &CallState::instance(), &GroupCallState::instance(), &shell, &state};
      // The frame goes in before show(), so the window does not appear empty.
      window->setFrame(new AppFrame(context, RootServices::real()));
      host.attach(window.get(), &shell);
      window->show();
    } catch (const std::exception& e) {
      AppLog::write(QStringLiteral("window failed"), errorText(e));
      // Kept apart from the loop's exit code, so runApp() returns 1 after this failure whatever
      // code the loop gives.
      failed = true;
      QCoreApplication::exit(1);
    }
  };
  detached(runStartup(std::move(steps)));

  // Smoke tests start the whole program and let it quit by itself.
  if (const int quitAfter = qEnvironmentVariableIntValue("BW_QUIT_AFTER_MS"); quitAfter > 0) {
    // Reached only for a positive number; an unset or unreadable variable counts as 0 and sets no
    // timer.
    QTimer::singleShot(quitAfter, &app, [&shell] { detached(shell.quit()); });
  }
  const int code = app.exec();
  // Released by hand because the window is declared before appearance and lock. Left to the end of
  // the scope, it would outlive both, though its frame was given pointers to them.
  window.reset();
  return failed ? 1 : code;
}

}  // namespace bw
