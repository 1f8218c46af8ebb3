/*
 * Builds the navigation rail once and swaps the content beside it whenever the section, the open
 * chat or the narrow/wide layout changes. Signals, clicks and resizes change _section, _target or
 * the width; refresh() then brings the rail up to date, and rebuildContent() replaces the list and
 * the chat pane. refresh() rebuilds by itself only when the open chat's key differs from
 * _shownKey, so callers that change something else call rebuildContent() too. The state has to be
 * set before either call, since both read it from the members. Opening a chat shows it in the pane
 * of a wide window, or also pushes it on the window's navigator when narrow.
 */
#include "app/screens/home/home_shell.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "app/l10n/tr.h"
#include "app/screens/calls/call_status.h"
#include "app/screens/chats/chat_list_menu.h"
#include "app/screens/chats/chat_list_pane.h"
#include "app/screens/chat/page/conversation_detail_screen.h"
#include "app/screens/chat/page/group_detail_screen.h"
#include "app/screens/groups/group_info_screen.h"
#include "app/screens/home/empty_chat_pane.h"
#include "app/screens/home/rail_item.h"
#include "app/screens/groups/new_chat_sheet.h"
#include "app/screens/settings/about_screen.h"
#include "app/screens/settings/account_settings_screen.h"
#include "app/screens/settings/appearance_settings_screen.h"
#include "app/screens/settings/background_picker_screen.h"
#include "app/screens/settings/backup_settings_screen.h"
#include "app/screens/settings/privacy_settings_screen.h"
#include "app/screens/media/media_screen.h"
#include "app/screens/media/media_viewers.h"
#include "app/screens/media/viewer_page.h"
#include "app/services/core/detached.h"
#include "app/services/prefs/chat_backgrounds.h"
#include "app/services/prefs/preference_store.h"
#include "app/utils/errors.h"
#include "app/services/shell/desktop_shell.h"
#include "app/state/dedaro_rarod.h"
#include "app/state/home_shell_source.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/avatar_circle.h"
#include "app/widgets/navigator.h"

namespace bw {

namespace {

const QString kRailKey = QStringLiteral("rail_expanded");

struct SectionInfo {
  HomeShell::Section section;
  Icon icon;
  // A plain function, not a pointer to member: under GCC 12's UBSan a member call through the
  // indexed table was reported with a garbage index, though every index is in range.
  QString (*label)(const AppLocalizations&);
};

// The order must match HomeShell::Section. railItem() and sectionPage() index by the enum's value,
// and refresh() pairs entry i with rail item i, so a row out of place would give a section another
// one's label and badge.
const SectionInfo kSections[] = {
    {HomeShell::Section::chats, Icon::chat, [](const AppLocalizations& t) { return t.sectionChats(); }},
    {HomeShell::Section::calls, Icon::phone, [](const AppLocalizations& t) { return t.sectionCalls(); }},
    {HomeShell::Section::account, Icon::person, [](const AppLocalizations& t) { return t.sectionAccount(); }},
    {HomeShell::Section::appearance, Icon::palette, [](const AppLocalizations& t) { return t.sectionAppearance(); }},
    {HomeShell::Section::privacy, Icon::shield, [](const AppLocalizations& t) { return t.sectionPrivacy(); }},
    {HomeShell::Section::backup, Icon::cloud, [](const AppLocalizations& t) { return t.sectionBackup(); }},
    {HomeShell::Section::linked, Icon::laptop, [](const AppLocalizations& t) { return t.sectionLinked(); }},
    {HomeShell::Section::about, Icon::info, [](const AppLocalizations& t) { return t.sectionAbout(); }},
};

// A 1 px line in the divider colour.
class DividerLine : public QWidget {
 public:
  explicit DividerLine(Qt::Orientation orientation, QWidget* parent = nullptr) : QWidget(parent) {
    if (orientation == Qt::Vertical) setFixedWidth(1); else setFixedHeight(1);
    repaintOnThemeChange(this);
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), appColors().divider); }
};

// Supplies the surface colour behind the rail's entries, which paint a background of their own
// only while selected.
class RailColumn : public QWidget {
 public:
  explicit RailColumn(QWidget* parent) : QWidget(parent) { repaintOnThemeChange(this); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), appColors().surface); }
};

// Falls back from a non-empty username to the phone number, and to an empty string when neither is
// there or nobody is known yet.
QString ownLabel(const std::optional<ZevovoDoze>& me) {
  if (!me) return {};
  if (me->username() && !me->username()->isEmpty()) return *me->username();
  return me->phone().value_or(QString());
}

// The one-to-one chat's picture: chosen, processed and stored on this computer.
QCoro::Task<> pickAndStoreBackground(QPointer<QWidget> over, QString key) {
  // Both parameters are taken by value, so they live in the coroutine's frame while the picker is
  // open. The QPointer turns null if the widget goes away during that wait.
  auto picking = pickBackgroundJpeg(over);
  std::optional<QByteArray> jpeg = co_await std::move(picking);
  if (!jpeg) co_return;
  auto storing = ChatBackgrounds::setImage(key, *jpeg);
  co_await std::move(storing);
}

// A group's picture goes to the service.
QCoro::Task<> pickAndUploadGroupBackground(QPointer<QWidget> over, DedaroRarod* central, QString groupId) {
  auto picking = pickBackgroundJpeg(over);
  std::optional<QByteArray> jpeg = co_await std::move(picking);
  if (!jpeg) co_return;
  // The service link is tested after the picker has finished, because it may have gone while the
  // user was choosing. `central` is a plain pointer and has to stay alive across that wait.
  if (!central->api) throw StateError(kLinkAgain);
  auto uploading = central->api->uploadGroupBackground(groupId, *jpeg);
  co_await std::move(uploading);
}

}  // namespace

HomeShell::HomeShell(const AppContext& context, Navigator* window, QWidget* parent)
    : QWidget(parent), _context(context), _window(window) {
  setObjectName(QStringLiteral("homeShell"));
  repaintOnThemeChange(this);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  _rail = new RailColumn(this);
  _rail->setFixedWidth(kRailCollapsed);
  _railLayout = new QVBoxLayout(_rail);
  _railLayout->setContentsMargins(8, 10, 8, 10);
  _railLayout->setSpacing(2);

  _brand = new RailItem(Icon::menu, _rail);
  _brand->setBrand(true);
  _brand->setLabel(QStringLiteral("Brindlewik"));
  _brand->setOnTap([this] { toggleRail(); });
  _railLayout->addWidget(_brand);
  _railLayout->addSpacing(6);
  for (const SectionInfo& info : kSections) {
    // Sets the chats and calls entries apart from the sections that follow them.
    if (info.section == Section::account) {
      _railLayout->addSpacing(4);
      _railLayout->addWidget(new DividerLine(Qt::Horizontal, _rail));
      _railLayout->addSpacing(4);
    }
    auto* item = new RailItem(info.icon, _rail);
    item->setOnTap([this, section = info.section] { setSection(section); });
    _railLayout->addWidget(item);
    // Appending in table order is what lets railItem() find an entry by its enum value.
    _sections.append(item);
  }
  _railLayout->addStretch(1);
  _profile = new RailItem(Icon::person, _rail);
  _profileAvatar = new AvatarCircle(30, std::nullopt, Icon::person);
  _profile->setAvatar(_profileAvatar);
  _profile->setOnTap([this] { setSection(Section::account); });
  _railLayout->addWidget(_profile);

  layout->addWidget(_rail);
  layout->addWidget(new DividerLine(Qt::Vertical, this));
  _content = new QWidget(this);
  _contentLayout = new QHBoxLayout(_content);
  _contentLayout->setContentsMargins(0, 0, 0, 0);
  _contentLayout->setSpacing(0);
  layout->addWidget(_content, 1);

  _railAnimation.setDuration(160);
  _railAnimation.setEasingCurve(QEasingCurve::OutCubic);
  connect(&_railAnimation, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { applyRailWidth(value.toInt()); });

  if (_context.shell) {
    connect(_context.shell, &DesktopShell::openRequested, this, &HomeShell::onNotificationClick);
  }
  if (_context.central) installMediaViewers(_context.central);
  if (_context.chats) {
    _context.chats->connectChanged(this, [this] { refresh(); });
    _context.chats->connectChatDeleted(this, [this](const QString& key) { onChatDeleted(key); });
  }
  QPointer<HomeShell> self(this);
  // The shell is passed as an argument rather than captured: the lambda object is gone at the end
  // of this statement, while the parameters stay in the coroutine's frame. As a QPointer it also
  // shows whether the shell was destroyed during the read.
  detached([](QPointer<HomeShell> shell) -> QCoro::Task<> {
    std::optional<bool> stored;
    try {
      auto reading = PreferenceStore::instance().getBool(kRailKey);
      stored = co_await std::move(reading);
    } catch (...) {
      // A failed read leaves the rail as it is; the stored width is only a convenience.
      co_return;
    }
    if (!shell || !stored || *stored == shell->_railExpanded) co_return;
    shell->_railExpanded = *stored;
    shell->applyRailWidth(*stored ? kRailExpanded : kRailCollapsed);
  }(self));

  // Records the side of the 820 px limit used for this first build. If the first real layout lands
  // on the other side, resizeEvent() notices the difference and rebuilds.
  _lastNarrow = narrow();
  refresh();
  rebuildContent();
  // Set last, so that the refresh() above fills in the rail without building content, which the
  // explicit rebuildContent() does once.
  _built = true;
}

// Depends on _sections being in enum order. value() gives a null pointer instead of failing for an
// index outside the list.
RailItem* HomeShell::railItem(Section section) const { return _sections.value(static_cast<int>(section)); }

int HomeShell::railWidth() const { return _rail->width(); }

QString HomeShell::chatsBadgeText() const { return railItem(Section::chats)->badgeText(); }

// Runs for each animation step as well as from refresh() and toggleRail(). The entries get the
// current width together with _railExpanded, the state being moved towards, so they can tell a
// rail that is widening from one that is closing at the same width.
void HomeShell::applyRailWidth(int width) {
  _rail->setFixedWidth(width);
  // The labels follow the rail's own width, not the room its entries have inside its margins.
  for (RailItem* item : _sections) item->setRailWidth(width, _railExpanded);
  _brand->setRailWidth(width, _railExpanded);
  _profile->setRailWidth(width, _railExpanded);
}

void HomeShell::toggleRail() {
  _railExpanded = !_railExpanded;
  _brand->setIcon(_railExpanded ? Icon::menuOpen : Icon::menu);
  _brand->setTooltipText(_railExpanded ? l10n().railCollapse() : l10n().railExpand());
  // Stopped first because start() does nothing on a running animation. Starting from the present
  // width keeps a quick second click smooth: a rail caught at 140 px on its way to 220 goes from
  // 140 back to 64 without a jump.
  _railAnimation.stop();
  _railAnimation.setStartValue(_rail->width());
  _railAnimation.setEndValue(_railExpanded ? kRailExpanded : kRailCollapsed);
  // Collapsing hides the labels at once; widening shows them part-way.
  applyRailWidth(_rail->width());
  _railAnimation.start();
  // The new state is passed by value for the coroutine's frame, so the write needs nothing from
  // the shell. If it fails, the rail still changes for this run and only the remembered state is
  // lost.
  detached([](bool expanded) -> QCoro::Task<> {
    try {
      auto writing = PreferenceStore::instance().setBool(kRailKey, expanded);
      co_await std::move(writing);
    } catch (...) {
    }
  }(_railExpanded));
}

// Pulls the current state into the rail, so it can be called after any change, and it runs on
// every change signal from _context.chats. It doesn't notice a new section or layout by itself;
// callers that change those must rebuild the content as well.
void HomeShell::refresh() {
  const AppLocalizations& t = l10n();
  _brand->setIcon(_railExpanded ? Icon::menuOpen : Icon::menu);
  _brand->setTooltipText(_railExpanded ? t.railCollapse() : t.railExpand());
  for (int i = 0; i < _sections.size(); ++i) {
    const SectionInfo& info = kSections[i];
    _sections[i]->setLabel(info.label(t));
    _sections[i]->setSelected(info.section == _section);
  }
  const int total = _context.chats ? _context.chats->totalUnread() : 0;
  railItem(Section::chats)->setCountBadge(total);
  const bool online = _context.chats && _context.chats->connected() && _context.chats->phoneOnline() != false;
  railItem(Section::linked)->setDotBadge(online ? QColor::fromRgba(AppColors::kPositive) : appColors().mutedText);
  const auto me = _context.chats ? _context.chats->me() : std::nullopt;
  _profile->setLabel(ownLabel(me));
  _profileAvatar->setUrl(me ? me->fullAvatarUrl() : std::nullopt);
  _profile->setTooltipText(t.sectionAccount());
  applyRailWidth(_rail->width());
  // Covers changes that don't come through openChat(), such as the open group disappearing from
  // the source: its key becomes empty and the chat gives way to the empty pane.
  if (_built && effectiveKey() != _shownKey) rebuildContent();
  // After the frame, as every build does; the shell ignores an unchanged count.
  if (_context.shell) {
    // The timer fires on a later pass of the event loop, when the desktop shell may be gone, hence
    // the QPointer. Having `this` as context drops the call if the home shell is destroyed first.
    QPointer<DesktopShell> shell = _context.shell;
    QTimer::singleShot(0, this, [shell, total] {
      if (shell) detached(shell->setUnread(total));
    });
  }
}

// _target is left alone, so returning to the chats section brings back the chat that was open.
// Choosing the current section again does nothing, which keeps any pages opened inside it.
void HomeShell::setSection(Section section) {
  if (section == _section) return;
  _section = section;
  refresh();
  rebuildContent();
}

// Decides what is shown without changing _target. A group that is missing now but returns later
// gets its key back, and the next refresh() opens it again. Direct chats aren't checked against
// the source.
std::optional<QString> HomeShell::effectiveKey() const {
  if (!_target) return std::nullopt;
  if (_target->groupId && !(_context.chats && _context.chats->hasGroup(*_target->groupId))) return std::nullopt;
  return _target->key();
}

ProfileContext HomeShell::profileContext() const {
  ProfileContext context;
  context.central = _context.central;
  context.shell = _context.shell;
  // Without a call state startCall stays empty, and chatPage() tests for that before handing it to
  // the page. The closure holds the CallState pointer, not the home shell.
  if (CallState* calls = _context.call) {
    context.startCall = [calls](QWidget* from, ZevovoDoze user, CallKind kind) {
      return startCallFrom(from, std::move(user), kind, *calls);
    };
  }
  return context;
}

// Makes a new page on each call, without a parent; both callers hand it to a navigator through
// push(). With a central object it builds the real direct or group screen and wires its hooks,
// otherwise a placeholder with the chat's name or group id.
QWidget* HomeShell::chatPage(const ChatTarget& target) {
  if (target.user && _context.central) {
    auto* page = new ConversationDetailScreen(_context.central, *target.user, [this] { closeChat(); }, _context.shell);
    page->setObjectName(QStringLiteral("chatPage:") + target.key());
    page->setOpenProfile([context = profileContext(), page] { openProfileFromChat(context, page); });
    if (auto start = profileContext().startCall) page->setStartCall(std::move(start));
    const QString key = target.user->id();
    // The key is copied because the hook runs long after `target` has gone out of scope. The page
    // can be captured as a plain pointer since the hook is stored on that same page.
    page->openBackgroundPicker = [page, key](std::optional<ChatBackground> current) {
      ChatBackgroundPickerScreen::Actions actions;
      actions.onPreset = [key](ChatBackgroundPreset preset) { return ChatBackgrounds::setPreset(key, std::move(preset)); };
      actions.onImage = [page, key]() -> QCoro::Task<> { return pickAndStoreBackground(page, key); };
      actions.onReset = [key] { return ChatBackgrounds::clear(key); };
      return ChatBackgroundPickerScreen::open(page, std::move(current), std::move(actions), l10n().chatBackgroundNote());
    };
    // MediaScreen takes a user id and a group id, and exactly one is filled in: the user here, the
    // group in the branch below.
    page->openMedia = [page, central = _context.central, id = target.user->id()] {
      showInPane(page, new MediaScreen(central, id, std::nullopt));
    };
    return page;
  }
  if (target.groupId && _context.central) {
    auto* page = new GroupDetailScreen(_context.central, *target.groupId, [this] { closeChat(); }, _context.shell,
                                       _context.groupCalls);
    page->setObjectName(QStringLiteral("chatPage:") + target.key());
    page->openProfile = [context = profileContext(), page](const ZevovoDoze& user) { openProfileOver(context, page, user); };
    page->openInfo = [context = profileContext(), page]() {
      return openGroupInfo(context, page, page->groupId, page->openMedia);
    };
    DedaroRarod* central = _context.central;
    page->openBackgroundPicker = [page, central](ZuvevoVovud group, std::optional<ChatBackground> current) {
      ChatBackgroundPickerScreen::Actions actions;
      const QString id = group.id();
      // The service keeps a group's background; the page reloads the group after the picker.
      actions.onPreset = [central, id](ChatBackgroundPreset preset) -> QCoro::Task<> {
        // This lambda contains no co_await, so it is an ordinary function that returns a task. The
        // error is therefore thrown at the call itself, before there is a task to wait for.
        if (!central->api) throw StateError(kLinkAgain);
        return central->api->setGroupBackgroundPreset(id, preset.id);
      };
      actions.onImage = [page, central, id]() -> QCoro::Task<> { return pickAndUploadGroupBackground(page, central, id); };
      actions.onReset = [central, id]() -> QCoro::Task<> {
        if (!central->api) throw StateError(kLinkAgain);
        return central->api->clearGroupBackground(id);
      };
      return ChatBackgroundPickerScreen::open(page, std::move(current), std::move(actions));
    };
    page->openMedia = [page, central = _context.central, id = *target.groupId] {
      showInPane(page, new MediaScreen(central, std::nullopt, id));
    };
    return page;
  }
  // A target must hold a group id or a user: without a group id the user is dereferenced
  // unchecked.
  const QString title = target.groupId ? *target.groupId : target.user->displayName();
  auto* page = new PlaceholderPage(title);
  page->setObjectName(QStringLiteral("chatPage:") + target.key());
  return page;
}

// Appearance and about come first because they work without a central object. The other settings
// screens need one and fall through to a placeholder otherwise. Calls ends there in either case,
// on the surface colour since it stands in the list column.
QWidget* HomeShell::sectionPage(Section section) {
  if (section == Section::appearance) return new AppearanceSettingsScreen(_context.appearance, _context.shell);
  if (section == Section::about) return new AboutScreen(aboutServices ? aboutServices() : AboutServices::real());
  if (_context.central) {
    switch (section) {
      case Section::account: return new AccountSettingsScreen(_context.central);
      case Section::privacy: return new PrivacySettingsScreen(_context.central, _context.appLock);
      case Section::backup: return new BackupSettingsScreen(_context.central);
      case Section::linked: return new LinkedComputerScreen(_context.central, _context.chats);
      default: break;
    }
  }
  const QString label = kSections[static_cast<int>(section)].label(l10n());
  auto* page = new PlaceholderPage(label, section == Section::chats || section == Section::calls);
  page->setObjectName(QStringLiteral("sectionPage:") + label);
  return page;
}

QWidget* HomeShell::chatList() {
  if (!_context.central) return sectionPage(Section::chats);
  ChatListHooks hooks;
  if (HomeShellSource* chats = _context.chats) hooks.phoneOnline = [chats] { return chats->phoneOnline(); };
  DedaroRarod* central = _context.central;
  hooks.deleteChat = [central](RadizoVaroZovaRozez row) { return central->deleteChat(std::move(row)); };
  // The pane is made after its hooks; the menu reaches it through this pointer.
  auto paneRef = std::make_shared<QPointer<ChatListPane>>();
  hooks.showMenu = [paneRef](const RadizoVaroZovaRozez& entry, const QPoint& position) {
    detached(showChatListMenu(*paneRef, entry, position));
  };
  hooks.openSheet = [this](ChatListPane& pane) { openNewChatSheet(QPointer<ChatListPane>(&pane)); };
  // The menu hook shares only a QPointer to the pane, not the pane itself. The pane thus doesn't
  // keep itself alive through its own hook, and a menu asked for after its deletion sees null.
  auto* pane = new ChatListPane(*_context.central, std::move(hooks));
  *paneRef = pane;
  pane->setOnOpen([this](const ChatTarget& target) { openChat(target); });
  return pane;
}

void HomeShell::openNewChatSheet(QPointer<ChatListPane> pane) {
  if (!_window || !_context.central) return;
  // The shell, not the list, is who waits: a list rebuilt for a new width must not close the
  // screens. What they give opens through the list when it is still there.
  NewChatSheetContext context{_window, _context.central, [this, pane](const ChatTarget& target) {
                                if (pane) {
                                  pane->onOpen(target);
                                } else {
                                  openChat(target);
                                }
                              }};
  // The bw:: prefix is needed: inside the class the plain name finds this member function and
  // hides the free function.
  detached(bw::openNewChatSheet(this, std::move(context)));
}

void HomeShell::rebuildContent() {
  // The list survives only if it still exists and neither the section nor the layout changed.
  // Opening another chat in a wide window thus replaces the pane but leaves the list as the user
  // had it.
  const bool keepList = _list && _listSection == _section && _listNarrow == narrow();
  while (QLayoutItem* item = _contentLayout->takeAt(0)) {
    QWidget* w = item->widget();
    // Widgets go through deleteLater() because this can run inside a callback of one of them, as
    // when a chat page calls closeChat(). The layout items own no widgets and can be deleted at
    // once. A kept list merely leaves the layout and is added again below.
    if (w && !(keepList && w == _list)) w->deleteLater();
    delete item;
  }
  _pane = nullptr;
  // Recorded before anything is built, so that a later refresh() compares against what is on
  // screen and doesn't build the same chat again.
  _shownKey = effectiveKey();
  if (_section != Section::chats && _section != Section::calls) {
    _list = nullptr;
    // Pages a settings screen opens stay beside the rail; another section discards them.
    auto* stack = new Navigator(_content);
    stack->push(sectionPage(_section));
    _contentLayout->addWidget(stack);
    return;
  }
  QWidget* list = keepList ? _list.data() : (_section == Section::chats ? chatList() : sectionPage(_section));
  _list = list;
  _listSection = _section;
  _listNarrow = narrow();
  // The calls section has a placeholder in this column, so the cast fails there and no row is
  // marked.
  if (auto* pane = qobject_cast<ChatListPane*>(list)) pane->setSelectedKey(_shownKey);
  if (narrow()) {
    _contentLayout->addWidget(list);
    return;
  }
  // Never has to be undone: a change to the narrow layout makes keepList false, so a list fixed at
  // 360 px isn't reused there.
  list->setFixedWidth(kListWidth);
  _contentLayout->addWidget(list);
  _contentLayout->addWidget(new DividerLine(Qt::Vertical, _content));
  if (!_shownKey) {
    _pane = new EmptyChatPane(_content);
  } else {
    auto* stack = new Navigator(_content);
    stack->setObjectName(QStringLiteral("chatPane:") + *_shownKey);
    // _target certainly holds a value here, as effectiveKey() returns a key only when it does.
    stack->push(chatPage(*_target));
    _pane = stack;
  }
  // The pane takes the space left over. In a 1000 px window with the rail at 64 px and its 1 px
  // line, the content has 935 px: 360 for the list, 1 for the line and 574 for the pane.
  _contentLayout->addWidget(_pane, 1);
}

void HomeShell::openChat(const ChatTarget& target, bool keepSection) {
  const bool isNarrow = narrow();
  const Section before = _section;
  _target = target;
  // The target and section are set before the checks below, which compare them with what is on
  // screen. With chat A shown, opening B is built by refresh(); opening A again from the chats
  // section builds nothing; opening A from another section changes no key, so the explicit rebuild
  // has to do it.
  if (!keepSection) _section = Section::chats;
  // A new chat makes refresh() build the pane already; a second build would open the chat twice.
  const bool builtByRefresh = _built && effectiveKey() != _shownKey;
  // The chat already open keeps its page, where it was scrolled to and what was pushed inside it.
  const bool alreadyShown = _built && !builtByRefresh && before == _section;
  refresh();
  if (!builtByRefresh && !alreadyShown) rebuildContent();
  if (isNarrow && _window) _window->push(chatPage(target));
}

void HomeShell::closeChat() {
  // Cleared first, so that both calls below find no open chat. When narrow, the chat lies on the
  // window's navigator instead of in the pane, and popToFirst() takes it away.
  _target.reset();
  refresh();
  rebuildContent();
  if (narrow() && _window) _window->popToFirst();
}

// Payloads are a prefix and an id: "group:abc" gives "abc" after 6 characters, "dm:42" gives "42"
// after 3. An unknown prefix, or an id the source doesn't know, leads to the chats section without
// opening anything.
void HomeShell::onNotificationClick(const QString& payload) {
  if (payload.isEmpty() || !_context.chats) return;
  std::optional<ChatTarget> target;
  if (payload.startsWith(QLatin1String("group:"))) {
    const QString id = payload.mid(6);
    if (_context.chats->hasGroup(id)) target = ChatTarget::group(id);
  } else if (payload.startsWith(QLatin1String("dm:"))) {
    if (auto user = _context.chats->findUser(payload.mid(3))) target = ChatTarget::direct(*user);
  }
  if (!target) {
    setSection(Section::chats);
    return;
  }
  // Goes back to the first page before openChat() pushes a new one, so chats opened from
  // notifications don't pile up on each other.
  if (narrow() && _window) _window->popToFirst();
  openChat(*target);
}

void HomeShell::onChatDeleted(const QString& chatKey) {
  if (chatKey.isEmpty() || !_target) return;
  // Compares with _target rather than effectiveKey(): a deleted group may already be missing from
  // the source, and effectiveKey() would then report no open chat and the match would be lost.
  const bool match = chatKey.startsWith(QLatin1String("group:"))
                         ? (_target->groupId && *_target->groupId == chatKey.mid(6))
                         : (_target->user && _target->user->id() == chatKey.mid(3));
  if (match) closeChat();
}

void HomeShell::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Rebuilds only when the limit is crossed: going from 900 to 850 px keeps the content, going
  // from 850 to 819 replaces it. A width of exactly 820 counts as wide.
  if (narrow() != _lastNarrow) {
    _lastNarrow = narrow();
    rebuildContent();
  }
}

void HomeShell::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The rail's texts are set by refresh() and the pages are made anew by rebuildContent(). Before
  // _built there is nothing to redo, as the constructor ends with the same two calls.
  if (event->type() == QEvent::LanguageChange && _built) {
    refresh();
    rebuildContent();
  }
}

void HomeShell::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), appColors().background); }

}  // namespace bw
