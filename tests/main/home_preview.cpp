// Starts the frame the way the program does, with a central state that has started, and reports
// the first painted frame of the home shell: its time since launch (BW_LAUNCH_NS, the launcher's
// CLOCK_MONOTONIC), or a picture of the window (--shot file.png). --theme light|dark picks the
// theme, --unread n the count on the rail, --chats demo lists a dozen chats (--chats select: in
// selection mode with two ticked, while the relay is down).

#include <QApplication>
#include <QPainter>
#include <QTimer>

#include <cstdio>
#include <ctime>

#include "app/main/app_frame.h"
#include "app/main/main_window.h"
#include "app/services/core/detached.h"
#include "app/services/shell/desktop_shell.h"
#include "app/state/app_lock_state.h"
#include "app/state/appearance_state.h"
#include "app/state/call_states.h"
#include "app/theme/theme_controller.h"
#include "app/utils/paths.h"
#include "app/screens/chats/chat_list_pane.h"
#include "app/widgets/emoji_pixmap_cache.h"
#include "tests/screens/chats/chat_list_fixture.h"
#include "tests/support/fake_app_states.h"

namespace {

qint64 monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

class FirstPaint : public QObject {
 public:
  std::function<void()> onPainted;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->objectName() == QLatin1String("homeShell") && onPainted) {
      auto done = std::move(onPainted);
      onPainted = nullptr;
      QTimer::singleShot(0, done);  // after this paint has been drawn
    }
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  bw::configureApplicationIdentity();
  QApplication app(argc, argv);
  QString shot;
  QString themeName = QStringLiteral("light");
  int unread = 7;
  QString chats;
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == QLatin1String("--shot")) shot = args[i + 1];
    if (args[i] == QLatin1String("--theme")) themeName = args[i + 1];
    if (args[i] == QLatin1String("--unread")) unread = args[i + 1].toInt();
    if (args[i] == QLatin1String("--chats")) chats = args[i + 1];
  }

  bw::ThemeController theme;
  bw::test::FakeCentralState central;
  std::unique_ptr<bw::DedaroRarod> state;
  if (!chats.isEmpty()) {
    state = bw::test::makeUnstartedState(QDir::tempPath() + QStringLiteral("/bw-home-preview"));
    bw::test::fillDemoChats(*state);
    bw::EmojiPixmapCache::instance().setDataDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../../out/data"));
    if (chats == QLatin1String("select")) {
      state->connected = false;
      state->offlineShown = true;
    }
  }
  central.isStarted = true;
  central.unread = unread;
  central.self = bw::test::FakeCentralState::user(QStringLiteral("me"), QStringLiteral("mila"));
  bw::test::FakeVerifier verifier;
  bw::AppearanceState appearance;
  bw::AppLockState lock(&verifier);
  bw::MainWindow window;
  window.resize(1100, 720);
  bw::DesktopShell& shell = bw::DesktopShell::instance();
  shell.setWindow(&window);
  FirstPaint firstPaint;
  app.installEventFilter(&firstPaint);
  firstPaint.onPainted = [&] {
    if (chats == QLatin1String("select")) {
      if (auto* pane = window.findChild<bw::ChatListPane*>()) {
        pane->toggleSelectMode();
        pane->toggle(QStringLiteral("dm:u-ana"));
        pane->toggle(QStringLiteral("group:g-family"));
        pane->repaint();
      }
    }
    if (!shot.isEmpty()) {
      window.grab().save(shot);
    } else {
      const qint64 launched = qEnvironmentVariable("BW_LAUNCH_NS").toLongLong();
      std::printf("first_frame_ns %lld\n", static_cast<long long>(monotonicNs() - launched));
      std::fflush(stdout);
    }
    QCoreApplication::exit(0);
  };

  // Named, so that its captures outlive every suspension.
  auto boot = [&]() -> QCoro::Task<> {
    auto loading = appearance.load();
    co_await std::move(loading);
    theme.applyNow(themeName == QLatin1String("dark") ? bw::ThemeMode::dark : bw::ThemeMode::light);
    auto init = shell.init();
    co_await std::move(init);
    bw::RootServices services;
    services.loadPairing = []() -> QCoro::Task<std::optional<bw::PairingData>> { co_return bw::PairingData{}; };
    services.checkForUpdate = []() -> QCoro::Task<std::optional<bw::AvailableUpdate>> { co_return std::nullopt; };
    services.showUpdateDialog = [](QPointer<bw::Navigator>, bw::AvailableUpdate) -> QCoro::Task<> { co_return; };
    bw::AppContext context{&central, &central, &appearance, &lock, &bw::CallState::instance(),
                           &bw::GroupCallState::instance(), &shell, state.get()};
    window.setFrame(new bw::AppFrame(context, std::move(services)));
    window.show();
    QTimer::singleShot(0, &central, [&] { central.finishStart(); });
  };
  bw::detached(boot());
  return app.exec();
}
