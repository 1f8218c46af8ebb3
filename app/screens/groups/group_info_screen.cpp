/*
 * Shows one group's page and runs the actions on it. The group and its members are read afresh
 * from the central state by rebuild(), which runs on each change the state announces; the pending
 * requests are fetched and kept here. Actions that change the group go through _run(), which marks
 * the page busy, performs the request, usually reloads the groups and reports the outcome; many of
 * them ask first through _askThenRun(). The page can be freed during a wait, so a life guard or
 * the answer of awaitOn() is tested before members are used again.
 */
#include "app/screens/groups/group_info_screen.h"

#include <algorithm>
#include <set>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/l10n/time_labels.h"
#include "app/l10n/tr.h"
#include "app/screens/groups/group_icons.h"
#include "app/screens/groups/group_invites.h"
#include "app/screens/groups/person_list.h"
#include "app/screens/profile/page_bar.h"
#include "app/services/api/api_client.h"
#include "app/services/core/detached.h"
#include "app/state/dedaro_rarod.h"
#include "app/theme/app_colors.h"
#include "app/theme/theme_controller.h"
#include "app/utils/errors.h"
#include "app/utils/life_guard.h"
#include "app/widgets/avatar_circle.h"
#include "app/widgets/avatar_image.h"
#include "app/widgets/avatar_popup.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/dialog_answer.h"
#include "app/widgets/floating_note.h"
#include "app/widgets/icon_button.h"
#include "app/widgets/list_row.h"
#include "app/widgets/navigator.h"
#include "app/widgets/notice_dialog.h"

namespace bw {

namespace {

// Compared without regard to case, so "admin" and "ADMIN" both count; any other text is a plain
// member.
bool isAdminRole(const QString& role) { return role.toUpper() == QLatin1String("ADMIN"); }

RowIcon groupIcon(GroupIcon icon) {
  return [icon](QPainter& p, const QRectF& box, const QColor& color) { paintGroupIcon(p, icon, box, color); };
}

// Awaits `task` on behalf of `owner`: false when the owner went first (its answer is dropped).
// The task's failure is rethrown while the owner lives.
template <typename T>
QCoro::Task<bool> awaitOn(const QObject* owner, QCoro::Task<T> task) {
  auto waiting = guarded(owner, std::move(task));
  auto answer = co_await std::move(waiting);
  // guarded() gives an answer that is empty when the owner has gone. The cast keeps just that yes
  // or no and drops whatever value the task yielded.
  co_return static_cast<bool>(answer);
}

// The label is returned so that build() can keep the headings which rebuild() later hides together
// with their section.
QLabel* heading(const QString& text, QWidget* parent, QVBoxLayout* col) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  QFont f = label->font();
  f.setPixelSize(12);
  f.setBold(true);
  label->setFont(f);
  label->setProperty("role", QStringLiteral("muted"));
  label->setContentsMargins(16, 18, 16, 6);
  col->addWidget(label);
  return label;
}

QPushButton* outlined(const QString& text, const char* name, QWidget* parent, QVBoxLayout* col) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setProperty("role", QStringLiteral("outlined"));
  col->addSpacing(10);
  col->addWidget(b);
  return b;
}

// The camera at the photo's lower right: accent circle, a ring of the background colour, and a
// small camera in the on-accent colour.
class CameraBadge : public QWidget {
 public:
  explicit CameraBadge(QWidget* parent) : QWidget(parent) {
    // The badge lies over the photo's button; without this it would swallow the clicks on that
    // corner.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(30, 30);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColors& c = appColors();
    p.setPen(QPen(c.background, 2));
    p.setBrush(c.accent);
    // The 2 px pen runs along the middle of the outline, so a circle of 28 grows by 1 on each side
    // and just fills the 30 px widget.
    p.drawEllipse(QRectF(1, 1, 28, 28));
    // A 14 px camera: body, lens and the bump of the viewfinder.
    const QRectF body(8, 10.5, 14, 10);
    p.setPen(Qt::NoPen);
    p.setBrush(c.onAccent);
    p.drawRoundedRect(body, 2, 2);
    // Reaches from 8.5 to 11.5 and so overlaps the body, which starts at 10.5; no gap shows
    // between the two.
    p.drawRect(QRectF(12, 8.5, 6, 3));
    p.setBrush(c.accent);
    // Drawn in the circle's own colour, the lens looks like a hole in the camera.
    p.drawEllipse(body.center(), 2.8, 2.8);
  }
};

// One switch of the settings: the field name sent to the server, the texts and the getter of the
// group's value. The texts are pointers to members, so they are looked up in the current language
// when a row is filled and not when this table is set up.
struct SwitchText {
  const char* key;
  QString (AppLocalizations::*title)() const;
  QString (AppLocalizations::*on)() const;
  QString (AppLocalizations::*off)() const;
  bool (ZuvevoVovud::*value)() const;
};

// The order is the order on the page, and rebuild() pairs row and entry by index. A new entry gets
// its row from build() without further code.
const SwitchText kSwitches[] = {
    {"autoApprove", &AppLocalizations::ginfoAutoApprove, &AppLocalizations::ginfoAutoApproveOn,
     &AppLocalizations::ginfoAutoApproveOff, &ZuvevoVovud::autoApprove},
    {"allowMemberRename", &AppLocalizations::ginfoRename, &AppLocalizations::ginfoRenameOn,
     &AppLocalizations::ginfoRenameOff, &ZuvevoVovud::allowMemberRename},
    {"allowMemberAvatarChange", &AppLocalizations::ginfoPhoto, &AppLocalizations::ginfoPhotoOn,
     &AppLocalizations::ginfoPhotoOff, &ZuvevoVovud::allowMemberAvatarChange},
    {"allowMemberBackgroundChange", &AppLocalizations::ginfoBackground, &AppLocalizations::ginfoBackgroundOn,
     &AppLocalizations::ginfoBackgroundOff, &ZuvevoVovud::allowMemberBackgroundChange},
};

// A format error of the picture (as opposed to a file that cannot be read).
bool isFormatError(std::exception_ptr error) {
  // The type behind an exception_ptr can only be tested by throwing it again. The pointer must not
  // be null, as rethrowing a null one is undefined.
  try {
    std::rethrow_exception(error);
  } catch (const FormatError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Tells an ApiException from all other failures: _run() shows the first as a warning and the rest
// as an error. Like above, the pointer must hold an exception.
bool isRefusal(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiException&) {
    return true;
  } catch (...) {
    return false;
  }
}

// The profile's removal: the kick, then the members again. It runs on after the page that
// offered it, so it holds only the state's own guard.
QCoro::Task<> kickAndReload(DedaroRarod* state, std::weak_ptr<bool> stateAlive, QString groupId, QString userId) {
  // The raw pointer cannot tell whether the state still exists, so the weak token is tested before
  // the pointer is used, and again after the wait.
  if (stateAlive.expired() || !state->api) throw std::runtime_error("Not connected");
  auto kicking = state->api->kickGroupMember(groupId, userId);
  co_await std::move(kicking);
  // The kick is done by now; with the state gone there is just no member list left to reload.
  if (stateAlive.expired()) co_return;
  auto reloading = state->loadGroupMembers(groupId);
  co_await std::move(reloading);
}

}  // namespace

GroupInfoScreen::GroupInfoScreen(ProfileContext context, QString id, QWidget* parent)
    : QWidget(parent), groupId(std::move(id)), _context(std::move(context)) {
  // `id` has been moved from at this point, so the name is built from the member.
  setObjectName(QStringLiteral("groupInfo:") + groupId);
  build();
  if (central()) {
    // With the page as context object, Qt drops the connection when the page is destroyed.
    connect(central(), &DedaroRarod::changed, this, [this] { rebuild(); });
    connect(central(), &DedaroRarod::memberPending, this, [this](const QString& id) {
      // The signal can concern another group; only this page's own causes a fetch.
      if (id == groupId) detached(_loadPending());
    });
  }
  rebuild();
  // What the state already holds has been shown by rebuild(); the fresh members and requests
  // follow when they arrive.
  detached(_refresh());
}

// The watches unsubscribe as members go; the waits end first, so none wakes into a page being freed.
GroupInfoScreen::~GroupInfoScreen() { LifeGuard::end(this); }

void GroupInfoScreen::setOpenMedia(std::function<void()> open) {
  _openMedia = std::move(open);
  // The media row is visible only when there is something to call, so it has to be looked at
  // again.
  rebuild();
}

// Returns a copy, which stays valid across a wait even if the state replaces its list meanwhile.
// It is empty without a state or when the list does not contain the group, and callers test for
// that before they use central().
std::optional<ZuvevoVovud> GroupInfoScreen::group() const {
  if (!central()) return std::nullopt;
  for (const ZuvevoVovud& g : central()->groups) {
    if (g.id() == groupId) return g;
  }
  return std::nullopt;
}

// Admins come first, then names in lower case. From Anna (member), carl (admin) and Bob (admin) it
// makes Bob, carl, Anna. The names are resolved once before the sort, not in each comparison.
std::vector<VudidiDuvodIvidev> GroupInfoScreen::orderedMembers() const {
  std::vector<VudidiDuvodIvidev> out;
  if (!central()) return out;
  if (const auto* members = central()->membersOf(groupId)) out = *members;
  std::vector<QString> names(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) names[i] = central()->resolve(out[i].user()).toLower();
  // Indices are sorted in place of the members, so `names` and `out` keep matching each other
  // during the sort.
  std::vector<std::size_t> order(out.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // A stable sort keeps members of equal rank and name in the state's order, so they do not swap
  // places between rebuilds.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const bool adminA = isAdminRole(out[a].role()), adminB = isAdminRole(out[b].role());
    if (adminA != adminB) return adminA;
    return names[a] < names[b];  // QString compares UTF-16 code units
  });
  std::vector<VudidiDuvodIvidev> sorted;
  sorted.reserve(out.size());
  for (std::size_t i : order) sorted.push_back(out[i]);
  return sorted;
}

// The own entry in the member list decides when there is one; the group's own flag is the fallback
// while the list is not loaded or lacks the own user. In a group marked as removed nobody counts
// as admin here.
bool GroupInfoScreen::amAdmin() const {
  const auto g = group();
  if (!g || g->removed()) return false;
  const auto me = central()->myUserId;
  if (const auto* members = central()->membersOf(groupId); members && me) {
    for (const VudidiDuvodIvidev& m : *members) {
      if (m.user().id() == *me) return isAdminRole(m.role());
    }
  }
  return g->isAdmin();
}

// Runs once, from the constructor, and creates every row whatever the user's rights; rebuild()
// then shows, hides and fills them. The order in the stack matters: index 0 is the waiting ring
// and index 1 the content, and rebuild() switches by these numbers.
void GroupInfoScreen::build() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  _bar = new PageBar(QString(), this);
  layout->addWidget(_bar);
  _stack = new QStackedWidget(this);
  layout->addWidget(_stack, 1);

  auto* waiting = new QWidget(_stack);
  auto* waitingLayout = new QVBoxLayout(waiting);
  auto* ring = new ProgressArc(32, waiting);
  ring->setObjectName(QStringLiteral("groupInfoLoading"));
  waitingLayout->addStretch(1);
  waitingLayout->addWidget(ring, 0, Qt::AlignHCenter);
  waitingLayout->addStretch(1);
  _stack->addWidget(waiting);

  QScrollArea* scroll = nullptr;
  QVBoxLayout* col = scrollingColumn(_stack, &scroll);
  QWidget* column = col->parentWidget();
  column->setMaximumWidth(680);
  _stack->addWidget(scroll);

  // The photo, with the camera badge at its lower right.
  auto* photoBox = new QWidget(column);
  photoBox->setFixedSize(96, 96);
  _photo = new AvatarCircle(96, std::nullopt, Icon::group, photoBox);
  _photo->setObjectName(QStringLiteral("groupPhoto"));
  // An invisible button over the whole photo takes the clicks. Sibling widgets stack in the order
  // they are created, so it has to come after the photo, and the camera after it.
  _photoButton = new QPushButton(photoBox);
  _photoButton->setObjectName(QStringLiteral("groupPhotoButton"));
  _photoButton->setFlat(true);
  _photoButton->setGeometry(0, 0, 96, 96);
  _photoButton->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
  _camera = new CameraBadge(photoBox);
  _camera->setObjectName(QStringLiteral("groupPhotoCamera"));
  // 96 - 30 = 66 puts the badge's far corner exactly on that of the photo.
  _camera->move(96 - 30, 96 - 30);
  col->addWidget(photoBox, 0, Qt::AlignHCenter);
  // A photo opens in the viewer; without one, a user who may change it goes straight to choosing a
  // picture. While an action runs, a click does nothing.
  connect(_photoButton, &QPushButton::clicked, this, [this] {
    const auto g = group();
    if (!g || _busy) return;
    if (const auto url = g->fullAvatarUrl()) {
      // Both stay empty functions for a user without the right to change the photo.
      std::function<void()> change, remove;
      if (g->canChangeAvatar()) {
        // The viewer closes itself before it calls either; the page may have gone by then.
        const LifeGuard alive(this);
        change = [this, alive] {
          if (alive) detached(_pickAvatar());
        };
        remove = [this, alive] {
          if (!alive) return;
          detached(_run([this]() -> QCoro::Task<> {
            auto removing = awaitOn(this, central()->api->removeGroupAvatar(groupId));
            co_await std::move(removing);
          }));
        };
      }
      detached(AvatarPopup::show(this, *url, g->name(), change, remove, l10n().ginfoRemovePhoto()));
    } else if (g->canChangeAvatar()) {
      detached(_pickAvatar());
    }
  });

  col->addSpacing(12);
  _count = new QLabel(column);
  _count->setObjectName(QStringLiteral("groupMemberCount"));
  _count->setTextFormat(Qt::PlainText);
  _count->setAlignment(Qt::AlignHCenter);
  _count->setProperty("role", QStringLiteral("muted"));
  QFont countFont = _count->font();
  countFont.setPixelSize(14);  // 13.5 rounded to whole pixels
  _count->setFont(countFont);
  col->addWidget(_count);

  // The invite: the code as the row's title (a click copies the invite message), then copy, QR and
  // reset beside it.
  _inviteHeading = heading(l10n().ginfoInvite(), column, col);
  _invite = new QWidget(column);
  _invite->setObjectName(QStringLiteral("groupInvite"));
  auto* inviteLine = new QHBoxLayout(_invite);
  inviteLine->setContentsMargins(0, 0, 8, 0);
  inviteLine->setSpacing(2);
  _inviteRow = new ListRow(groupIcon(GroupIcon::share), QString(), _invite);
  _inviteRow->setObjectName(QStringLiteral("groupInviteRow"));
  _inviteRow->setTitleBold(true);
  _inviteRow->setSubtitle(l10n().ginfoInviteHint());
  inviteLine->addWidget(_inviteRow, 1);
  auto* copy = new IconButton(groupIcon(GroupIcon::copy), l10n().ginfoCopyCode(), _invite);
  copy->setObjectName(QStringLiteral("groupInviteCopy"));
  inviteLine->addWidget(copy);
  auto* qr = new IconButton(groupIcon(GroupIcon::qrCode), l10n().inviteShowQr(), _invite);
  qr->setObjectName(QStringLiteral("groupInviteQr"));
  inviteLine->addWidget(qr);
  _resetButton = new IconButton(Icon::refresh, l10n().ginfoResetInvite(), _invite);
  _resetButton->setObjectName(QStringLiteral("groupInviteReset"));
  inviteLine->addWidget(_resetButton);
  col->addWidget(_invite);
  // This handler and the next two read the group at the moment of the click, so after a reset they
  // use the new code and not the one known when the page was built.
  connect(_inviteRow, &QAbstractButton::clicked, this, [this] {
    const auto g = group();
    if (g && g->inviteCode()) copyInviteMessage(this, g->name(), *g->inviteCode());
  });
  connect(copy, &QAbstractButton::clicked, this, [this] {
    const auto g = group();
    if (g && g->inviteCode()) copyInviteCode(this, *g->inviteCode());
  });
  connect(qr, &QAbstractButton::clicked, this, [this] {
    const auto g = group();
    if (g && g->inviteCode()) showInviteQr(this, g->name(), *g->inviteCode());
  });
  connect(_resetButton, &QAbstractButton::clicked, this, [this] { detached(_resetInvite()); });

  col->addSpacing(8);
  _renameRow = new ListRow(rowIcon(Icon::pencil), l10n().ginfoGroupName(), column);
  _renameRow->setObjectName(QStringLiteral("groupRename"));
  col->addWidget(_renameRow);
  connect(_renameRow, &QAbstractButton::clicked, this, [this] { detached(_rename()); });

  auto* search = new ListRow(rowIcon(ChatIcon::search), l10n().ginfoSearch(), column);
  search->setObjectName(QStringLiteral("groupSearch"));
  col->addWidget(search);
  // "search" becomes the page's result, and openGroupInfo() hands it on to its caller.
  connect(search, &QAbstractButton::clicked, this,
          [this] {
            // Pushed without an awaiter (tests), the page just closes.
            if (!Navigator::finishPage(this, QVariant::fromValue(QStringLiteral("search")))) popPage(this);
          });
  _mediaRow = new ListRow(rowIcon(ChatIcon::image), l10n().ginfoMedia(), column);
  _mediaRow->setObjectName(QStringLiteral("groupMedia"));
  col->addWidget(_mediaRow);
  connect(_mediaRow, &QAbstractButton::clicked, this, [this] {
    if (_openMedia) _openMedia();
  });

  heading(l10n().ginfoPreferences(), column, col);
  auto* prefs = new ListRow(rowIcon(Icon::bellOff), l10n().ginfoPreferencesRow(), column);
  prefs->setObjectName(QStringLiteral("groupPreferences"));
  prefs->setSubtitle(l10n().ginfoPreferencesNote());
  prefs->setEnabled(false);
  col->addWidget(prefs);

  _settingsHeading = heading(l10n().ginfoSettings(), column, col);
  for (const SwitchText& s : kSwitches) {
    auto* row = new SwitchRow(RowIcon(), (l10n().*s.title)(), column);
    row->setObjectName(QStringLiteral("groupSwitch:") + QString::fromLatin1(s.key));
    col->addWidget(row);
    _switches.push_back(row);
    const QString key = QString::fromLatin1(s.key);
    // A click asks for the change but does not record it here. The rebuild that ends _run() sets
    // the row from the group's value, so after a failed request the switch shows the stored
    // setting again.
    connect(row, &SwitchRow::toggleRequested, this, [this, key](bool wanted) {
      if (!_busy) detached(_switch(key, wanted));
    });
  }
  _pendingHeading = heading(l10n().ginfoPending(), column, col);
  _pendingList = new PersonList(column);
  _pendingList->setObjectName(QStringLiteral("groupRequests"));
  col->addWidget(_pendingList);
  connect(_pendingList, &PersonList::actionTriggered, this, [this](int row, const QString& key) {
    // `_pending` can have been replaced by a shorter list since the rows were set.
    if (row >= int(_pending.size())) return;
    // A copy, because the request runs on while a reload may replace `_pending`.
    const ZevovoDoze user = _pending[row].user();
    detached(key == QLatin1String("approve") ? _approve(user) : _reject(user));
  });

  heading(l10n().ginfoMembers(), column, col);
  _addRow = new ListRow(groupIcon(GroupIcon::personAdd), l10n().addMembersTitle(), column);
  _addRow->setObjectName(QStringLiteral("groupAddMembers"));
  _addRow->setTitleBold(true);
  col->addWidget(_addRow);
  connect(_addRow, &QAbstractButton::clicked, this, [this] { detached(_addMembers()); });
  _memberList = new PersonList(column);
  _memberList->setObjectName(QStringLiteral("groupMembers"));
  col->addWidget(_memberList);
  connect(_memberList, &PersonList::activated, this, [this](int row) {
    // Rows and `_shownMembers` are filled together in refreshMembers(), so a row number is also
    // the index of its member.
    if (row < int(_shownMembers.size())) _openMember(_shownMembers[row]);
  });
  // The key is ignored because "makeAdmin" is the one action the member rows carry.
  connect(_memberList, &PersonList::actionTriggered, this, [this](int row, const QString&) {
    if (row < int(_shownMembers.size())) detached(_makeAdmin(_shownMembers[row]));
  });

  col->addSpacing(12);
  _clearButton = outlined(l10n().ginfoClear(), "groupClear", column, col);
  _giveUpButton = outlined(l10n().ginfoGiveUp(), "groupGiveUp", column, col);
  _leaveButton = outlined(l10n().ginfoLeave(), "groupLeave", column, col);
  const QString red = QColor::fromRgba(AppColors::kDestructive).name();
  _leaveButton->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: 1px solid %1; }").arg(red));
  connect(_clearButton, &QPushButton::clicked, this, [this] { detached(_clear()); });
  connect(_giveUpButton, &QPushButton::clicked, this, [this] { detached(_giveUpAdmin()); });
  connect(_leaveButton, &QPushButton::clicked, this, [this] { detached(_leave()); });
  col->addStretch(1);
  repaintOnThemeChange(this);
}

// Sets every changing part of the page from the current state. Without the group it falls back to
// the waiting ring, and the content returns with the next rebuild that finds it.
void GroupInfoScreen::rebuild() {
  const auto g = group();
  if (!g) {
    _bar->setTitle(QString());
    _stack->setCurrentIndex(0);
    return;
  }
  _stack->setCurrentIndex(1);
  const bool removed = g->removed();
  const bool admin = amAdmin();
  _bar->setTitle(g->name());
  _photo->setUrl(g->fullAvatarUrl());
  _camera->setVisible(g->canChangeAvatar());
  // The hand cursor promises an effect: there is a photo to view, or the right to set one.
  const bool photoActs = g->fullAvatarUrl() || g->canChangeAvatar();
  _photoButton->setCursor(photoActs ? Qt::PointingHandCursor : Qt::ArrowCursor);
  _photoButton->setEnabled(!_busy);

  const auto* members = central()->membersOf(groupId);
  // Counts 0 until the members have been loaded.
  const int count = members ? int(members->size()) : 0;
  _count->setText(l10n().ginfoGroupPrefix() + l10n().membersCount(count));

  const bool invite = g->inviteCode() && !removed;
  _inviteHeading->setVisible(invite);
  _invite->setVisible(invite);
  if (invite) _inviteRow->setTitle(*g->inviteCode());
  // The button sits inside `_invite`, so an admin sees it only when the invite itself is shown.
  _resetButton->setVisible(admin);

  _renameRow->setVisible(g->canRename());
  _renameRow->setSubtitle(g->name());
  _mediaRow->setVisible(bool(_openMedia));

  _settingsHeading->setVisible(admin);
  for (std::size_t i = 0; i < _switches.size(); ++i) {
    const SwitchText& s = kSwitches[i];
    // Calls the getter which the table names for this row, for instance allowMemberRename() for
    // the second one.
    const bool on = ((*g).*s.value)();
    SwitchRow* row = _switches[i];
    row->setVisible(admin);
    row->setOn(on);
    row->setSubtitle(on ? (l10n().*s.on)() : (l10n().*s.off)());
    row->setEnabled(!_busy);
  }
  refreshPending(*g);
  refreshMembers();

  _addRow->setVisible(!removed);
  _addRow->setTitleColor(appColors().accentText);
  _addRow->setIconColor(appColors().accentText);
  _clearButton->setVisible(!removed);
  // amAdmin() is already false for a removed group, so this needs no test of `removed`.
  _giveUpButton->setVisible(admin);
  _leaveButton->setVisible(!removed);
  for (QPushButton* b : {_clearButton, _giveUpButton, _leaveButton}) b->setEnabled(!_busy);
}

// Shown only to an admin, when joining needs approval and somebody is waiting. Row i has to stay
// `_pending[i]`, since the handler in build() finds the user by the row number.
void GroupInfoScreen::refreshPending(const ZuvevoVovud& g) {
  const bool show = amAdmin() && !g.autoApprove() && !_pending.empty();
  _pendingHeading->setVisible(show);
  _pendingList->setVisible(show);
  // The old rows stay in the hidden list; they are replaced in the same call that shows it again.
  if (!show) return;
  std::vector<PersonListRow> rows;
  rows.reserve(_pending.size());
  for (const PendingGroupRequest& r : _pending) {
    PersonListRow row;
    row.id = r.user().id();
    row.avatarUrl = r.user().fullAvatarUrl();
    row.title = central()->resolveWithHint(r.user());
    if (r.invitedBy()) row.subtitle = l10n().ginfoAddedBy(central()->resolveWithHint(*r.invitedBy()));
    row.actions = {{QStringLiteral("approve"), Icon::check, l10n().ginfoApprove(), appColors().accentText},
                   {QStringLiteral("reject"), Icon::close, l10n().ginfoReject(), std::nullopt}};
    row.clickable = false;
    rows.push_back(std::move(row));
  }
  _pendingList->setRows(std::move(rows));
}

// Builds the rows in the order of `_shownMembers`, which is renewed in the same call so that
// clicks find the right member.
void GroupInfoScreen::refreshMembers() {
  _shownMembers = orderedMembers();
  const auto me = central()->myUserId;
  const bool admin = amAdmin();
  // One moment for all rows, so two members last seen at the same time get the same label.
  const QDateTime now = QDateTime::currentDateTime();
  std::vector<PersonListRow> rows;
  rows.reserve(_shownMembers.size());
  for (const VudidiDuvodIvidev& m : _shownMembers) {
    const QString& id = m.user().id();
    const bool own = me && id == *me;
    // Watched once, until the page goes, even if the member leaves the list meanwhile.
    if (!own && !_watched.contains(id)) _watched.emplace(id, std::make_unique<PresenceWatch>(central(), id));
    PersonListRow row;
    row.id = id;
    row.avatarUrl = m.user().fullAvatarUrl();
    row.title = own ? l10n().groupYou() : central()->resolveWithHint(m.user());
    // Being online wins over the time last seen; with neither known the line stays empty. The own
    // row shows no presence.
    if (!own) {
      if (central()->isOnline(id)) {
        row.subtitle = l10n().profileOnline();
        row.subtitleAccent = true;
      } else if (const auto seen = central()->lastSeenOf(m.user())) {
        row.subtitle = lastSeenLabel(QDateTime::fromMSecsSinceEpoch(seen->millisSinceEpoch()), now);
      }
    }
    // An admin carries a label, and anybody else gets the promote button if the viewer is an
    // admin. The own row cannot get that button: amAdmin() reads the own role from the same list,
    // so an own row that fails the first test means `admin` is false.
    if (isAdminRole(m.role())) {
      row.endLabel = own ? l10n().ginfoAdminYou() : l10n().ginfoAdmin();
    } else if (admin) {
      row.actions = {{QStringLiteral("makeAdmin"), Icon::shield, l10n().ginfoMakeAdmin(), appColors().accentText, !_busy}};
    } else if (own) {
      row.endLabel = l10n().groupYou();
    }
    // _openMember() ignores the own user as well, so the row does not look as if it led anywhere.
    row.clickable = !own;
    rows.push_back(std::move(row));
  }
  _memberList->setRows(std::move(rows));
}

void GroupInfoScreen::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), appColors().background); }

void GroupInfoScreen::snack(const QString& text) {
  // The note is placed on the whole window, so a page that is not visible would put it over
  // whatever is shown there instead.
  if (isVisible()) showFloatingNote(window(), text);
}

// Loads the members first and the pending requests after them. A failed member load does not stop
// the second step, but a page that has gone does.
QCoro::Task<> GroupInfoScreen::_refresh() {
  const LifeGuard alive(this);
  if (!central()) co_return;
  try {
    auto loading = awaitOn(this, central()->loadGroupMembers(groupId));
    if (!co_await std::move(loading)) co_return;
  } catch (...) {
    // The cached members stay.
  }
  if (!alive) co_return;
  auto pending = _loadPending();
  co_await std::move(pending);
}

// Fetches for an admin with a connection only; otherwise, and after a failure, the requests
// already held are kept.
QCoro::Task<> GroupInfoScreen::_loadPending() {
  const LifeGuard alive(this);
  const auto g = group();
  if (!g || !g->isAdmin() || !central()->api) co_return;
  try {
    auto fetching = guarded(this, central()->api->fetchPendingRequests(groupId));
    auto pending = co_await std::move(fetching);
    if (!pending || !alive) co_return;
    _pending = std::move(*pending);
    // The requests live in this page and not in the state, so no change signal would bring them on
    // screen.
    rebuild();
  } catch (...) {
    // What was shown stays.
  }
}

// `action` is taken by value on purpose. A lambda that is a coroutine reads its captures through
// the lambda object, and here that object lives in this coroutine's frame until the action has
// finished.
QCoro::Task<> GroupInfoScreen::_run(std::function<QCoro::Task<>()> action, std::optional<QString> done,
                                    bool reloadGroups) {
  const LifeGuard alive(this);
  // Set before the first wait, and the rebuild then disables the controls that could start another
  // action.
  _busy = true;
  rebuild();
  // C++ does not allow co_await inside a catch block, so the failure is stored and its notice
  // awaited further down.
  std::exception_ptr failure;
  try {
    // Thrown inside the try, so a missing connection is reported with the same notice as any other
    // failure, and `action` may rely on central() and its api when it starts.
    if (!central() || !central()->api) throw std::runtime_error("Not connected");
    auto acting = action();
    co_await std::move(acting);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return;
  if (!failure && reloadGroups) {
    try {
      auto reloading = awaitOn(this, central()->loadGroups());
      // False means the page has gone, so leaving without resetting `_busy` harms nothing.
      if (!co_await std::move(reloading)) co_return;
    } catch (...) {
      // A failed reload leaves the old list.
    }
  }
  if (!failure) {
    if (done) snack(*done);
  } else {
    // The notice is awaited, so the controls stay disabled until the user has closed it.
    auto notice = guarded(this, isRefusal(failure)
                                    ? showWarningNotice(this, l10n().ginfoCouldnt(), failureText(failure))
                                    : showErrorNotice(this, l10n().ginfoWrong(), failureText(failure)));
    co_await std::move(notice);
    if (!alive) co_return;
  }
  // Cleared as the last step and followed by a rebuild, since the controls take their enabled
  // state from it.
  _busy = false;
  rebuild();
}

QCoro::Task<bool> GroupInfoScreen::_confirm(QString title, QString text, QString confirmLabel, bool danger) {
  auto asking = confirmQuestion(this, std::move(title), std::move(text), std::move(confirmLabel), danger);
  co_return co_await std::move(asking);
}

// Asks for the new name in a dialog prefilled with the current one, then sends it through _run(),
// whose reload of the groups brings the new name to the page.
QCoro::Task<> GroupInfoScreen::_rename() {
  const LifeGuard alive(this);
  const auto g = group();
  if (!g) co_return;
  QVBoxLayout* layout = nullptr;
  QDialog* dialog = titledDialog(l10n().ginfoRenameTitle(), &layout);
  dialog->setObjectName(QStringLiteral("renameGroupDialog"));
  auto* field = new QLineEdit(g->name(), dialog);
  field->setObjectName(QStringLiteral("renameField"));
  field->setFixedWidth(360);
  layout->addWidget(field);
  layout->addSpacing(16);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  auto* cancel = new QPushButton(l10n().dialogCancel(), dialog);
  cancel->setObjectName(QStringLiteral("renameCancel"));
  cancel->setProperty("role", QStringLiteral("text"));
  cancel->setAutoDefault(false);
  auto* save = new QPushButton(l10n().ginfoSave(), dialog);
  save->setObjectName(QStringLiteral("renameSave"));
  save->setDefault(true);
  row->addWidget(cancel);
  row->addWidget(save);
  layout->addLayout(row);
  connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  connect(save, &QPushButton::clicked, dialog, &QDialog::accept);
  connect(field, &QLineEdit::returnPressed, dialog, &QDialog::accept);
  openDialogOver(this, dialog);
  field->setFocus();
  // With the whole name selected, typing replaces it at once.
  field->selectAll();
  auto answer = dialogAnswer(this, dialog);
  const std::optional<int> result = co_await std::move(answer);
  // An empty answer compares unequal to Accepted, so it counts as a cancel.
  if (!alive || result != QDialog::Accepted) co_return;
  const QString name = field->text().trimmed();  // the dialog is deleted later, after this turn
  // The group is read again, because it may have changed or gone while the dialog was open. If it
  // became "Club" meanwhile and the user typed "Club", nothing is sent.
  const auto now = group();
  if (name.isEmpty() || !now || name == now->name()) co_return;
  auto running = _run([this, name]() -> QCoro::Task<> {
    auto updating = awaitOn(this, central()->api->updateGroupSettings(groupId, Json{{"name", name.toStdString()}}));
    co_await std::move(updating);
  });
  co_await std::move(running);
}

QCoro::Task<> GroupInfoScreen::_pickAvatar() {
  const LifeGuard alive(this);
  // Two layers of optional: the outer one is empty when the page went first, the inner one when no
  // picture came back. Both end the method quietly below.
  std::optional<std::optional<QByteArray>> jpeg;
  std::exception_ptr error;
  try {
    auto picking = guarded(this, pickAvatarJpeg(this));
    jpeg = co_await std::move(picking);
  } catch (...) {
    // Kept for after the try, where the notice can be awaited.
    error = std::current_exception();
  }
  if (!alive) co_return;
  if (error) {
    // A file that cannot be read is told as what it is, not only logged.
    auto notice = guarded(this, isFormatError(error)
                                    ? showWarningNotice(this, l10n().settingsUnsupportedImage(), l10n().settingsNotAnImage())
                                    : showErrorNotice(this, l10n().ginfoWrong(), failureText(error)));
    co_await std::move(notice);
    co_return;
  }
  if (!jpeg || !*jpeg) co_return;
  const QByteArray bytes = **jpeg;
  // The note about the new photo is passed along and appears only after the upload succeeded and
  // the reload of the groups was tried.
  auto running = _run(
      [this, bytes]() -> QCoro::Task<> {
        auto uploading = awaitOn(this, central()->api->uploadGroupAvatar(groupId, bytes));
        co_await std::move(uploading);
      },
      l10n().ginfoPhotoUpdated());
  co_await std::move(running);
}

QCoro::Task<> GroupInfoScreen::_switch(QString key, bool value) {
  auto running = _run([this, key, value]() -> QCoro::Task<> {
    // Sends just the one field, such as {"allowMemberRename": true}; the other settings are not
    // part of the request.
    auto updating = awaitOn(this, central()->api->updateGroupSettings(groupId, Json{{key.toStdString(), value}}));
    co_await std::move(updating);
  });
  co_await std::move(running);
}

// Returns true when the user agreed and the page is still there after the run, even if the action
// failed, because _run() reports failures itself and does not pass them on. False means a no or a
// page that has gone. _clear() and _leave() close the page on this answer.
QCoro::Task<bool> GroupInfoScreen::_askThenRun(QString title, QString text, QString confirmLabel, bool danger,
                                               std::function<QCoro::Task<>()> action, std::optional<QString> done,
                                               bool reloadGroups) {
  const LifeGuard alive(this);
  auto asking = _confirm(std::move(title), std::move(text), std::move(confirmLabel), danger);
  const bool yes = co_await std::move(asking);
  if (!yes || !alive) co_return false;
  auto running = _run(std::move(action), std::move(done), reloadGroups);
  co_await std::move(running);
  co_return bool(alive);
}

// Reloads the members once the request has succeeded. A failure of either step is thrown on to
// _run(), which shows it; the reload of the groups is left to _run() as well.
QCoro::Task<> GroupInfoScreen::_thenMembers(QCoro::Task<> request) {
  auto requesting = awaitOn(this, std::move(request));
  if (!co_await std::move(requesting)) co_return;
  auto reloading = awaitOn(this, central()->loadGroupMembers(groupId));
  co_await std::move(reloading);
}

// The new code is not read from the answer: the reload of the groups in _run() brings it, and the
// rebuild puts it in the row.
QCoro::Task<> GroupInfoScreen::_resetInvite() {
  auto running = _askThenRun(
      l10n().ginfoResetTitle(), l10n().ginfoResetText(), l10n().ginfoResetConfirm(), false,
      [this]() -> QCoro::Task<> {
        auto rotating = awaitOn(this, central()->api->rotateInvite(groupId));
        co_await std::move(rotating);
      },
      l10n().ginfoResetDone());
  co_await std::move(running);
}

// `member` is a copy, since the member list may be renewed while the question is open.
QCoro::Task<> GroupInfoScreen::_makeAdmin(VudidiDuvodIvidev member) {
  if (_busy) co_return;
  const QString userId = member.user().id();
  auto running = _askThenRun(l10n().ginfoMakeAdminTitle(),
                             l10n().ginfoMakeAdminText(central()->resolveWithHint(member.user())),
                             l10n().ginfoMakeAdminConfirm(), false,
                             [this, userId] { return _thenMembers(central()->api->makeGroupAdmin(groupId, userId)); });
  co_await std::move(running);
}

// The reloaded member list no longer names the user as admin, and with that amAdmin() hides the
// admin's parts of the page.
QCoro::Task<> GroupInfoScreen::_giveUpAdmin() {
  auto running = _askThenRun(l10n().ginfoGiveUpTitle(), l10n().ginfoGiveUpText(), l10n().ginfoGiveUpConfirm(), false,
                             [this] { return _thenMembers(central()->api->stepDownAsAdmin(groupId)); });
  co_await std::move(running);
}

// An approval moves the person from one list to the other, so the members and the requests are
// both loaded again.
QCoro::Task<> GroupInfoScreen::_approve(ZevovoDoze user) {
  const QString userId = user.id();
  auto running = _run([this, userId]() -> QCoro::Task<> {
    auto approving = awaitOn(this, central()->api->approveGroupMember(groupId, userId));
    if (!co_await std::move(approving)) co_return;
    auto refreshing = _refresh();
    co_await std::move(refreshing);
  });
  co_await std::move(running);
}

// A rejection leaves the members as they are, so only the requests are loaded again.
QCoro::Task<> GroupInfoScreen::_reject(ZevovoDoze user) {
  const QString userId = user.id();
  auto running = _run([this, userId]() -> QCoro::Task<> {
    auto rejecting = awaitOn(this, central()->api->rejectGroupMember(groupId, userId));
    if (!co_await std::move(rejecting)) co_return;
    auto loading = _loadPending();
    co_await std::move(loading);
  });
  co_await std::move(running);
}

QCoro::Task<> GroupInfoScreen::_clear() {
  // No closing note and no reload of the groups are asked for, as the page closes right
  // afterwards.
  auto running = _askThenRun(
      l10n().ginfoClearTitle(), l10n().ginfoClearText(), l10n().ginfoClearConfirm(), false,
      [this]() -> QCoro::Task<> {
        auto clearing = awaitOn(this, central()->clearGroupHistory(groupId));
        co_await std::move(clearing);
      },
      std::nullopt, false);
  // Closed also after a failure, once its notice is closed.
  if (co_await std::move(running)) popPage(this);
}

// The only admin may not leave while others remain. With the user as admin beside two plain
// members a warning appears and nothing is sent; with a second admin, or alone in the group, the
// question follows.
QCoro::Task<> GroupInfoScreen::_leave() {
  const auto g = group();
  if (!g) co_return;
  const auto me = central()->myUserId;
  bool other = false, otherAdmin = false;
  if (const auto* members = central()->membersOf(groupId)) {
    for (const VudidiDuvodIvidev& m : *members) {
      // The loop is about the others, so the own entry must not count as a remaining member or
      // admin.
      if (me && m.user().id() == *me) continue;
      other = true;
      if (isAdminRole(m.role())) otherAdmin = true;
    }
  }
  if (g->isAdmin() && other && !otherAdmin) {
    auto notice = guarded(this, showWarningNotice(this, l10n().ginfoCantLeave(), l10n().ginfoCantLeaveText()));
    co_await std::move(notice);
    co_return;
  }
  auto running = _askThenRun(l10n().ginfoLeaveTitle(), l10n().ginfoLeaveText(g->name()), l10n().ginfoLeaveConfirm(), true,
                             [this]() -> QCoro::Task<> {
                               auto leaving = awaitOn(this, central()->api->leaveGroup(groupId));
                               co_await std::move(leaving);
                             });
  // Back to the first page, also after a failure, once its notice is closed.
  if (!co_await std::move(running)) co_return;
  if (Navigator* navigator = Navigator::enclosing(this)) navigator->popToFirst();
}

QCoro::Task<> GroupInfoScreen::_addMembers() {
  const LifeGuard alive(this);
  const auto g = group();
  if (!g || !central()) co_return;
  std::set<QString> loaded;
  // The ids of the members already loaded go along with the group, so the flow knows who is in it.
  for (const VudidiDuvodIvidev& m : orderedMembers()) loaded.insert(m.user().id());
  auto adding = guarded(this, addMembersFlow(this, *central(), *g, std::move(loaded)));
  const auto summary = co_await std::move(adding);
  // The outer optional is empty when the page went first, the inner one when the flow ended
  // without a summary; only a summary with text is shown.
  if (!alive || !summary || !*summary || (*summary)->isEmpty()) co_return;
  snack(**summary);
}

// Opens the member's profile on the same navigator. `remove` stays empty unless the viewer is an
// admin.
void GroupInfoScreen::_openMember(const VudidiDuvodIvidev& member) {
  const auto me = central() ? central()->myUserId : std::nullopt;
  if (me && member.user().id() == *me) return;
  Navigator* navigator = Navigator::enclosing(this);
  if (!navigator) return;
  std::function<QCoro::Task<>()> remove;
  if (amAdmin()) {
    // Captures the state with its life token and the two ids, but not `this`: the profile page may
    // call it after this page has gone. The ids are copied into kickAndReload()'s own parameters,
    // so they last through its waits.
    remove = [state = central(), stateAlive = central()->aliveToken(), group = groupId, userId = member.user().id()] {
      return kickAndReload(state, stateAlive, group, userId);
    };
  }
  navigator->push(new UserProfileScreen(_context, member.user(), false, std::move(remove)));
}

// Yields "search" when the user chose the search row, and none without a navigator around `from`
// or when the page ends without a result.
QCoro::Task<std::optional<QString>> openGroupInfo(ProfileContext context, QWidget* from, QString groupId,
                                                  std::function<void()> openMedia) {
  Navigator* navigator = Navigator::enclosing(from);
  if (!navigator) co_return std::nullopt;
  auto* screen = new GroupInfoScreen(std::move(context), std::move(groupId));
  screen->setOpenMedia(std::move(openMedia));
  auto result = pushForResult<QString>(navigator, screen, from);
  co_return co_await std::move(result);
}

}  // namespace bw
