/*
 * Paints an opaque cover over its whole area and turns three events, a button click, the first
 * show and the application becoming active, into calls of unlock(). That method starts a coroutine
 * on the lock state, and its answer comes back through setFailed(), which chooses the text under
 * the title. The flag _promptTookFront links the two halves of a prompt's focus change, so the
 * return it causes is not taken for the user's.
 */
#include "app/screens/lock/app_lock_screen.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

#include "app/l10n/tr.h"
#include "app/services/core/detached.h"
#include "app/state/app_lock_state.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/icons.h"
#include "app/widgets/navigator.h"

namespace bw {

namespace {

class LockIcon : public QWidget {
 public:
  explicit LockIcon(QWidget* parent) : QWidget(parent) {
    setFixedSize(56, 56);
    repaintOnThemeChange(this);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintIcon(p, Icon::lock, rect(), appColors().accentText);
  }
};

}  // namespace

AppLockScreen::AppLockScreen(AppLockState* lock, QWidget* parent) : QWidget(parent), _lock(lock) {
  setObjectName(QStringLiteral("appLockScreen"));
  repaintOnThemeChange(this);
  auto* layout = new QVBoxLayout(this);
  layout->addStretch(1);
  auto* icon = new LockIcon(this);
  layout->addWidget(icon, 0, Qt::AlignHCenter);
  layout->addSpacing(16);
  _title = new QLabel(l10n().lockTitle(), this);
  QFont titleFont = _title->font();
  titleFont.setPixelSize(20);
  titleFont.setWeight(QFont::ExtraBold);
  _title->setFont(titleFont);
  layout->addWidget(_title, 0, Qt::AlignHCenter);
  layout->addSpacing(6);
  _message = new QLabel(l10n().lockHint(), this);
  _message->setProperty("role", QStringLiteral("muted"));
  layout->addWidget(_message, 0, Qt::AlignHCenter);
  layout->addSpacing(20);
  _button = new QPushButton(l10n().lockUnlock(), this);
  _button->setProperty("role", QStringLiteral("filled"));
  connect(_button, &QPushButton::clicked, this, &AppLockScreen::unlock);
  layout->addWidget(_button, 0, Qt::AlignHCenter);
  layout->addStretch(1);

  // The app coming back to the front asks again.
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &AppLockScreen::onApplicationState);
}

void AppLockScreen::onApplicationState(Qt::ApplicationState state) {
  if (state != Qt::ApplicationActive) {
    // The prompt itself takes the front; the app coming back when it ends is no return of the
    // user, and asking again then would loop after a cancel.
    if (_lock->prompting()) _promptTookFront = true;
    return;
  }
  // Reading and clearing in one step swallows one activation per prompt: the return after the
  // prompt is ignored, the next one asks again.
  if (std::exchange(_promptTookFront, false)) return;
  unlock();
}

QString AppLockScreen::messageText() const { return _message->text(); }

void AppLockScreen::setFailed(bool failed) {
  _failed = failed;
  _message->setText(failed ? l10n().lockFailed() : l10n().lockHint());
}

void AppLockScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Show events can repeat, for instance after a hide, so the flag keeps later ones from queuing
  // another attempt.
  if (_firstShown) return;
  _firstShown = true;
  // After the first frame; an app started in the background asks once it comes to the front.
  QTimer::singleShot(0, this, [this] {
    if (QGuiApplication::applicationState() == Qt::ApplicationActive) unlock();
  });
}

void AppLockScreen::unlock() {
  if (_lock->prompting()) return;
  QPointer<AppLockScreen> self(this);
  // The values go in as parameters, not captures: parameters are copied into the coroutine frame,
  // while captures would die with the temporary lambda at the first suspension.
  detached([](QPointer<AppLockScreen> screen, AppLockState* lock) -> QCoro::Task<> {
    auto attempt = lock->unlock();
    const bool ok = co_await std::move(attempt);
    // The screen may be destroyed while the prompt is open; the QPointer is then null and the
    // answer is dropped.
    if (screen) screen->setFailed(!ok);
  }(self, _lock));
}

void AppLockScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::LanguageChange || !_title) return;
  _title->setText(l10n().lockTitle());
  _button->setText(l10n().lockUnlock());
  // The unchanged flag is passed again so that the message is fetched anew in the new language.
  setFailed(_failed);
}

void AppLockScreen::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), appColors().background); }

}  // namespace bw
