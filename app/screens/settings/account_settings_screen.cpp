/*
 * Shows the user's own profile and lets them change the photo and the username. The pane draws
 * what _central->me holds: refresh() shows progress while there is no profile and fills the rows
 * once there is one. Edits run as coroutines that send their request through _central->updateMe()
 * and report failures in a notice; they do not write the new values into the labels themselves.
 * Photo changes share _photoBusy, which setPhotoBusy() keeps in step with the buttons and the
 * progress arc. UsernameDialog checks its text through usernameError() and gives out a name only
 * after it was accepted.
 */
#include "app/screens/settings/account_settings_screen.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

#include "app/l10n/tr.h"
#include "app/screens/settings/settings_icons.h"
#include "app/services/core/detached.h"
#include "app/state/dedaro_rarod.h"
#include "app/theme/app_theme.h"
#include "app/theme/theme_controller.h"
#include "app/utils/errors.h"
#include "app/widgets/avatar_circle.h"
#include "app/widgets/avatar_image.h"
#include "app/widgets/avatar_popup.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/dialog_answer.h"
#include "app/widgets/floating_note.h"
#include "app/widgets/navigator.h"
#include "app/widgets/notice_dialog.h"
#include "app/widgets/qr_code.h"
#include "app/utils/life_guard.h"

namespace bw {

namespace {

constexpr int kAvatarSide = 88;
constexpr int kBadgeSide = 28;

// A transparent button over the avatar, and the camera badge at its bottom right.
class AvatarTap : public QAbstractButton {
 public:
  explicit AvatarTap(QWidget* parent) : QAbstractButton(parent) { setCursor(Qt::PointingHandCursor); }

 protected:
  void paintEvent(QPaintEvent*) override {
    // The button is invisible except for this ring, which shows keyboard users where the focus is.
    if (!hasFocus()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(appColors().accent, 2));
    // A pen 2 wide is centred on its outline, so an inset of 1 keeps the whole stroke inside: on a
    // side of 88 the outline runs from 1 to 87 and the stroke from 0 to 88.
    p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
  }
};

class CameraBadge : public QAbstractButton {
 public:
  explicit CameraBadge(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(kBadgeSide, kBadgeSide);
    setCursor(Qt::PointingHandCursor);
    repaintOnThemeChange(this);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColors& c = appColors();
    p.setPen(Qt::NoPen);
    // A disc in the background colour lies under the accent disc, which is inset by 2. The ring
    // left between them, 28 against 24 across, separates the badge from the photo.
    p.setBrush(c.background);
    p.drawEllipse(rect());
    p.setBrush(hasFocus() ? c.accentText : c.accent);
    p.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
    // The icon is centred by fixed numbers, 7 + 14 + 7 = 28, so they have to change together with
    // kBadgeSide.
    paintSettingsIcon(p, SettingsIcon::camera, QRectF(7, 7, 14, 14), c.onAccent);
  }
};

// The white box of the own QR code.
class QrBox : public QLabel {
 public:
  QrBox(const QImage& code, QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("accountQr"));
    setPixmap(QPixmap::fromImage(code));
    setAlignment(Qt::AlignCenter);
    // The margin is 12 on each side: an image 240 wide gives a box 264 wide.
    setFixedSize(code.width() + 24, code.height() + 24);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The box is white whatever the theme, so the code keeps a light border in dark mode too.
    p.setBrush(Qt::white);
    p.drawRoundedRect(rect(), 12, 12);
    // The painter has to end before QLabel opens its own, since a widget can have just one active
    // painter at a time.
    p.end();
    QLabel::paintEvent(event);
  }
};

const QRegularExpression& usernamePattern() {
  // The static is compiled at the first call and then reused. The $ would also match before a
  // final line break, which is one reason the text must be trimmed beforehand.
  static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z0-9_]+$"));
  return pattern;
}

}  // namespace

std::optional<QString> AccountSettingsScreen::usernameError(const QString& trimmed) {
  const AppLocalizations& t = l10n();
  // An empty name gives no error, so a cleared field shows no complaint; UsernameDialog::recheck()
  // blocks saving it separately. Length is tested before characters: "a!" is reported as too
  // short, "ab!" as having a wrong character. Lengths 3 and 24 are both accepted.
  if (trimmed.isEmpty()) return std::nullopt;
  if (trimmed.size() < 3) return t.accountUsernameTooShort();
  if (trimmed.size() > 24) return t.accountUsernameTooLong();
  if (!usernamePattern().match(trimmed).hasMatch()) return t.accountUsernamePattern();
  return std::nullopt;
}

QString AccountSettingsScreen::userLink(const QString& userId) { return QStringLiteral("brindlewik://user/") + userId; }

// The pointer is kept but not owned, and it may be null: the methods that use it test it first,
// and refresh() then stays on the progress view.
AccountSettingsScreen::AccountSettingsScreen(DedaroRarod* central, QWidget* parent)
    : SettingsPage(false, parent), _central(central) {
  setObjectName(QStringLiteral("accountSettings"));
  addSpacing(16);
  _avatarBox = new QWidget(this);
  _avatarBox->setFixedSize(kAvatarSide + 4, kAvatarSide + 4);
  _avatar = new AvatarCircle(kAvatarSide, std::nullopt, Icon::person, _avatarBox);
  _avatar->setFixedSize(kAvatarSide, kAvatarSide);
  _avatar->move(0, 0);
  // Siblings created later lie on top, so the order here is the stacking order: avatar, button,
  // badge, progress. The badge must come after the button, because they overlap at the bottom
  // right and a click there should reach the badge.
  _avatarButton = new AvatarTap(_avatarBox);
  _avatarButton->setObjectName(QStringLiteral("accountAvatar"));
  _avatarButton->setGeometry(0, 0, kAvatarSide, kAvatarSide);
  _badge = new CameraBadge(_avatarBox);
  _badge->setObjectName(QStringLiteral("accountAvatarBadge"));
  // The position is 88 + 4 - 28 = 64, so the badge spans 64 to 92 and stands 4 beyond the avatar's
  // edge.
  _badge->move(kAvatarSide + 4 - kBadgeSide, kAvatarSide + 4 - kBadgeSide);
  _avatarProgress = new ProgressArc(32, _avatarBox);
  // (88 - 32) / 2 = 28 centres the arc on the avatar, not on the slightly larger box.
  _avatarProgress->move((kAvatarSide - 32) / 2, (kAvatarSide - 32) / 2);
  _avatarProgress->hide();
  connect(_badge, &QAbstractButton::clicked, this, [this] { detached(pickAvatar()); });
  // With a photo the click opens the popup, which offers to change or remove it; without one there
  // is nothing to show, so it goes straight to the picker.
  connect(_avatarButton, &QAbstractButton::clicked, this, [this] {
    if (_central && _central->me && _central->me->fullAvatarUrl()) {
      detached(openPopup());
    } else {
      detached(pickAvatar());
    }
  });
  addWidget(_avatarBox, Qt::AlignHCenter);
  addSpacing(12);
  _line = addText({}, Qt::AlignHCenter);
  _line->setObjectName(QStringLiteral("accountLine"));
  QFont lineFont = _line->font();
  lineFont.setPixelSize(14);
  _line->setFont(lineFont);
  addSpacing(12);
  _username = addRow(rowIcon(SettingsIcon::at), {}, [this] { detached(editUsername()); });
  _username->setTrailing(ListRow::Trailing::chevron);
  _qr = addRow(rowIcon(SettingsIcon::qrCode), {}, [this] {
    if (_central && _central->me) detached(showQr(_central->me->id()));
  });
  _qr->setTrailing(ListRow::Trailing::chevron);
  _delete = addRow(rowIcon(SettingsIcon::deleteForever), {});
  // The row has no click handler and stays disabled; it is there for its title and subtitle.
  _delete->setEnabled(false);
  refreshOn(_central, this, [this] { refresh(); });
  refresh();
}

QString AccountSettingsScreen::phoneLine() const { return _line->text(); }

void AccountSettingsScreen::refresh() {
  const AppLocalizations& t = l10n();
  setTitle(t.sectionAccount());
  // A copy of the profile is taken, so the values below belong to one state of it.
  const std::optional<ZevovoDoze> me = _central ? _central->me : std::nullopt;
  if (!me) {
    showProgress();
    return;
  }
  showList();
  _avatar->setUrl(me->fullAvatarUrl());
  _avatarButton->setAccessibleName(t.sectionAccount());
  _badge->setAccessibleName(t.avatarChangePhoto());
  QStringList parts;
  // Missing and empty values are both left out, so the separator appears only between two real
  // parts: a phone without a username shows as the phone alone.
  if (me->phone() && !me->phone()->isEmpty()) parts.append(*me->phone());
  if (me->username() && !me->username()->isEmpty()) parts.append(*me->username());
  _line->setText(parts.join(QStringLiteral(" · ")));
  _username->setTitle(t.accountUsername());
  _username->setSubtitle(me->username() && !me->username()->isEmpty() ? *me->username() : t.accountNotSet());
  _qr->setTitle(t.accountQrCode());
  _qr->setSubtitle(t.accountQrSubtitle());
  _delete->setTitle(t.accountDelete());
  _delete->setSubtitle(t.accountDeleteSubtitle());
}

// Both buttons are disabled together, because either can start a photo change. A caller that sets
// this to true has to set it back to false on success and on failure.
void AccountSettingsScreen::setPhotoBusy(bool busy) {
  _photoBusy = busy;
  _avatarProgress->setVisible(busy);
  _avatarButton->setEnabled(!busy);
  _badge->setEnabled(!busy);
}

QCoro::Task<> AccountSettingsScreen::editUsername() {
  const LifeGuard self(this);
  DedaroRarod* central = _central;
  if (!central || !central->me) co_return;
  auto* dialog = new UsernameDialog(central->me->username().value_or(QString()));
  openDialogOver(this, dialog);
  auto answer = dialogAnswer(this, dialog);
  const std::optional<int> result = co_await std::move(answer);
  // An empty answer also differs from Accepted, so a dialog that ended without a result changes
  // nothing.
  if (!self || result != QDialog::Accepted) co_return;
  const QString name = dialog->chosen();
  if (name.isEmpty()) co_return;
  // The exception is carried out of the catch block because co_await is not allowed inside a
  // handler, and the notice below has to be awaited.
  std::exception_ptr failure;
  try {
    auto updating = central->updateMe([central, name]() -> QCoro::Task<ZevovoDoze> {
      // The api is tested when the request runs, not when the dialog opens. The StateError ends in
      // the catch below like a failed request.
      if (!central->api) throw StateError(kLinkAgain);
      return central->api->setUsername(name);
    });
    co_await std::move(updating);
  } catch (...) {
    failure = std::current_exception();
  }
  // Success needs no message here.
  if (!failure || !self) co_return;
  auto shown = showUsernameError(this, failure);
  co_await std::move(shown);
}

QCoro::Task<> AccountSettingsScreen::showQr(QString userId) {
  const AppLocalizations& t = l10n();
  auto* dialog = new QDialog();
  dialog->setObjectName(QStringLiteral("accountQrDialog"));
  dialog->setWindowTitle(t.accountYourQr());
  // The content is 300 wide and the layout adds margins of 24 on both sides, 348 in all. The QR
  // box fits in the 300.
  dialog->setFixedWidth(300 + 48);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(24, 20, 24, 16);
  auto* title = new QLabel(t.accountYourQr(), dialog);
  title->setProperty("role", QStringLiteral("dialogTitle"));
  layout->addWidget(title);
  layout->addSpacing(12);
  auto* text = new QLabel(t.accountQrText(), dialog);
  text->setWordWrap(true);
  text->setProperty("role", QStringLiteral("muted"));
  layout->addWidget(text);
  layout->addSpacing(12);
  layout->addWidget(new QrBox(renderQrCode(userLink(userId), 240), dialog), 0, Qt::AlignHCenter);
  layout->addSpacing(12);
  auto* close = new QPushButton(t.settingsClose(), dialog);
  close->setObjectName(QStringLiteral("accountQrClose"));
  connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
  layout->addWidget(close, 0, Qt::AlignRight);
  openDialogOver(this, dialog);
  close->setFocus();
  // The code closes with the screen; the wait ends with it.
  auto answer = dialogAnswer(this, dialog);
  co_await std::move(answer);
}

QCoro::Task<> AccountSettingsScreen::pickAvatar() {
  const LifeGuard self(this);
  if (_photoBusy) co_return;
  DedaroRarod* central = _central;
  std::exception_ptr failure;
  bool changed = false;
  try {
    auto picking = pickAvatarJpeg(this);
    std::optional<QByteArray> jpeg = co_await std::move(picking);
    // Ending here leaves the busy state untouched, as it is set only once there is a picture to
    // upload.
    if (!jpeg || !self || !central) co_return;
    setPhotoBusy(true);
    auto updating = central->updateMe([central, bytes = *jpeg]() -> QCoro::Task<ZevovoDoze> {
      if (!central->api) throw StateError(kLinkAgain);
      return central->api->uploadAvatar(bytes);
    });
    co_await std::move(updating);
    // Reached only when nothing above threw, so it tells a finished upload from a failure.
    changed = true;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  // This also runs when picking itself failed, before the pane was made busy; clearing it then
  // changes nothing.
  setPhotoBusy(false);
  const AppLocalizations& t = l10n();
  if (changed) {
    showFloatingNote(window(), t.accountPhotoUpdated());
  } else if (failure) {
    bool format = false;
    try {
      // Throwing the stored exception again is how its type is found out. A FormatError becomes a
      // warning that the file is no usable image; other failures show their own text.
      std::rethrow_exception(failure);
    } catch (const FormatError&) {
      format = true;
    } catch (...) {
    }
    auto shown = format ? showWarningNotice(this, t.settingsUnsupportedImage(), t.settingsNotAnImage())
                        : showErrorNotice(this, t.accountPhotoFailed(), failureText(failure));
    co_await std::move(shown);
  }
}

QCoro::Task<> AccountSettingsScreen::removeAvatar() {
  const LifeGuard self(this);
  DedaroRarod* central = _central;
  if (!central || _photoBusy) co_return;
  // The pane becomes busy before the first wait, so a second removal or a new photo cannot start
  // from here meanwhile.
  setPhotoBusy(true);
  std::exception_ptr failure;
  try {
    auto updating = central->updateMe([central]() -> QCoro::Task<ZevovoDoze> {
      if (!central->api) throw StateError(kLinkAgain);
      return central->api->removeAvatar();
    });
    co_await std::move(updating);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  // The buttons come back before the error notice, so they do not stay disabled until it is
  // closed.
  setPhotoBusy(false);
  if (failure) {
    auto shown = showErrorNotice(this, l10n().accountRemoveFailed(), failureText(failure));
    co_await std::move(shown);
  }
}

QCoro::Task<> AccountSettingsScreen::openPopup() {
  // The popup's buttons call back later, outside this coroutine.
  QPointer<AccountSettingsScreen> self(this);
  // The click handler has tested the same things, but the URL is dereferenced below, so the method
  // checks for itself.
  if (!_central || !_central->me || !_central->me->fullAvatarUrl()) co_return;
  auto showing = AvatarPopup::show(
      this, *_central->me->fullAvatarUrl(), l10n().sectionAccount(),
      [self] {
        if (self) detached(self->pickAvatar());
      },
      [self] {
        if (self) detached(self->removeAvatar());
      },
      l10n().accountRemovePhoto());
  co_await std::move(showing);
}

UsernameDialog::UsernameDialog(const QString& current, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("usernameDialog"));
  const AppLocalizations& t = l10n();
  setWindowTitle(t.accountUsername());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 16);
  auto* title = new QLabel(t.accountUsername(), this);
  title->setProperty("role", QStringLiteral("dialogTitle"));
  layout->addWidget(title);
  layout->addSpacing(12);
  _field = new QLineEdit(current, this);
  _field->setObjectName(QStringLiteral("usernameField"));
  _field->setPlaceholderText(t.accountUsername());
  _field->setFixedWidth(360);
  layout->addWidget(_field);
  _error = new QLabel(this);
  _error->setObjectName(QStringLiteral("usernameError"));
  _error->setStyleSheet(QStringLiteral("color: #D64545;"));
  layout->addWidget(_error);
  auto* help = new QLabel(t.accountUsernameHelp(), this);
  help->setProperty("role", QStringLiteral("muted"));
  layout->addWidget(help);
  layout->addSpacing(12);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(t.dialogCancel(), this);
  cancel->setObjectName(QStringLiteral("usernameCancel"));
  cancel->setProperty("role", QStringLiteral("text"));
  // With autoDefault on, Enter in the field could press a button by itself. It is off for both
  // buttons, and keyPressEvent() decides what Enter does.
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(cancel);
  _save = new QPushButton(t.accountSave(), this);
  _save->setObjectName(QStringLiteral("usernameSave"));
  _save->setAutoDefault(false);
  connect(_save, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addWidget(_save);
  layout->addLayout(buttons);
  connect(_field, &QLineEdit::textChanged, this, [this] { recheck(); });
  // The initial text was set before the signal was connected, so the first check is made by hand.
  recheck();
  _field->setFocus();
}

// isHidden() tells whether the label itself was hidden. isVisible() would also be false while the
// dialog is not yet on screen, and would lose an existing error.
QString UsernameDialog::errorText() const { return _error->isHidden() ? QString() : _error->text(); }
// Before saving and after cancelling the result is not Accepted, so the name is empty even though
// the field still holds text.
QString UsernameDialog::chosen() const { return result() == QDialog::Accepted ? _field->text().trimmed() : QString(); }

void UsernameDialog::recheck() {
  const QString trimmed = _field->text().trimmed();
  const std::optional<QString> error = AccountSettingsScreen::usernameError(trimmed);
  _error->setText(error.value_or(QString()));
  _error->setVisible(error.has_value());
  // An empty field has no error but cannot be saved, hence both tests. " ab " is trimmed to two
  // characters, shows "too short" and keeps Save disabled.
  _save->setEnabled(!trimmed.isEmpty() && !error);
}

void UsernameDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Enter follows the same rule as the Save button. With an unacceptable name the key is
    // swallowed and the dialog stays open.
    if (_save->isEnabled()) accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace bw
