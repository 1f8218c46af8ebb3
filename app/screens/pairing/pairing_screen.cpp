/*
 * Drives pairing from the first QR code to the started central state. The constructor builds the
 * labels, then _newCode obtains an attempt, a repeating timer calls _poll on it, and an answer
 * goes to _finishLinking, which saves the pairing and starts the state. These steps change only
 * fields such as _session, _expiresAt, _error and _linked; _rebuild turns the fields into what is
 * shown and has to follow a change. The coroutines can outlive the screen, so after a wait they
 * check their LifeGuard before touching a member.
 */
#include "app/screens/pairing/pairing_screen.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/l10n/tr.h"
#include "app/screens/pairing/qr_code_box.h"
#include "app/services/core/app_log.h"
#include "app/services/core/detached.h"
#include "app/services/pairing/pairing_session.h"
#include "app/state/pairing_lifecycle.h"
#include "app/theme/theme_controller.h"
#include "app/utils/errors.h"
#include "app/utils/life_guard.h"

namespace bw {

namespace {

// The padding lies inside this width: at most 420 - 2 * 24 = 372 px remain for the texts, which
// also holds the 280 px code box.
constexpr int kColumnWidth = 420;
constexpr int kPadding = 24;

// HexRgb drops the alpha channel, so a translucent colour has to be blended with its background
// before it comes here.
QString colourCss(const QColor& colour) { return QStringLiteral("color: %1;").arg(colour.name(QColor::HexRgb)); }

QLabel* centredLabel(QWidget* parent, int pixelSize) {
  auto* label = new QLabel(parent);
  label->setAlignment(Qt::AlignHCenter);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  label->setFont(font);
  return label;
}

}  // namespace

// Rounds down to whole seconds and pads them to two digits: 65 400 ms gives 65 s and so "1:05".
// Exactly 0 still gives "0:00".
QString pairingCountdownText(std::chrono::milliseconds left) {
  if (left.count() < 0) return {};
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left).count();
  return l10n().pairingNewCodeIn(QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar(u'0')));
}

PairingScreen::PairingScreen(PairingLifecycle* state, PairingScreenServices services, QWidget* parent)
    : QWidget(parent), _state(state), _services(std::move(services)) {
  setObjectName(QStringLiteral("pairingScreen"));
  // Only the clock and the ticker have a fallback; start and save have to come from the caller.
  if (!_services.now) _services.now = [] { return QDateTime::currentDateTime(); };
  if (!_services.every) _services.every = &qtTicker;

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 14);
  outer->setSpacing(0);
  outer->addStretch(1);
  auto* column = new QWidget(this);
  column->setMaximumWidth(kColumnWidth);
  column->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  layout->setSpacing(0);

  _title = centredLabel(column, 26);
  QFont titleFont = _title->font();
  titleFont.setWeight(QFont::ExtraBold);
  _title->setFont(titleFont);
  layout->addWidget(_title);
  layout->addSpacing(12);
  _instructions = centredLabel(column, 14);
  layout->addWidget(_instructions);
  layout->addSpacing(24);
  _box = new QrCodeBox(column);
  layout->addWidget(_box, 0, Qt::AlignHCenter);
  layout->addSpacing(12);
  _status = centredLabel(column, 14);
  _status->setObjectName(QStringLiteral("pairingStatus"));
  layout->addWidget(_status);
  _errorLine = centredLabel(column, 14);
  _errorLine->setObjectName(QStringLiteral("pairingError"));
  _errorLine->setContentsMargins(0, 12, 0, 0);
  layout->addWidget(_errorLine);
  // After an unlink the service did not confirm, the phone may still list this computer.
  _unlinkNotice = centredLabel(column, 13);
  _unlinkNotice->setObjectName(QStringLiteral("pairingUnlinkNotice"));
  _unlinkNotice->setContentsMargins(0, 12, 0, 0);
  layout->addWidget(_unlinkNotice);
  layout->addSpacing(24);
  _note = centredLabel(column, 12);
  layout->addWidget(_note);
  // Side stretches rather than an alignment, so the wrapped texts get their height for the width.
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  row->addWidget(column, 100);
  row->addStretch(1);
  outer->addLayout(row);
  outer->addStretch(1);
  if (QWidget* footer = _services.makeFooter ? _services.makeFooter() : nullptr) {
    footer->setParent(this);
    outer->addWidget(footer, 0, Qt::AlignHCenter);
  }

  if (auto* theme = ThemeController::instance()) connect(theme, &ThemeController::changed, this, [this] { _rebuild(); });
  // Needs all the labels and the box in place, as it writes to each of them without a null check.
  _rebuild();
  detached(_newCode());
  _ticker = _services.every(kTickEvery, [self = QPointer<PairingScreen>(this)] {
    if (self) self->_tick();
  });
}

// The timers go with the screen; an attempt start or a poll still in flight finds it gone.
PairingScreen::~PairingScreen() = default;

bool PairingScreen::showsCode() const { return !_box->showsSpinner(); }

// Can be non-empty while showsCode is false, since the box keeps its spinner when the payload
// could not be rendered.
QString PairingScreen::codeText() const { return !_linked && _session ? _session->qrData() : QString(); }

QString PairingScreen::statusText() const { return _status->text(); }

QString PairingScreen::errorText() const { return _error.value_or(QString()); }
// isHidden reports the label's own flag, so the answer is right even before the screen itself has
// been shown.
QString PairingScreen::unlinkNoticeText() const { return _unlinkNotice->isHidden() ? QString() : _unlinkNotice->text(); }

// Drops the current attempt before asking for the next, so the spinner shows meanwhile. _error is
// left alone until an attempt succeeds, which keeps the reason for the change readable.
QCoro::Task<> PairingScreen::_newCode() {
  const LifeGuard alive(this);
  QPointer<PairingScreen> self(this);
  _pollTimer.reset();
  _session.reset();
  // With no expiry set, _tick cannot launch a further attempt each second while this one is still
  // starting.
  _expiresAt.reset();
  _rebuild();
  const int attempt = ++_attempts;
  // A local copy keeps the function object, and the captures its coroutine reads, alive if the
  // screen goes during the wait.
  auto starting = _services.start;
  std::shared_ptr<PairingAttempt> started;
  bool failed = false;
  try {
    auto task = starting();
    started = co_await std::move(task);
  } catch (...) {
    failed = true;  // the service's own status text is not shown
  }
  // The guard comes first because the other two tests read members. If this is attempt 3 and
  // _attempts is already 4, the result is dropped; the same holds if an earlier attempt has linked
  // meanwhile.
  if (!alive || attempt != _attempts || _linked) co_return;
  if (failed || !started) {
    _error = l10n().pairingUnreachable();
    // The expiry doubles as the retry time: the countdown runs down from 10 seconds and _tick then
    // calls _newCode as it does for an expired code.
    _expiresAt = _services.now().addSecs(kRetryAfter.count());
    _rebuild();
    co_return;
  }
  _session = std::move(started);
  _expiresAt = _services.now().addSecs(kCodeLife.count());
  _error.reset();
  _pollTimer = _services.every(kPollEvery, [self] {
    if (self) detached(self->_poll());
  });
  _rebuild();
}

void PairingScreen::_tick() {
  // Strictly later, so a code at exactly its expiry still shows 0:00. Once linked, expiry no
  // longer matters and must not replace the attempt being stored.
  if (_expiresAt && _services.now() > *_expiresAt && !_linked) {
    detached(_newCode());
    return;
  }
  _rebuild();
}

// Asks the current attempt once for an answer. The timer fires each 1.5 s however long a poll
// takes, so a tick that finds this attempt's poll in flight returns at once.
QCoro::Task<> PairingScreen::_poll() {
  if (!_session || _polling == _session || _linked) co_return;
  const LifeGuard alive(this);
  // Own reference: _newCode may reset _session during the wait, and the attempt has to survive
  // until its poll ends.
  std::shared_ptr<PairingAttempt> attempt = _session;
  _polling = attempt;
  auto save = _services.save;
  std::optional<PairingData> data;
  // The handlers only record the outcome, so one check for a destroyed screen below covers them
  // all before any member is used.
  enum class Outcome { answered, tampered, expired, failed } outcome = Outcome::answered;
  try {
    auto polling = attempt->poll();
    data = co_await std::move(polling);
  } catch (const PairingTampered&) {
    outcome = Outcome::tampered;
  } catch (const PairingExpired&) {
    outcome = Outcome::expired;
  } catch (...) {
    outcome = Outcome::failed;  // the next tick of the poll timer tries again
  }
  if (!alive) {
    // The phone has linked this computer: keep the pairing for the next start even so.
    if (data) {
      try {
        auto saving = save(std::move(*data));
        co_await std::move(saving);
      } catch (...) {
        detached(AppLog::write(QStringLiteral("[pairing] save failed"), bw::errorText(std::current_exception())));
      }
    }
    co_return;
  }
  // Clears only its own mark. If attempt A returns late while B is being polled, _polling holds B
  // and has to stay, or B could be polled twice at once.
  if (_polling == attempt) _polling.reset();
  switch (outcome) {
    case Outcome::answered:
      // No data means the phone has not answered yet, and the next tick asks again. An answer is
      // accepted even from an attempt that has been replaced since.
      if (data) {
        auto finishing = _finishLinking(std::move(*data));
        co_await std::move(finishing);
      }
      break;
    case Outcome::tampered:
      _pollTimer.reset();
      _error = l10n().pairingTampered();
      _linked = false;
      _rebuild();
      detached(_newCode());
      break;
    case Outcome::expired:
      // An attempt already replaced has its successor on the way or shown.
      if (!_linked && attempt == _session) detached(_newCode());
      break;
    case Outcome::failed:
      break;
  }
}

// Saves first and starts the state second, so the state does not start with a pairing that failed
// to be stored. A failure in either step is logged, shown as an error and followed by a new code.
QCoro::Task<> PairingScreen::_finishLinking(PairingData data) {
  const LifeGuard alive(this);
  // Set before the first wait: from here _tick stops replacing codes, _poll returns early and an
  // attempt still starting is discarded.
  _linked = true;
  _pollTimer.reset();
  _rebuild();
  // Copies: the screen may be gone while these run.
  auto save = _services.save;
  PairingLifecycle* state = _state;
  try {
    // Passes a copy, because the start below needs the data again.
    auto saving = save(data);
    co_await std::move(saving);
    if (!alive) co_return;
    // Thrown into the handler below so that a null state is treated like any other failed link.
    if (!state) throw StateError("no central state");
    auto starting = state->start(std::move(data));
    co_await std::move(starting);
  } catch (...) {
    detached(AppLog::write(QStringLiteral("[pairing] linking failed"), bw::errorText(std::current_exception())));
    // A state that already reports started has replaced this screen by the home shell.
    if (!alive || (state && state->started())) co_return;
    _linked = false;
    _error = l10n().pairingLinkFailed();
    _rebuild();
    detached(_newCode());
  }
}

// Derives the whole display from the fields, so it can be called at any time and repeatedly. The
// one-second tick relies on this to move the countdown, and theme and language changes to refresh
// colours and texts.
void PairingScreen::_rebuild() {
  const AppColors& c = appColors();
  const QColor muted = compositeOver(c.text, 0.6, c.background);
  _title->setText(l10n().appTitle());
  _title->setStyleSheet(colourCss(c.text));
  _instructions->setText(l10n().pairingInstructions());
  _instructions->setStyleSheet(colourCss(c.text));
  // An empty text brings up the spinner, both between attempts and while linking.
  _box->setCode(_linked || !_session ? QString() : _session->qrData());
  QString status;
  if (_linked) {
    status = l10n().pairingLinking();
  } else if (_expiresAt) {
    status = pairingCountdownText(std::chrono::milliseconds(_services.now().msecsTo(*_expiresAt)));
  }
  _status->setText(status);
  _status->setVisible(!status.isEmpty());
  _status->setStyleSheet(colourCss(muted));
  const bool unconfirmed = _state && _state->unlinkUnconfirmed();
  _unlinkNotice->setText(unconfirmed ? l10n().linkedUnlinkUnconfirmed() : QString());
  _unlinkNotice->setVisible(unconfirmed);
  _errorLine->setText(_error.value_or(QString()));
  _errorLine->setVisible(_error.has_value());
  _errorLine->setStyleSheet(colourCss(QColor::fromRgba(AppColors::kDestructive)));
  _note->setText(l10n().pairingSecurityNote());
  _note->setStyleSheet(colourCss(muted));
  update();
}

void PairingScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A change event can arrive before the constructor has made the labels; _title is null until
  // then.
  if (event->type() == QEvent::LanguageChange && _title) _rebuild();
}

void PairingScreen::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), appColors().background); }

}  // namespace bw
