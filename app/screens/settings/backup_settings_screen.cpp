/*
 * Implements two panes that draw themselves from the shared DedaroRarod object and register
 * refresh() to run again when it changes. The backup pane starts load() from its constructor and
 * again after a deletion; load() itself keeps only the text of a failure, while the status is read
 * from _central. The linked computer pane turns connection, keys and phone state into an icon, a
 * colour and texts through connectionLook(). Deleting and unlinking both ask first and check
 * afterwards that the pane still exists.
 */
#include "app/screens/settings/backup_settings_screen.h"

#include <QDateTime>
#include <QHostInfo>
#include <QPointer>

#include "app/l10n/tr.h"
#include "app/screens/settings/settings_icons.h"
#include "app/services/core/detached.h"
#include "app/state/dedaro_rarod.h"
#include "app/state/home_shell_source.h"
#include "app/theme/theme_controller.h"
#include "app/utils/errors.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/notice_dialog.h"
#include "app/utils/life_guard.h"

namespace bw {

namespace {

const QColor kRed = QColor::fromRgba(AppColors::kDestructive);
const QColor kGreen = QColor::fromRgba(AppColors::kPositive);

}  // namespace

BackupSettingsScreen::BackupSettingsScreen(DedaroRarod* central, QWidget* parent)
    : SettingsPage(false, parent), _central(central) {
  setObjectName(QStringLiteral("backupSettings"));
  _status = addRow(rowIcon(SettingsIcon::cloudDone), {});
  // This row only informs and has no action, so it takes no keyboard focus and shows the plain
  // arrow.
  _status->setFocusPolicy(Qt::NoFocus);
  _status->setCursor(Qt::ArrowCursor);
  _phone = addRow(rowIcon(Icon::phone), {});
  _phone->setEnabled(false);
  _delete = addRow(rowIcon(Icon::bin), {}, [this] {
    if (!_deleting) detached(remove());
  });
  _delete->setTitleColor(kRed);
  _delete->setIconColor(kRed);
  refreshOn(_central, this, [this] { refresh(); });
  // Drawn once before loading starts, so a status already held by _central appears at once, and
  // the progress view otherwise.
  refresh();
  detached(load());
}

QString BackupSettingsScreen::sizeText(std::int64_t bytes) {
  if (bytes >= 1048576) return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
  return QString::number(static_cast<double>(bytes) / 1024.0, 'f', 0) + QStringLiteral(" KB");
}

// Picks one of three views: the error if loading failed and no status is known, progress while
// there is neither, and the list otherwise. A status that arrives later therefore wins over an
// older _loadError.
void BackupSettingsScreen::refresh() {
  const AppLocalizations& t = l10n();
  setTitle(t.sectionBackup());
  const std::optional<BackupStatus> status = _central ? _central->backupStatus : std::nullopt;
  if (_loadError && !status) {
    showMessage(t.backupCouldNotLoad() + *_loadError);
    return;
  }
  if (!status) {
    showProgress();
    return;
  }
  showList();
  if (status->exists) {
    _status->setIcon(rowIcon(SettingsIcon::cloudDone));
    _status->setIconColor(kGreen);
    _status->setTitle(t.backupSaved());
    // Date and size are each optional, so the subtitle has two lines, one, or none.
    QStringList lines;
    if (status->updatedAt) {
      const QDateTime at = QDateTime::fromMSecsSinceEpoch(status->updatedAt->millisSinceEpoch()).toLocalTime();
      lines.append(t.backupLast() + formatShortDateTime(at));
    }
    if (status->sizeBytes) lines.append(t.backupSize() + sizeText(*status->sizeBytes));
    _status->setSubtitle(lines.join(QLatin1Char('\n')));
  } else {
    _status->setIcon(rowIcon(Icon::cloudOff));
    _status->setIconColor(kRed);
    _status->setTitle(t.backupNone());
    _status->setSubtitle(t.backupNoneHint());
  }
  _phone->setTitle(t.backupNowRestore());
  _phone->setSubtitle(t.backupOnPhone());
  _delete->setTitle(t.backupDelete());
  // Without a backup there is nothing to delete, so the row is hidden.
  _delete->setVisible(status->exists);
  _delete->setBusy(_deleting);
}

// On success this stores and redraws nothing itself; refresh() reads the status from _central.
// Errors from the request are caught here and do not reach the caller, so remove() does not report
// a failed reload as a failed deletion.
QCoro::Task<> BackupSettingsScreen::load() {
  const LifeGuard self(this);
  if (!_central) co_return;
  try {
    auto loading = _central->loadBackupStatus();
    co_await std::move(loading);
  } catch (...) {
    // Must come first in the handler, because _central and _loadError are members of a pane that
    // may be gone.
    if (!self) co_return;
    // A known status stays; only a pane with nothing to show says the load failed.
    if (!_central->backupStatus) {
      _loadError = failureText(std::current_exception());
      refresh();
    }
  }
}

// Asks, deletes, then loads the status again so that the rows show the new state.
QCoro::Task<> BackupSettingsScreen::remove() {
  const LifeGuard self(this);
  const AppLocalizations& t = l10n();
  auto asking = confirmDestructive(QPointer<QWidget>(this), t.backupDeleteQuestion(), t.backupDeleteText(),
                                   t.backupDeleteConfirm());
  const bool confirmed = co_await std::move(asking);
  // _deleting is set only after the answer, so it is tested again here in case another question
  // was confirmed in the meantime.
  if (!confirmed || !self || _deleting) co_return;
  _deleting = true;
  refresh();
  DedaroRarod* central = _central;
  std::exception_ptr failure;
  try {
    // Thrown inside the try block, so a missing link ends in the same notice as a failed request.
    if (!central || !central->api) throw StateError(kLinkAgain);
    auto deleting = central->api->deleteBackup();
    co_await std::move(deleting);
    // load() is a member function and must not be called on a destroyed pane.
    if (!self) co_return;
    auto reloading = load();
    co_await std::move(reloading);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  // Cleared on success and failure alike before the redraw, so the row is no longer busy when an
  // error notice opens.
  _deleting = false;
  refresh();
  if (failure) {
    auto shown = showErrorNotice(this, l10n().backupDeleteFailed(), failureText(failure));
    co_await std::move(shown);
  }
}

LinkedComputerScreen::LinkedComputerScreen(DedaroRarod* central, HomeShellSource* chats, QWidget* parent)
    : SettingsPage(false, parent), _central(central), _chats(chats) {
  setObjectName(QStringLiteral("linkedComputer"));
  _computer = addRow(rowIcon(Icon::laptop), {});
  _connection = addRow(rowIcon(Icon::cloudOff), {});
  _linkAgain = addRow(rowIcon(SettingsIcon::qrCode), {});
  // These three rows have no action, so they are treated like the backup pane's status row.
  for (ListRow* info : {_computer, _connection, _linkAgain}) {
    info->setFocusPolicy(Qt::NoFocus);
    info->setCursor(Qt::ArrowCursor);
  }
  addDivider();
  _unlink = addRow(rowIcon(SettingsIcon::unlink), {}, [this] { detached(confirmUnlink()); });
  _unlink->setTitleColor(kRed);
  _unlink->setIconColor(kRed);
  refreshOn(_central, this, [this] { refresh(); });
  refresh();
}

// Without _central the computer counts as not connected and without its own keys, so the pane
// shows no connection and the row for linking again.
void LinkedComputerScreen::refresh() {
  const AppLocalizations& t = l10n();
  const AppColors& c = appColors();
  setTitle(t.sectionLinked());
  const bool connected = _central && _central->connected;
  const bool ownKeys = _central && _central->ownKeys();
  // The host name stands in until a name is known.
  _computer->setTitle(_central && _central->computerName ? *_central->computerName : QHostInfo::localHostName());
  _computer->setSubtitle(t.linkedThisComputer());
  const ConnectionLook look = connectionLook(connected, ownKeys, _chats ? _chats->phoneOnline() : std::nullopt);
  // connectionLook() answers with enum values instead of icons, which lets its results be compared
  // with ==; they become pictures only here.
  switch (look.icon) {
    case ConnectionIcon::cloudOff: _connection->setIcon(rowIcon(Icon::cloudOff)); break;
    case ConnectionIcon::cloudDone: _connection->setIcon(rowIcon(SettingsIcon::cloudDone)); break;
    case ConnectionIcon::phone: _connection->setIcon(rowIcon(Icon::phone)); break;
    case ConnectionIcon::phoneLinkOff: _connection->setIcon(rowIcon(Icon::phoneLinkOff)); break;
  }
  _connection->setIconColor(look.green ? kGreen : c.mutedText);
  _connection->setTitle(look.title);
  _connection->setSubtitle(look.subtitle);
  _linkAgain->setVisible(!ownKeys);
  _linkAgain->setIconColor(c.accent);
  _linkAgain->setTitle(t.linkedLinkAgain());
  _unlink->setTitle(t.linkedUnlink());
}

// Uses only its arguments and the current texts. Connected, without own keys and with phoneOnline
// false, it gives phoneLinkOff in the muted colour; with own keys the icon stays cloudDone, but
// the colour is muted too. Without a connection the phone state plays no part.
LinkedComputerScreen::ConnectionLook LinkedComputerScreen::connectionLook(bool connected, bool ownKeys,
                                                                         std::optional<bool> phoneOnline) {
  const AppLocalizations& t = l10n();
  const QString subtitle = ownKeys ? t.linkedOwnKeys() : t.linkedViaPhone();
  if (!connected) return {ConnectionIcon::cloudOff, false, t.linkedNoConnection(), subtitle};
  // An empty optional does not equal false, so an unknown phone state is not offline. Testing
  // !phoneOnline would instead be true for the unknown state and false for a known false.
  const bool phoneOffline = phoneOnline == false;
  const QString title = phoneOffline ? t.linkedPhoneOffline() : t.linkedConnected();
  if (ownKeys) return {ConnectionIcon::cloudDone, !phoneOffline, title, subtitle};
  return {phoneOffline ? ConnectionIcon::phoneLinkOff : ConnectionIcon::phone, !phoneOffline, title, subtitle};
}

QCoro::Task<> LinkedComputerScreen::confirmUnlink() {
  const LifeGuard self(this);
  const AppLocalizations& t = l10n();
  auto asking = confirmDestructive(QPointer<QWidget>(this), t.linkedUnlinkQuestion(), t.linkedUnlinkText(),
                                   t.linkedUnlinkConfirm());
  const bool confirmed = co_await std::move(asking);
  // self is tested before _central, since the member cannot be read once the pane is destroyed.
  if (!confirmed || !self || !_central) co_return;
  // The pane goes with the pairing; nothing of it is touched after this.
  auto unpairing = _central->unpair();
  co_await std::move(unpairing);
}

}  // namespace bw
