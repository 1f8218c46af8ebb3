/*
 * Runs the group chat page: a header with title and call buttons, a bar for a running call, the
 * timeline and the composer. The group record is looked up in the shared state by id each time it
 * is needed, so rebuild() and the permission checks follow the state without a copy of their own.
 * Pending join requests are the exception: _pendingCount caches them for the subtitle, and
 * _loadPendingCount() refreshes it. Page and state can each end while a coroutine waits, so a
 * QPointer guards the first and the alive token the second.
 */
#include "app/screens/chat/page/group_detail_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/l10n/tr.h"
#include "app/screens/chat/page/chat_timeline_view.h"
#include "app/screens/chat/composer/composer.h"
#include "app/screens/chat/page/group_call_bar.h"
#include "app/screens/chat/page/pinned_bar.h"
#include "app/screens/chat/page/selection_bar.h"
#include "app/screens/chat/composer/send_files.h"
#include "app/services/api/api_client.h"
#include "app/services/core/detached.h"
#include "app/state/dedaro_rarod.h"
#include "app/state/group_call_source.h"
#include "app/state/quietly.h"
#include "app/theme/theme_controller.h"
#include "app/utils/errors.h"
#include "app/widgets/avatar_circle.h"
#include "app/widgets/notice_dialog.h"

namespace bw {

// The order of the steps matters: buildHeader() needs both the page's layout and _actions, and
// rebuild() needs the header, the call bar and the message area. The state and the call source may
// both be null; the parts that depend on them are then skipped.
GroupDetailScreen::GroupDetailScreen(DedaroRarod* mirror, QString id, std::function<void()> onClose,
                                     DesktopShell* shell, GroupCallSource* calls, QWidget* parent)
    : ChatPage(mirror, std::move(onClose), parent), groupId(std::move(id)), _calls(calls) {
  setObjectName(QStringLiteral("groupDetail:") + groupId);
  chatPageOpened(chatKey());
  MessageActions::Page page;
  page.chatId = groupId;
  page.chatKey = chatKey();
  page.canSend = [this] { return canSend(); };
  page.loadOlderMessages = [this] { return loadOlderMessages(); };
  page.nameFor = [this](const QString& userId) { return nameFor(userId); };
  page.canModerate = [this] { return canModerate(); };
  page.albumRunFirst = &AlbumRuns::firstOf;
  _actions = std::make_unique<MessageActions>(mirror, std::move(page));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  buildHeader();
  _addBars(layout);

  _callBar = new GroupCallBar(this);
  // Joining from the bar takes the same path as the header's call buttons, _startGroupCall().
  _callBar->onJoin = [this](CallKind kind) { detached(_startGroupCall(kind)); };
  layout->addWidget(_callBar);

  _addMessageArea(layout, [this](const RerazuRoziviv& m) { return bubbleFor(m); });

  // The composer's place; a group page always shows it (with a hint once the user was removed).
  MessageActions::ComposerWiring wiring;
  wiring.recipientName = [this] {
    const std::optional<ZuvevoVovud> g = group();
    return g ? g->name() : QString();
  };
  wiring.filesAllowed = [this] { return canSend(); };
  _addComposer(layout, std::move(wiring));

  _startActions(shell);
  if (_mirror) {
    if (auto g = group()) _unreadAtOpen = g->unreadCount();
    const auto pending = _mirror->pendingCounts.find(groupId);
    // Starts from the count the state already holds, so the subtitle can show it before the fetch
    // below has answered.
    if (pending != _mirror->pendingCounts.end()) _pendingCount = pending->second;
    // The signal reports requests for all groups, so other ids are dropped. The connection is kept
    // for the destructor to cut.
    _joinRequests = connect(_mirror, &DedaroRarod::memberPending, this, [this](const QString& pendingGroup) {
      if (pendingGroup == groupId) detached(_loadPendingCount());
    });
  }
  detached(_loadPendingCount());
  if (_calls) {
    // The bar's content comes from the call source, so its changes have to trigger a redraw; the
    // refresh after it asks for the calls of this group.
    _calls->connectChanged(this, [this] { _redraw(); });
    detached(quietly(_calls->refreshOngoing(groupId)));
  }
  rebuild();
}

// The join-request connection is cut first, so that no signal can start a new load while the page
// is being taken down.
GroupDetailScreen::~GroupDetailScreen() {
  disconnect(_joinRequests);
  _closePage();
}

void GroupDetailScreen::buildHeader() {
  auto* header = new ChatHeaderBar(this);
  header->setFixedHeight(60);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(12, 0, 0, 0);
  row->setSpacing(4);

  // The title: one clickable area that opens the group info.
  auto* title = new QPushButton(header);
  title->setObjectName(QStringLiteral("groupTitle"));
  title->setFlat(true);
  title->setCursor(Qt::PointingHandCursor);
  title->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 8px; background: transparent; }"
                                      "QPushButton:hover { background: rgba(128, 128, 128, 30); }"));
  title->setMinimumHeight(48);
  auto* titleRow = new QHBoxLayout(title);
  titleRow->setContentsMargins(4, 4, 8, 4);
  titleRow->setSpacing(10);
  _avatar = new AvatarCircle(34, std::nullopt, Icon::group, title);
  // The avatar and, below, both labels let the mouse through, so a click anywhere on the title
  // reaches the button under them and its hover colour covers the whole area.
  _avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
  titleRow->addWidget(_avatar);
  QVBoxLayout* names = chatTitleLines(title, &_name, &_subtitle, 16, QFont::ExtraBold);
  for (QLabel* label : {_name, _subtitle}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
  titleRow->addLayout(names, 1);
  connect(title, &QPushButton::clicked, this, [this] { detached(_openInfo()); });
  row->addWidget(title, 1);

  _addCallButtons(header);
  connect(_voiceCall, &QAbstractButton::clicked, this, [this] { detached(_startGroupCall(CallKind::audio)); });
  connect(_videoCall, &QAbstractButton::clicked, this, [this] { detached(_startGroupCall(CallKind::video)); });
  _searchField = _actions->searchField(header);
  _searchField->setVisible(false);
  _searchButton = chatHeaderButton(ChatIcon::search, l10n().groupSearchInChat(), header);
  _searchButton->setObjectName(QStringLiteral("searchInChat"));
  connect(_searchButton, &QAbstractButton::clicked, this, [this] { _actions->startSearch(); });
  auto* info = new IconButton(Icon::info, l10n().groupInfo(), header);
  info->setObjectName(QStringLiteral("groupInfo"));
  connect(info, &QAbstractButton::clicked, this, [this] { detached(_openInfo()); });
  _more = chatHeaderButton(ChatIcon::moreVert, l10n().chatMoreOptions(), header);
  _more->setObjectName(QStringLiteral("moreOptions"));
  connect(_more, &QAbstractButton::clicked, this, [this] { showMoreOptions(); });
  auto* close = chatCloseButton(header);
  connect(close, &QAbstractButton::clicked, this, [this] {
    if (_onClose) _onClose();
  });
  for (QWidget* w : std::initializer_list<QWidget*>{_voiceCall, _videoCall, _searchField, _searchButton, info, _more}) {
    row->addWidget(w);
  }
  row->addSpacing(10);
  row->addWidget(close);
  row->addSpacing(6);
  // The cast relies on the constructor having installed a QVBoxLayout on the page before calling
  // this method.
  static_cast<QVBoxLayout*>(layout())->addWidget(header);
  _header = header;
}

void GroupDetailScreen::showMoreOptions() {
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("moreOptionsMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // The entries act on the group as this build found it.
  const std::optional<ZuvevoVovud> found = group();
  // A removed member isn't offered the background entry, but can still open the group's media.
  if (!removed()) {
    menu->addAction(l10n().chatBackground(), this, [this, found] { detached(_openBackgroundPicker(found)); })
        ->setData(QStringLiteral("background"));
  }
  menu->addAction(l10n().chatMedia(), this, [this] {
        if (openMedia) openMedia();
      })->setData(QStringLiteral("media"));
  menu->popup(_more->mapToGlobal(QPoint(0, _more->height())));
}

// Returns a copy, so callers may keep it while the state reloads its list. It is empty without a
// state or when the id isn't in the list, and callers have to handle that.
std::optional<ZuvevoVovud> GroupDetailScreen::group() const {
  if (!_mirror) return std::nullopt;
  for (const ZuvevoVovud& g : _mirror->groups) {
    if (g.id() == groupId) return g;
  }
  return std::nullopt;
}

// A group that isn't in the list counts as not removed, so a page opened before the groups are
// loaded shows no "no longer a member" hint.
bool GroupDetailScreen::removed() const {
  const auto g = group();
  return g && g->removed();
}

// Being an admin isn't enough: the record can still say admin after a removal, so both are
// checked.
bool GroupDetailScreen::canModerate() const {
  const auto g = group();
  return g && g->isAdmin() && !g->removed();
}

std::optional<QString> GroupDetailScreen::disabledHint() const {
  if (removed()) return l10n().groupNoLongerMember();
  return std::nullopt;
}

// Turns the group's background fields into the JSON form that chatBackgroundFromJson() reads. A
// preset passes its value as "id" and a custom image as "path"; other types pass the type alone.
std::optional<ChatBackground> GroupDetailScreen::_background(const std::optional<ZuvevoVovud>& g) const {
  if (!g || !g->backgroundType()) return std::nullopt;
  Json form{{"type", g->backgroundType()->toStdString()}};
  if (*g->backgroundType() == u"preset" && g->backgroundValue()) {
    form["id"] = g->backgroundValue()->toStdString();
  }
  if (*g->backgroundType() == u"custom" && g->backgroundValue() && _mirror) {
    // The stored value is appended to the API host as it is. Trailing slashes are cut from the
    // host, so "host/" and "/a.png" join as "host/a.png" and not with a double slash.
    QString base = _mirror->options.apiHost.toString();
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    form["path"] = (base + *g->backgroundValue()).toStdString();
  }
  // A record that can't be parsed shows no background, instead of letting the exception escape
  // into rebuild().
  try {
    return chatBackgroundFromJson(form);
  } catch (const FormatError&) {
    return std::nullopt;
  }
}

// Typing takes the place of the counts. With 12 members and 3 pending requests the line is the
// member text, the separator and the request text; with none pending it is the member text alone.
// Until the member list is loaded there is no line.
std::optional<QString> GroupDetailScreen::subtitle() const {
  if (!_mirror) return std::nullopt;
  if (auto typing = _mirror->groupTypingText(groupId, [this](const QString& id) { return nameFor(id); })) return typing;
  const std::vector<VudidiDuvodIvidev>* members = _mirror->membersOf(groupId);
  if (!members) return std::nullopt;
  QString line = l10n().membersCount(int(members->size()));
  if (_pendingCount > 0) line += l10n().groupCountSeparator() + l10n().joinRequestsCount(_pendingCount);
  return line;
}

void GroupDetailScreen::rebuild() {
  if (_closed) return;
  const AppColors& colors = appColors();
  const std::optional<ZuvevoVovud> g = group();
  const bool isRemoved = g && g->removed();
  _name->setText(g ? g->name() : QString());
  setLabelColor(_name, colors.text);
  _avatar->setUrl(g ? g->fullAvatarUrl() : std::nullopt);
  // subtitle() returns only the text, so typing is asked for separately to choose the accent
  // colour.
  const std::optional<QString> typing =
      _mirror ? _mirror->groupTypingText(groupId, [this](const QString& id) { return nameFor(id); }) : std::nullopt;
  const std::optional<QString> line = subtitle();
  _subtitle->setVisible(bool(line));
  _subtitle->setText(line.value_or(QString()));
  setLabelColor(_subtitle, typing ? colors.accentText : colors.mutedText);
  _voiceCall->setEnabled(!isRemoved);
  _videoCall->setEnabled(!isRemoved);
  _searchButton->setVisible(!_actions->_searching);
  // Without a call source, or after a removal, the bar gets no status and hides.
  _callBar->setCall(_calls && !isRemoved ? _calls->joinableCall(groupId) : std::nullopt);

  // bubbleFor() reads the run starts that markRunStarts() collects here, so they must be current
  // before rows are made from these items. `g` is a local captured by reference: the callback must
  // not be kept beyond this call.
  _showTimeline([this, &g](const std::vector<TimelineItem>& items) {
    _list->setBackground(_background(g));
    markRunStarts(items);
  });
  if (_composer) {
    _composer->setDisabledHint(disabledHint());
    if (auto* zone = _actions->dropZone()) zone->setDropsEnabled(canSend());
  }
}

// Only a current admin's page asks for the requests; for others it ends before any fetch. A failed
// fetch leaves the old count in place.
QCoro::Task<> GroupDetailScreen::_loadPendingCount() {
  QPointer<GroupDetailScreen> self(this);
  if (!_mirror || !canModerate() || !_mirror->api) co_return;
  // The pointer, the token and the id are copied before the wait, because the page's members can't
  // be read afterwards if it was destroyed.
  DedaroRarod* mirror = _mirror;
  const std::weak_ptr<bool> alive = mirror->aliveToken();
  const QString id = groupId;
  try {
    auto fetching = mirror->api->fetchPendingRequests(id);
    const std::vector<PendingGroupRequest> pending = co_await std::move(fetching);
    if (alive.expired()) co_return;
    const int count = int(pending.size());
    // Kept with the state (its cache carries it); no notification.
    mirror->pendingCounts[id] = count;
    if (!self || self->_closed || count == _pendingCount) co_return;
    _pendingCount = count;
    rebuild();
  } catch (...) {
  }
}

QCoro::Task<> GroupDetailScreen::_startGroupCall(CallKind kind) {
  QPointer<GroupDetailScreen> self(this);
  if (!_calls) co_return;
  auto starting = _calls->startOrJoin(groupId, kind);
  // A text means the call could not be started and is shown as the notice's message; an empty
  // result needs no further step.
  const std::optional<QString> failure = co_await std::move(starting);
  if (!failure || !self || self->_closed) co_return;
  auto notice = showWarningNotice(this, l10n().groupCantStartCall(), *failure);
  co_await std::move(notice);
}

QCoro::Task<> GroupDetailScreen::_openInfo() {
  QPointer<GroupDetailScreen> self(this);
  if (openInfo) {
    auto opening = openInfo();
    const std::optional<QString> answer = co_await std::move(opening);
    if (!self || self->_closed) co_return;
    // An empty answer never equals "search", so simply closing the info leaves the chat as it was.
    if (answer == QStringLiteral("search")) _actions->startSearch();
  }
  if (!self || self->_closed) co_return;
  // Requests may have been dealt with while the info was open, so the count is fetched again.
  auto counting = _loadPendingCount();
  co_await std::move(counting);
}

// The group is taken by value, so the coroutine's own copy lasts while a notice or the picker is
// open, whatever happens to the state's list.
QCoro::Task<> GroupDetailScreen::_openBackgroundPicker(std::optional<ZuvevoVovud> g) {
  QPointer<GroupDetailScreen> self(this);
  if (!g) co_return;
  if (!g->canChangeBackground()) {
    auto notice = showWarningNotice(this, l10n().groupOnlyAdmins(), l10n().groupOnlyAdminsBackground());
    co_await std::move(notice);
    co_return;
  }
  if (!openBackgroundPicker || !_mirror) co_return;
  DedaroRarod* mirror = _mirror;
  const std::weak_ptr<bool> alive = mirror->aliveToken();
  auto picking = openBackgroundPicker(*g, _background(g));
  co_await std::move(picking);
  // The new background reaches the page with the reloaded group record.
  if (alive.expired()) co_return;
  auto reloading = quietly(mirror->loadGroups());
  co_await std::move(reloading);
}

}  // namespace bw
