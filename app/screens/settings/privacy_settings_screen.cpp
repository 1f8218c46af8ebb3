/*
 * Shows the privacy switches and the blocked users from state that DedaroRarod and AppLockState
 * own. Flipping a switch starts a detached coroutine that asks the owner for the change, and
 * refresh() copies the owner's values into the rows. The profile switches share one table of
 * getter, fallback and request, while read receipts and the app lock have code of their own. The
 * blocked users page keeps its own list in _users, and unblock() updates that and the shared list
 * together.
 */
#include "app/screens/settings/privacy_settings_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include "app/l10n/tr.h"
#include "app/screens/settings/settings_icons.h"
#include "app/services/core/detached.h"
#include "app/state/app_lock_state.h"
#include "app/state/dedaro_rarod.h"
#include "app/utils/errors.h"
#include "app/widgets/avatar_circle.h"
#include "app/widgets/notice_dialog.h"
#include "app/utils/life_guard.h"

namespace bw {

namespace {

using Setting = PrivacySettingsScreen::Setting;

// One profile setting: its field, the value shown while the profile lacks it, and its request.
struct ProfileSwitch {
  Setting setting;
  // A pointer to the getter, so that refresh() can read whichever field the table names.
  const std::optional<bool>& (ZevovoDoze::*field)() const;
  bool fallback;
  // Yields a whole profile, which is what the function handed to updateMe() has to return.
  QCoro::Task<ZevovoDoze> (ApiClient::*change)(bool);
};

// Read receipts and the app lock are absent because they are not read from the profile. A setting
// added here also needs its switch in the constructor.
const ProfileSwitch kProfileSwitches[] = {
    {Setting::discoverable, &ZevovoDoze::discoverable, true, &ApiClient::setDiscoverable},
    {Setting::lastSeen, &ZevovoDoze::showLastSeen, true, &ApiClient::setShowLastSeen},
    {Setting::profilePhoto, &ZevovoDoze::avatarContactsOnly, false, &ApiClient::setAvatarContactsOnly},
    {Setting::restrictCalls, &ZevovoDoze::restrictUnknownCalls, true, &ApiClient::setRestrictUnknownCalls},
};

// Gives null for a setting that is not in the table.
const ProfileSwitch* profileSwitch(Setting setting) {
  for (const ProfileSwitch& s : kProfileSwitches) {
    if (s.setting == setting) return &s;
  }
  return nullptr;
}

}  // namespace

PrivacySettingsScreen::PrivacySettingsScreen(DedaroRarod* central, AppLockState* appLock, QWidget* parent)
    : SettingsPage(false, parent), _central(central), _appLock(appLock) {
  setObjectName(QStringLiteral("privacySettings"));
  // Makes the click handler for one setting. s is captured by value, as the parameter is gone by
  // the time the handler runs.
  const auto profile = [this](Setting s) { return [this, s](bool wanted) { toggleProfile(s, wanted); }; };
  // The switches must be added in the order of the Setting values, because switchRow() uses the
  // value as an index. A switch out of place would show and change another setting.
  _switches.push_back(addSwitch(rowIcon(SettingsIcon::visibility), {}, profile(Setting::discoverable)));
  _switches.push_back(addSwitch(rowIcon(ChatIcon::doubleTick), {}, [this](bool wanted) {
    // A local copy lets the inner function hold the pointer itself instead of reading it through
    // the page.
    DedaroRarod* central = _central;
    detached(run([central, wanted]() { return central->setReadReceipts(wanted); }));
  }));
  _switches.push_back(addSwitch(rowIcon(SettingsIcon::clock), {}, profile(Setting::lastSeen)));
  _switches.push_back(addSwitch(rowIcon(SettingsIcon::accountCircle), {}, profile(Setting::profilePhoto)));
  _switches.push_back(addSwitch(rowIcon(SettingsIcon::phoneDisabled), {}, profile(Setting::restrictCalls)));
  // This row stands between two switches on the page but is not put into _switches, so the indexes
  // stay in step.
  _blocked = addRow(rowIcon(ChatIcon::block), {}, [this] { push(new BlockedUsersScreen(_central)); });
  _blocked->setTrailing(ListRow::Trailing::chevron);
  _switches.push_back(addSwitch(rowIcon(Icon::lock), {}, [this](bool wanted) { detached(setAppLock(wanted)); }));
  refreshOn(_central, this, [this] { refresh(); });
  refreshOn(_appLock, this, [this] { refresh(); });
  // Has to come after the last switch is added, since it reaches each of them through switchRow().
  refresh();
}

SwitchRow* PrivacySettingsScreen::switchRow(Setting setting) const {
  return _switches[static_cast<std::size_t>(setting)];
}

void PrivacySettingsScreen::refresh() {
  const AppLocalizations& t = l10n();
  setTitle(t.sectionPrivacy());
  // One branch is a temporary, so the expression yields a copy of the profile, which the reference
  // keeps alive until the method ends.
  const std::optional<ZevovoDoze>& me = _central ? _central->me : std::optional<ZevovoDoze>();
  const auto texts = [&](Setting s, const QString& title, const QString& hint) {
    switchRow(s)->setTitle(title);
    switchRow(s)->setSubtitle(hint);
  };
  texts(Setting::discoverable, t.privacyDiscoverable(), t.privacyDiscoverableHint());
  texts(Setting::readReceipts, t.privacyReadReceipts(), t.privacyReadReceiptsHint());
  texts(Setting::lastSeen, t.privacyLastSeen(), t.privacyLastSeenHint());
  texts(Setting::profilePhoto, t.privacyProfilePhoto(), t.privacyProfilePhotoHint());
  texts(Setting::restrictCalls, t.privacyRestrictCalls(), t.privacyRestrictCallsHint());
  texts(Setting::appLock, t.privacyAppLock(), t.privacyAppLockHint());
  _blocked->setTitle(t.privacyBlockedUsers());
  for (const ProfileSwitch& s : kProfileSwitches) {
    SwitchRow* row = switchRow(s.setting);
    // The fallback serves both a missing profile and a profile that lacks the field. For lastSeen
    // both show as on, but the row can be used only in the second case.
    row->setOn(me ? ((*me).*s.field)().value_or(s.fallback) : s.fallback);
    row->setEnabled(me.has_value());
  }
  SwitchRow* receipts = switchRow(Setting::readReceipts);
  receipts->setOn(_central && _central->readReceiptsEnabled);
  // Unlike the profile switches, this one depends on the connection and not on a loaded profile.
  receipts->setEnabled(_central && _central->connected);
  switchRow(Setting::appLock)->setOn(_appLock && _appLock->enabled());
  switchRow(Setting::appLock)->setEnabled(_appLock != nullptr);
}

void PrivacySettingsScreen::toggleProfile(Setting setting, bool wanted) {
  const ProfileSwitch* s = profileSwitch(setting);
  // Without a profile there is nothing to update; refresh() disables the rows in that state.
  if (!s || !_central || !_central->me) return;
  DedaroRarod* central = _central;
  const auto change = s->change;
  // Neither lambda is a coroutine: each hands back the task it gets, so its captures are read
  // during the call and not after a suspension. They hold no pointer to the page.
  detached(run([central, change, wanted]() -> QCoro::Task<> {
    return central->updateMe([central, change, wanted]() -> QCoro::Task<ZevovoDoze> {
      // Surfaces through updateMe() and is then reported by run() like a failed request.
      if (!central->api) throw StateError(kLinkAgain);
      return ((*central->api).*change)(wanted);
    });
  }));
}

// Awaits one change and reports its failure. The action is called inside the try block, so an
// exception thrown before its task even exists is caught as well.
QCoro::Task<> PrivacySettingsScreen::run(std::function<QCoro::Task<>()> action) {
  const LifeGuard self(this);
  std::exception_ptr failure;
  try {
    auto running = action();
    co_await std::move(running);
  } catch (...) {
    failure = std::current_exception();
  }
  // If the page has gone, the failure is dropped, as there is no parent left for the notice.
  if (!failure || !self) co_return;
  auto shown = showErrorNotice(this, l10n().privacyChangeFailed(), failureText(failure));
  co_await std::move(shown);
}

// Turning the lock on first asks whether it is available and stops with a notice if not; turning
// it off skips that question.
QCoro::Task<> PrivacySettingsScreen::setAppLock(bool on) {
  const LifeGuard self(this);
  AppLockState* lock = _appLock;
  if (!lock) co_return;
  if (on) {
    auto asking = lock->isAvailable();
    const bool available = co_await std::move(asking);
    if (!self) co_return;
    if (!available) {
      auto shown = notice(l10n().privacyHelloMissing(), l10n().privacyHelloMissingText());
      co_await std::move(shown);
      co_return;
    }
  }
  auto setting = lock->setEnabled(on);
  const bool applied = co_await std::move(setting);
  // setEnabled() may answer after the page is gone, so self is tested before the notice uses it.
  if (!self || applied) co_return;
  auto shown = notice(l10n().privacyLockStillOff(), l10n().privacyLockNotConfirmed());
  co_await std::move(shown);
}

// Takes both strings by value, so they live in this coroutine while it runs.
QCoro::Task<> PrivacySettingsScreen::notice(QString title, QString message) {
  auto shown = showNoticeDialog(this, std::move(title), std::move(message));
  co_await std::move(shown);
}

BlockedUsersScreen::BlockedUsersScreen(DedaroRarod* central, QWidget* parent)
    : SettingsPage(true, parent), _central(central) {
  setObjectName(QStringLiteral("blockedUsers"));
  // Starts with the list already held by _central, if there is one, so the page can show rows
  // before load() replaces them.
  if (_central) _users = _central->blockedUsers;
  _rows = new QWidget(this);
  auto* rows = new QVBoxLayout(_rows);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  addWidget(_rows);
  refreshOn(_central, this, [this] { refresh(); });
  refresh();
  detached(load());
}

// Gives null when no row for that user is shown.
QAbstractButton* BlockedUsersScreen::unblockButton(const QString& userId) const {
  return _rows->findChild<QAbstractButton*>(QStringLiteral("unblock:") + userId);
}

// An unset _users means not loaded yet and shows progress, while an empty list means nobody is
// blocked and shows a message. The error is tested first, because load() records one only when
// there is no list, and progress would otherwise hide it.
void BlockedUsersScreen::refresh() {
  const AppLocalizations& t = l10n();
  setTitle(t.privacyBlockedUsers());
  if (_loadError) {
    showMessage(t.privacyCouldNotLoad() + *_loadError);
    return;
  }
  if (!_users) {
    showProgress();
    return;
  }
  if (_users->empty()) {
    showMessage(t.privacyNoBlocked());
    return;
  }
  showList();
  // Few rows: made anew at each build, so the names follow the phone book.
  auto* layout = static_cast<QVBoxLayout*>(_rows->layout());
  // takeAt() gives up the layout item but does not delete its widget, so both are freed here.
  // deleteLater() keeps the row until control is back in the event loop, as a click on its own
  // button may have led to this call.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  for (const ZevovoDoze& user : *_users) {
    auto* row = new QWidget(_rows);
    row->setObjectName(QStringLiteral("blocked:") + user.id());
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(16, 8, 12, 8);
    line->setSpacing(14);
    line->addWidget(new AvatarCircle(40, user.fullAvatarUrl(), Icon::person, row));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new QLabel(_central ? _central->resolve(user) : user.displayName(), row);
    // A QLabel otherwise detects rich text by itself and would treat markup in a name as
    // formatting.
    name->setTextFormat(Qt::PlainText);
    QFont bold = name->font();
    bold.setWeight(QFont::Bold);
    name->setFont(bold);
    texts->addWidget(name);
    if (user.phone()) {
      auto* phone = new QLabel(*user.phone(), row);
      phone->setTextFormat(Qt::PlainText);
      phone->setProperty("role", QStringLiteral("muted"));
      texts->addWidget(phone);
    }
    line->addLayout(texts, 1);
    auto* button = new QPushButton(t.privacyUnblock(), row);
    button->setObjectName(QStringLiteral("unblock:") + user.id());
    button->setProperty("role", QStringLiteral("text"));
    // The handler keeps its own copy of the user, since the list the loop refers to can be
    // replaced while the row is shown.
    connect(button, &QPushButton::clicked, this, [this, user] { detached(unblock(user)); });
    line->addWidget(button);
    layout->addWidget(row);
  }
}

QCoro::Task<> BlockedUsersScreen::load() {
  const LifeGuard self(this);
  if (!_central) co_return;
  try {
    auto loading = _central->loadBlockedUsers();
    std::vector<ZevovoDoze> users = co_await std::move(loading);
    if (!self) co_return;
    _users = std::move(users);
  } catch (...) {
    if (!self) co_return;
    // A cached list stays as it is.
    if (!_users) _loadError = failureText(std::current_exception());
  }
  // Reached after success and failure alike, so the page leaves the progress view in either case.
  refresh();
}

// Asks for the unblocking first and changes the lists only once it has succeeded, so after a
// failure the user stays listed. The user is taken by value because the row and its handler may be
// deleted during the await.
QCoro::Task<> BlockedUsersScreen::unblock(ZevovoDoze user) {
  const LifeGuard self(this);
  DedaroRarod* central = _central;
  if (!central) co_return;
  std::exception_ptr failure;
  try {
    auto unblocking = central->setBlocked(user.id(), false);
    co_await std::move(unblocking);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    auto shown = showErrorNotice(this, l10n().privacyUnblockFailed(), failureText(failure));
    co_await std::move(shown);
    co_return;
  }
  std::vector<ZevovoDoze> rest;
  // Filters the list as it stands after the await, so the result of a load() that finished
  // meanwhile is kept. An unset list counts as empty.
  for (const ZevovoDoze& u : _users.value_or(std::vector<ZevovoDoze>())) {
    if (u.id() != user.id()) rest.push_back(u);
  }
  // Copied here and moved on the next line; the other way round, _users would receive the emptied
  // vector. Both lists are set before the listeners are told, because this page is one of them.
  _users = rest;
  central->blockedUsers = std::move(rest);
  central->notifyListeners();
  refresh();
}

}  // namespace bw
