/*
 * Builds the one-to-one chat page and keeps its header, timeline and composer in step with the
 * shared state. The constructor wires the widgets and starts two background loads; from then on
 * rebuild() is the one place that copies state into the widgets. What the user may do rests on two
 * block flags, the user's own block held by the state and _blockedByThem, which
 * _checkMessageable() learns by fetching the person's record. Coroutines here can outlive the
 * page, so after each wait they test a QPointer before touching a member, and _closed covers a
 * page that is shut but not yet destroyed.
 */
#include "app/screens/chat/page/conversation_detail_screen.h"

#include "app/services/prefs/chat_backgrounds.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <qcoro/qcorotimer.h>

#include "app/l10n/time_labels.h"
#include "app/l10n/tr.h"
#include "app/screens/chat/page/chat_page_frame.h"
#include "app/screens/chat/page/chat_timeline_view.h"
#include "app/screens/chat/composer/composer.h"
#include "app/screens/chat/composer/send_files.h"
#include "app/screens/chat/page/media_wiring.h"
#include "app/screens/chat/page/pinned_bar.h"
#include "app/screens/chat/page/selection_bar.h"
#include "app/services/api/api_client.h"
#include "app/services/core/detached.h"
#include "app/state/dedaro_rarod.h"
#include "app/theme/theme_controller.h"
#include "app/utils/errors.h"
#include "app/widgets/avatar_circle.h"
#include "app/widgets/chat_icons.h"
#include "app/widgets/icons.h"
#include "app/widgets/navigator.h"
#include "app/widgets/notice_dialog.h"

namespace bw {

// `u` is moved into `user` first, and _presence then reads the id from `user`; this works because
// the class declares `user` before _presence. The order inside the body matters too: _actions must
// exist before the search field, the bubbles and the composer ask for it, and all widgets must
// exist before the first rebuild().
ConversationDetailScreen::ConversationDetailScreen(DedaroRarod* mirror, ZevovoDoze u, std::function<void()> onClose,
                                                   DesktopShell* shell, QWidget* parent)
    : ChatPage(mirror, std::move(onClose), parent), user(std::move(u)), _presence(mirror, user.id()) {
  setObjectName(QStringLiteral("conversationDetail:") + user.id());
  chatPageOpened(QStringLiteral("dm:") + user.id());
  MessageActions::Page page;
  page.chatId = user.id();
  page.chatKey = QStringLiteral("dm:") + user.id();
  page.canSend = [this] { return canSend(); };
  page.loadOlderMessages = [this] { return loadOlderMessages(); };
  page.nameFor = [this](const QString& id) { return nameFor(id); };
  page.albumRunFirst = &AlbumRuns::firstOf;
  _actions = std::make_unique<MessageActions>(mirror, std::move(page));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // The header.
  auto* header = new ChatHeaderBar(this);
  _header = header;
  header->setFixedHeight(60);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(12, 0, 8, 0);
  row->setSpacing(4);
  _avatar = new AvatarCircle(34, user.fullAvatarUrl(), Icon::person, header);
  row->addWidget(_avatar);
  row->addSpacing(8);
  QVBoxLayout* names = chatTitleLines(header, &_name, &_subtitle, 15, QFont::Bold);
  row->addLayout(names, 1);
  _addCallButtons(header);
  // Both buttons stay hidden until setStartCall() supplies a way to call; rebuild() only enables
  // or disables them.
  _voiceCall->setVisible(false);
  _videoCall->setVisible(false);
  // current() is read at the click, so the call gets the newest record of the person, not the one
  // the page was opened with.
  for (auto [button, kind] : {std::pair{_voiceCall, CallKind::audio}, std::pair{_videoCall, CallKind::video}}) {
    connect(button, &QAbstractButton::clicked, this, [this, kind] {
      if (_startCall) detached(_startCall(this, current(), kind));
    });
  }
  auto* info = new IconButton(Icon::info, l10n().chatContactInfo(), header);
  info->setObjectName(QStringLiteral("contactInfo"));
  info->setVisible(false);
  _info = info;
  connect(info, &QAbstractButton::clicked, this, [this] {
    if (_openProfile) _openProfile();
  });
  // The name and the avatar have no click signal connected here; eventFilter() turns a left
  // release on them into opening the profile.
  _name->installEventFilter(this);
  _avatar->installEventFilter(this);
  auto* more = chatHeaderButton(ChatIcon::moreVert, l10n().chatMoreOptions(), header);
  more->setObjectName(QStringLiteral("moreOptions"));
  connect(more, &QAbstractButton::clicked, this, [this, more] {
    auto* menu = new QMenu(this);
    // Each click builds a new menu parented to the page, so without this attribute closed menus
    // would pile up until the page goes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(l10n().chatSearch(), this, [this] { _actions->startSearch(); })->setData(QStringLiteral("search"));
    menu->addAction(l10n().chatBackground(), this, [this] { detached(_openBackgroundPicker()); })
        ->setData(QStringLiteral("background"));
    menu->addAction(l10n().chatMedia(), this, [this] {
          if (openMedia) openMedia();
        })->setData(QStringLiteral("media"));
    // popup() returns at once, which is why the menu lives on the heap. The point (0, height) puts
    // its corner at the button's lower left.
    menu->popup(more->mapToGlobal(QPoint(0, more->height())));
  });
  auto* close = chatCloseButton(header);
  connect(close, &QAbstractButton::clicked, this, [this] {
    if (_onClose) {
      _onClose();
      return;
    }
    // Without a close action the page closes its own route; pop() keeps a navigator's only page.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
      if (auto* navigator = qobject_cast<Navigator*>(w)) {
        // Pops only when this page is the one on show, so a close from a covered page can't remove
        // another. The search ends at the nearest navigator either way.
        if (navigator->currentWidget() == this) navigator->pop();
        return;
      }
    }
  });
  _searchField = _actions->searchField(header);
  _searchField->setVisible(false);
  for (QWidget* w : std::initializer_list<QWidget*>{_voiceCall, _videoCall, _searchField, info, more, close}) row->addWidget(w);
  layout->addWidget(header);
  _addBars(layout);
  _addMessageArea(layout, [this](const RerazuRoziviv& m) { return bubbleFor(m, _snapshot->messages); });

  // The composer's place; it stays hidden until the page knows whether the user may write.
  MessageActions::ComposerWiring wiring;
  wiring.recipientName = [this] { return _mirror ? _mirror->resolveWithHint(user) : user.displayName(); };
  wiring.filesAllowed = [this] { return !(_mirror && _mirror->blocked.count(user.id())) && !user.isDeleted(); };
  wiring.afterTextSent = [this] {
    // Two seconds after a text goes out the page asks again whether the person can be reached.
    // With `this` as context the timer dies with the page, and _closed stops it for a page already
    // shut.
    QTimer::singleShot(2000, this, [this] {
      if (!_closed) detached(_checkMessageable());
    });
  };
  _addComposer(layout, std::move(wiring));
  _composerSlot->setVisible(false);

  _startActions(shell);
  if (_mirror) {
    _blockedByThem = _mirror->blockedByThem.count(user.id()) ? _mirror->blockedByThem.at(user.id()) : false;
    // An entry in blockedByThem counts as known even when its value is false: a stored false shows
    // the composer in the first rebuild(), while no entry and no own block keeps it hidden until
    // the check answers.
    _messageableKnown = _mirror->blockedByThem.count(user.id()) || _mirror->blocked.count(user.id());
    for (const DazoreRizivividiza& c : _mirror->conversations) {
      if (c.user().id() == user.id()) _unreadAtOpen = c.unreadCount();
    }
  }
  // A QCoro task runs at once up to its first wait. Without a state or an api this call reaches
  // rebuild() before it returns, so it has to stay below the building of the widgets.
  detached(_checkMessageable());
  detached(_loadBackground());
  if (_mirror) {
    // The contact blocked or unblocked the user: ask again at once.
    connect(_mirror, &DedaroRarod::blockChanged, this, [this](const QString& userId) {
      if (!_closed && userId == user.id()) detached(_checkMessageable());
    });
  }
  rebuild();
}

// The page may be destroyed during the load, so `self` is tested before _closed, which is itself a
// member of the page.
QCoro::Task<> ConversationDetailScreen::_loadBackground() {
  QPointer<ConversationDetailScreen> self(this);
  auto loading = ChatBackgrounds::load(user.id());
  std::optional<ChatBackground> loaded = co_await std::move(loading);
  if (!self || _closed) co_return;
  _chatBackground = std::move(loaded);
  _list->setBackground(_chatBackground);
}

QCoro::Task<> ConversationDetailScreen::_openBackgroundPicker() {
  QPointer<ConversationDetailScreen> self(this);
  if (!openBackgroundPicker) co_return;
  // The picker returns no value, so the stored background is read again afterwards, also when
  // nothing was changed.
  auto picking = openBackgroundPicker(_chatBackground);
  co_await std::move(picking);
  if (!self || _closed) co_return;
  auto reloading = _loadBackground();
  co_await std::move(reloading);
}

// Closing happens here and not only in the base class because this class's members and its
// rebuild() still exist at this point.
ConversationDetailScreen::~ConversationDetailScreen() { _closePage(); }

void ConversationDetailScreen::setStartCall(StartCall start) {
  _startCall = std::move(start);
  _voiceCall->setVisible(bool(_startCall));
  _videoCall->setVisible(bool(_startCall));
}

void ConversationDetailScreen::setOpenProfile(std::function<void()> open) {
  _openProfile = std::move(open);
  _info->setVisible(bool(_openProfile));
  // The casts give both entries one type, which the braced list needs to be deduced.
  for (QWidget* title : {static_cast<QWidget*>(_name), static_cast<QWidget*>(_avatar)}) {
    title->setCursor(_openProfile ? Qt::PointingHandCursor : Qt::ArrowCursor);
  }
}

// Returning true ends the handling of that release. All other events go on to ChatPage, whose own
// filtering must keep running.
bool ConversationDetailScreen::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == _name || watched == _avatar) && event->type() == QEvent::MouseButtonRelease && _openProfile &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    _openProfile();
    return true;
  }
  return ChatPage::eventFilter(watched, event);
}

// Prefers the state's record, which may be newer than `user`, and falls back to the one from
// construction. The copy stays valid if the state's list changes.
ZevovoDoze ConversationDetailScreen::current() const {
  if (_mirror) {
    if (auto found = _mirror->findUser(user.id())) return *found;
  }
  return user;
}

bool ConversationDetailScreen::blockedEitherWay() const {
  return (_mirror && _mirror->blocked.count(current().id())) || _blockedByThem;
}

// Unlike blockedEitherWay() this also refuses a deleted account. The two stay apart because
// rebuild() wipes the draft for a block but not for a deletion.
bool ConversationDetailScreen::canSend() const {
  return !(_mirror && _mirror->blocked.count(user.id())) && !_blockedByThem && !user.isDeleted();
}

// The chat partner is resolved from `user`, so their name needs no record in the state. Other ids
// are looked up there, and an id it doesn't know gets the "unknown" label.
QString ConversationDetailScreen::nameFor(const QString& userId) const {
  if (!_mirror) return userId == user.id() ? user.displayName() : l10n().chatUnknown();
  if (userId == user.id()) return _mirror->resolve(user);
  if (auto found = _mirror->findUser(userId)) return _mirror->resolve(*found);
  return l10n().chatUnknown();
}

MessageBubble ConversationDetailScreen::bubbleFor(const RerazuRoziviv& m, const std::vector<RerazuRoziviv>& messages) {
  const bool mine = _mirror && _mirror->myUserId && m.senderId() == *_mirror->myUserId;
  MessageBubble b = chatBubble(_mirror, m, mine, messages, *_actions);
  b.status = directStatusFor(m, mine);
  wireMediaBubble(b, _mirror, this, _albums);
  // An album shows the status of its last item: with three photos the third one's status replaces
  // that of `m`. It is read after wireMediaBubble() has worked on the bubble.
  if (!b.albumItems.empty()) b.status = directStatusFor(b.albumItems.back(), mine);
  return b;
}

void ConversationDetailScreen::rebuild() {
  if (_closed) return;
  const AppColors& colors = appColors();
  const ZevovoDoze cur = current();
  _name->setText(_mirror ? _mirror->resolveWithHint(cur) : cur.displayName());
  setLabelColor(_name, colors.text);
  // The first match wins: typing, then online, then last seen. Someone typing while online shows
  // the typing text; only the last-seen line uses the muted colour. With no match, or a deleted
  // account, the line is hidden.
  std::optional<QString> subtitle;
  QColor subtitleColor = colors.accentText;
  if (!cur.isDeleted() && _mirror) {
    if (auto typing = _mirror->directTypingText(user.id())) {
      subtitle = *typing;
    } else if (_mirror->isOnline(user.id())) {
      subtitle = l10n().chatOnline();
    } else if (auto seen = _mirror->lastSeenOf(cur)) {
      subtitle = lastSeenLabel(QDateTime::fromMSecsSinceEpoch(seen->millisSinceEpoch()));
      subtitleColor = colors.mutedText;
    }
  }
  _subtitle->setVisible(bool(subtitle));
  _subtitle->setText(subtitle.value_or(QString()));
  setLabelColor(_subtitle, subtitleColor);
  _avatar->setUrl(cur.fullAvatarUrl());
  const bool callable = !blockedEitherWay() && !cur.isDeleted();
  _voiceCall->setEnabled(callable);
  _videoCall->setEnabled(callable);

  _showTimeline();
  _composerSlot->setVisible(_messageableKnown);
  if (_composer) {
    // A block outranks a deletion when both hold. With neither, the empty hint is still passed on,
    // so an earlier one isn't left standing.
    std::optional<QString> hint;
    if (blockedEitherWay()) {
      hint = l10n().chatCantSend();
    } else if (cur.isDeleted()) {
      hint = l10n().chatPersonGone();
    }
    _composer->setDisabledHint(hint);
    if (auto* zone = _actions->dropZone()) zone->setDropsEnabled(callable);
    // A chat blocked either way keeps no text and no draft.
    if (blockedEitherWay() && !_actions->_composer.text().isEmpty()) {
      // The clearing waits for the event loop, so it runs after this rebuild() has returned and
      // not in the middle of it.
      QTimer::singleShot(0, this, [this] {
        if (!_closed) _actions->clearComposerAndDraft();
      });
    }
  }
}

// A fetched record means not blocked and a 404 means blocked. Any other failure, say a 500 or a
// lost connection, leaves the answer unset, and the earlier value of _blockedByThem stands.
QCoro::Task<> ConversationDetailScreen::_checkMessageable() {
  QPointer<ConversationDetailScreen> self(this);
  // The answer is the state's to keep, whether or not the page is still open.
  QPointer<DedaroRarod> mirror(_mirror);
  // Copied because `user` is gone if the page is destroyed during the fetch, while the id is still
  // needed to store the answer.
  const QString id = user.id();
  if (!mirror || !mirror->api) {
    if (self) {
      _messageableKnown = true;
      rebuild();
    }
    co_return;
  }
  std::optional<bool> blocked;
  try {
    auto fetching = mirror->api->fetchUserById(id);
    co_await std::move(fetching);
    blocked = false;
  } catch (const ApiException& e) {
    if (e.status == 404) blocked = true;
  } catch (...) {
  }
  // Comes before the test of `self`, so the next page for this person starts with the answer even
  // if this one is gone. The state is tested again as it may have gone during the wait.
  if (mirror && blocked) mirror->blockedByThem[id] = *blocked;
  if (!self) co_return;
  if (blocked) _blockedByThem = *blocked;
  // Set after a failed fetch as well; otherwise the composer would stay hidden for as long as the
  // server can't be reached.
  _messageableKnown = true;
  rebuild();
}

}  // namespace bw
