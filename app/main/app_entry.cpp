#include "app/main/app_entry.h"

#include "app/main/main_window.h"
#include "app/services/core/app_log.h"
#include "app/services/prefs/language_setting.h"
#include "app/utils/errors.h"
#include "app/utils/paths.h"
#include "app/widgets/emoji_pixmap_cache.h"

#include <QApplication>
#include <QTimer>

#include <exception>

namespace bw {

int runApp(int argc, char** argv, const char* dataDir) {
  configureApplicationIdentity();
  QApplication app(argc, argv);
  app.setApplicationDisplayName(QStringLiteral("Brindlewik"));
  if (dataDir) EmojiPixmapCache::instance().setDataDir(QString::fromUtf8(dataDir));

  // A failure that escapes everything else still reaches the log before the process ends.
  std::set_terminate([] {
    AppLog::write(QStringLiteral("uncaught"), errorText(std::current_exception()));
    std::abort();
  });

  std::unique_ptr<MainWindow> window;
  try {
    window = std::make_unique<MainWindow>();
  } catch (const std::exception& e) {
    AppLog::write(QStringLiteral("window failed"), errorText(e));
    return 1;
  }
  applySavedLanguage();
  window->show();
  // Smoke tests start the whole program and let it quit by itself.
  if (const int quitAfter = qEnvironmentVariableIntValue("BW_QUIT_AFTER_MS"); quitAfter > 0) {
    QTimer::singleShot(quitAfter, &app, &QCoreApplication::quit);
  }
  return app.exec();
}

}  // namespace bw
