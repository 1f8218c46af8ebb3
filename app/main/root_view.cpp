/*
 * Decides which page the view shows: a spinner first, then the pairing screen or the home shell.
 * The constructor starts two detached coroutines, one that restores the pairing and one that
 * checks for an update. The restore and the pairing state's change signal both end in build(),
 * which derives the page from _loading and started() and hands it to showPage(). The view may be
 * destroyed during a wait, so the coroutines test a QPointer to it before they use its members
 * again.
 */
#include "app/main/root_view.h"

#include <QPainter>
#include <QStackedLayout>
#include <QTimer>

#include "app/screens/home/home_shell.h"
#include "app/screens/pairing/pairing_screen.h"
#include "app/screens/update/update_dialogs.h"
#include "app/services/core/app_log.h"
#include "app/services/core/detached.h"
#include "app/state/app_lock_state.h"
#include "app/state/pairing_lifecycle.h"
#include "app/theme/theme_controller.h"
#include "app/utils/errors.h"
#include "app/widgets/navigator.h"

namespace bw {

namespace {

// A full-window page with a turning arc in the centre.
class Spinner : public QWidget {
 public:
  explicit Spinner(QWidget* parent = nullptr) : QWidget(parent) {
    setObjectName(QStringLiteral("rootSpinner"));
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] {
      // 30 degrees every 50 ms make a full turn in 12 ticks, or 600 ms.
      _angle = (_angle + 30) % 360;
      update();
    });
    timer->start(50);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppColors& c = appColors();
    QPainter p(this);
    p.fillRect(rect(), c.background);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(c.accentText, 4, Qt::SolidLine, Qt::RoundCap));
    const QRectF box(width() / 2.0 - 18, height() / 2.0 - 18, 36, 36);
    // drawArc counts sixteenths of a degree, counter-clockwise, so the negated start turns the arc
    // clockwise: an angle of 90 starts at -1440, and the span is 4320.
    p.drawArc(box, -_angle * 16, 270 * 16);
  }

 private:
  int _angle = 0;
};

}  // namespace

RootServices RootServices::real() {
  RootServices services;
  services.loadPairing = []() -> QCoro::Task<std::optional<PairingData>> {
    // A local of the coroutine, so the store lives until the load has finished.
    PairingStore store;
    auto loading = store.load();
    auto pairing = co_await std::move(loading);
    co_return pairing;
  };
  services.checkForUpdate = []() -> QCoro::Task<std::optional<AvailableUpdate>> {
    UpdateChecker checker(UpdateSettings::fromBuild());
    auto checking = checker.checkForUpdate();
    auto offer = co_await std::move(checking);
    co_return offer;
  };
  services.showUpdateDialog = [](QPointer<Navigator> navigator, AvailableUpdate update) -> QCoro::Task<> {
    // The dialog gets only the checker's address; the coroutine keeps the checker alive until the
    // dialog's task ends.
    UpdateChecker checker(UpdateSettings::fromBuild());
    auto showing = bw::showUpdateDialog(navigator, &checker, std::move(update));
    co_await std::move(showing);
  };
  services.pairingScreen = PairingScreenServices::real();
  return services;
}

RootView::RootView(const AppContext& context, Navigator* navigator, RootServices services, QWidget* parent)
    : QWidget(parent), _context(context), _navigator(navigator), _services(std::move(services)) {
  setObjectName(QStringLiteral("rootView"));
  _stack = new QStackedLayout(this);
  _stack->setContentsMargins(0, 0, 0, 0);
  // Made by hand because _shown already starts as loading, and showPage() returns at once for the
  // page it believes is shown.
  _page = new Spinner(this);
  _stack->addWidget(_page);

  if (_context.pairing) {
    _context.pairing->setUpdateRequiredHook([self = QPointer<RootView>(this)] {
      // The hook can outlive the view, and the flag lets it start one check at most, besides the
      // one at construction.
      if (!self || self->_updateHookRan) return;
      self->_updateHookRan = true;
      detached(self->checkUpdate());
    });
    _context.pairing->connectChanged(this, [this] { build(); });
  }
  detached(restore());
  detached(checkUpdate());
}

QCoro::Task<> RootView::restore() {
  QPointer<RootView> self(this);
  std::optional<PairingData> pairing;
  try {
    auto loading = _services.loadPairing();
    pairing = co_await std::move(loading);
  } catch (...) {
    pairing.reset();  // an unreadable file counts as none
  }
  if (!self) co_return;
  if (!pairing || !_context.pairing) {
    // Taken beforehand so that nothing after build() reads a member of the view.
    AppLockState* lock = _context.appLock;
    _loading = false;
    build();
    if (lock) {
      auto forgetting = lock->forget();  // a lock never guards the pairing screen
      co_await std::move(forgetting);
    }
    co_return;
  }
  // The spinner stays until the start has reported started or failed: the pairing screen would
  // ask the service for a new pairing at once.
  try {
    auto starting = _context.pairing->start(std::move(*pairing));
    co_await std::move(starting);
  } catch (...) {
    // A failed start is logged and the view goes on: build() shows the pairing screen if started()
    // is still false.
    AppLog::write(QStringLiteral("uncaught"), errorText(std::current_exception()));
  }
  if (!self) co_return;
  _loading = false;
  build();
}

QCoro::Task<> RootView::checkUpdate() {
  QPointer<RootView> self(this);
  ++_updateChecks;
  std::optional<AvailableUpdate> offer;
  try {
    auto checking = _services.checkForUpdate();
    offer = co_await std::move(checking);
  } catch (...) {
  }
  // A failed check leaves the offer empty and so ends as quietly as one that found no update.
  if (!self || !offer || !_navigator) co_return;
  auto showing = _services.showUpdateDialog(_navigator, std::move(*offer));
  co_await std::move(showing);
}

void RootView::build() {
  const bool started = _context.pairing && _context.pairing->started();
  // Only the step from started to not started counts, so a launch without a pairing closes no
  // pages.
  if (_wasStarted && !started) {
    // After this frame: every page above the first closes (dialogs too), then the lock goes.
    QTimer::singleShot(0, this, [this] {
      if (_navigator) _navigator->popToFirst();
      if (_context.appLock) detached(_context.appLock->forget());
    });
  }
  _wasStarted = started;
  // A state that reports started ends the spinner even while its network loads still run.
  if (started) _loading = false;
  showPage(_loading ? Shown::loading : started ? Shown::home : Shown::pairing);
}

void RootView::showPage(Shown shown) {
  // Repeated change signals with the same outcome keep the present page and whatever state it
  // holds.
  if (shown == _shown) return;
  _shown = shown;
  QWidget* next = nullptr;
  switch (shown) {
    case Shown::loading: next = new Spinner(this); break;
    case Shown::pairing: next = new PairingScreen(_context.pairing, _services.pairingScreen, this); break;
    case Shown::home: next = new HomeShell(_context, _navigator, this); break;
  }
  _stack->addWidget(next);
  // The new page is current before the old one leaves the stack. removeWidget() does not delete,
  // and deleteLater() lets an old page whose own action led here finish its handler.
  _stack->setCurrentWidget(next);
  _stack->removeWidget(_page);
  _page->deleteLater();
  _page = next;
  emit shownChanged(shown);
}

}  // namespace bw
