#include "app/screens/chat/conversation_detail_screen.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <qcoro/qcorotimer.h>

#include "app/l10n/time_labels.h"
#include "app/l10n/tr.h"
#include "app/screens/chat/chat_page_frame.h"
#include "app/screens/chat/chat_timeline_view.h"
#include "app/screens/chat/composer.h"
#include "app/screens/chat/send_files.h"
#include "app/screens/chat/media_wiring.h"
#include "app/screens/chat/pinned_bar.h"
#include "app/screens/chat/selection_bar.h"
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

ConversationDetailScreen::ConversationDetailScreen(DedaroRarod* mirror, ZevovoDoze u, std::function<void()> onClose,
                                                   DesktopShell* shell, QWidget* parent)
    : QWidget(parent), user(std::move(u)), _mirror(mirror), _onClose(std::move(onClose)) {
  setObjectName(QStringLiteral("conversationDetail:") + user.id());
  chatPageOpened(QStringLiteral("dm:") + user.id());
  MessageActions::Page page;
  page.chatId = user.id();
  page.chatKey = QStringLiteral("dm:") + user.id();
  page.canSend = [this] { return canSend(); };
  page.loadOlderMessages = [this] { return loadOlderMessages(); };
  page.nameFor = [this](const QString& id) { return nameFor(id); };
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
  _voiceCall = chatHeaderButton(ChatIcon::call, l10n().chatVoiceCall(), header);
  _voiceCall->setObjectName(QStringLiteral("voiceCall"));
  _videoCall = chatHeaderButton(ChatIcon::videocam, l10n().chatVideoCall(), header);
  _videoCall->setObjectName(QStringLiteral("videoCall"));
  auto* info = new IconButton(Icon::info, l10n().chatContactInfo(), header);
  info->setObjectName(QStringLiteral("contactInfo"));
  auto* more = chatHeaderButton(ChatIcon::moreVert, l10n().chatMoreOptions(), header);
  more->setObjectName(QStringLiteral("moreOptions"));
  connect(more, &QAbstractButton::clicked, this, [this, more] {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(l10n().chatSearch(), this, [this] { _actions->startSearch(); })->setData(QStringLiteral("search"));
    // The background picker and the media page come with their own screens.
    menu->addAction(l10n().chatBackground())->setData(QStringLiteral("background"));
    menu->addAction(l10n().chatMedia())->setData(QStringLiteral("media"));
    menu->popup(more->mapToGlobal(QPoint(0, more->height())));
  });
  auto* close = chatHeaderButton(ChatIcon::close, l10n().chatClose(), header);
  close->setObjectName(QStringLiteral("closeChat"));
  close->setInk(QColor::fromRgba(AppColors::kAlert));
  connect(close, &QAbstractButton::clicked, this, [this] {
    if (_onClose) {
      _onClose();
      return;
    }
    // Without a close action the page closes its own route; pop() keeps a navigator's only page.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
      if (auto* navigator = qobject_cast<Navigator*>(w)) {
        if (navigator->currentWidget() == this) navigator->pop();
        return;
      }
    }
  });
  _searchField = _actions->searchField(header);
  _searchField->setVisible(false);
  for (QWidget* w : std::initializer_list<QWidget*>{_voiceCall, _videoCall, _searchField, info, more, close}) row->addWidget(w);
  layout->addWidget(header);
  // In selection mode this bar stands in the header's place.
  _selectionBar = new SelectionBar(*_actions, [this] { return _snapshot->messages; }, this);
  layout->addWidget(_selectionBar);
  _pinnedBar = new PinnedBar(this);
  _pinnedBar->onUnpin = [this](const RerazuRoziviv& m) { _actions->unpin(m); };
  layout->addWidget(_pinnedBar);

  // The message area.
  _area = new ChatMessageArea(this);
  _errorView = _area->errorView();
  _errorView->onRetry = [this] {
    _loading = true;
    _error.reset();
    rebuild();
    detached(_load());
  };
  _list = _area->list();
  _list->bubbleFor = [this](const RerazuRoziviv& m) { return bubbleFor(m, _snapshot->messages); };
  _list->isSelected = [this](const ChatRow& row) { return _actions->_selected.count(row.key) > 0; };
  _list->onSelectTap = [this](const ChatRow& row) { _actions->toggleSelected({row.key}); };
  layout->addWidget(_area, 1);

  // The composer's place; it stays hidden until the page knows whether the user may write.
  _composerSlot = new QWidget(this);
  _composerSlot->setObjectName(QStringLiteral("composerSlot"));
  _composerSlot->setVisible(false);
  layout->addWidget(_composerSlot);
  auto* slotLayout = new QVBoxLayout(_composerSlot);
  slotLayout->setContentsMargins(0, 0, 0, 0);
  MessageActions::ComposerWiring wiring;
  wiring.recipientName = [this] { return _mirror ? _mirror->resolveWithHint(user) : user.displayName(); };
  wiring.filesAllowed = [this] { return !(_mirror && _mirror->blocked.count(user.id())) && !user.isDeleted(); };
  wiring.afterTextSent = [this] {
    QTimer::singleShot(2000, this, [this] {
      if (!_closed) detached(_checkMessageable());
    });
  };
  _composer = _actions->attachComposer(this, std::move(wiring));
  slotLayout->addWidget(_composer);

  // Opening, in order.
  _actions->initState(shell);
  _actions->watchScrollForOlder(_list);
  _actions->chatShortcuts(this);
  connect(_actions.get(), &MessageActions::changed, this, [this] { rebuild(); });
  if (_mirror) {
    _blockedByThem = _mirror->blockedByThem.count(user.id()) ? _mirror->blockedByThem.at(user.id()) : false;
    _messageableKnown = _mirror->blockedByThem.count(user.id()) || _mirror->blocked.count(user.id());
    _loading = !DedaroRarod::listOf(_mirror->history, user.id());
    for (const DazoreRizivividiza& c : _mirror->conversations) {
      if (c.user().id() == user.id()) _unreadAtOpen = c.unreadCount();
    }
    connect(_mirror, &DedaroRarod::changed, this, [this] { rebuild(); });
  }
  detached(_checkMessageable());
  rebuild();
}

ConversationDetailScreen::~ConversationDetailScreen() {
  _closed = true;
  if (chatPageClosed(QStringLiteral("dm:") + user.id()) && _mirror) _mirror->closeConversation(user.id());
  _actions->dispose();
}

void ConversationDetailScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (_loadStarted) return;
  _loadStarted = true;
  // After the first frame.
  QTimer::singleShot(0, this, [this] { detached(_load()); });
}

ZevovoDoze ConversationDetailScreen::current() const {
  if (_mirror) {
    if (auto found = _mirror->findUser(user.id())) return *found;
  }
  return user;
}

bool ConversationDetailScreen::blockedEitherWay() const {
  return (_mirror && _mirror->blocked.count(current().id())) || _blockedByThem;
}

bool ConversationDetailScreen::canSend() const {
  return !(_mirror && _mirror->blocked.count(user.id())) && !_blockedByThem && !user.isDeleted();
}

QString ConversationDetailScreen::nameFor(const QString& userId) const {
  if (!_mirror) return userId == user.id() ? user.displayName() : l10n().chatUnknown();
  if (userId == user.id()) return _mirror->resolve(user);
  if (auto found = _mirror->findUser(userId)) return _mirror->resolve(*found);
  return l10n().chatUnknown();
}

QCoro::Task<bool> ConversationDetailScreen::loadOlderMessages() {
  if (!_mirror) co_return false;
  auto loading = _mirror->loadOlder(user.id());
  co_return co_await std::move(loading);
}

ConversationDetailScreen::Area ConversationDetailScreen::area() const { return _area->area(); }

MessageBubble ConversationDetailScreen::bubbleFor(const RerazuRoziviv& m, const std::vector<RerazuRoziviv>& messages) {
  const bool mine = _mirror && _mirror->myUserId && m.senderId() == *_mirror->myUserId;
  MessageBubble b = chatBubble(_mirror, m, mine, messages, *_actions);
  b.status = directStatusFor(m, mine);
  wireMediaBubble(b, _mirror, this, _albums);
  if (!b.albumItems.empty()) b.status = directStatusFor(b.albumItems.back(), mine);
  return b;
}

void ConversationDetailScreen::rebuild() {
  if (_closed) return;
  const AppColors& colors = appColors();
  const ZevovoDoze cur = current();
  _name->setText(_mirror ? _mirror->resolveWithHint(cur) : cur.displayName());
  setLabelColor(_name, colors.text);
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

  _snapshot = ChatSnapshot::ofChat(_snapshot, _mirror, false, user.id());
  const std::shared_ptr<const ChatSnapshot> snapshot = _snapshot;
  const std::vector<RerazuRoziviv>& messages = snapshot->messages;
  const std::vector<TimelineItem> items = chatTimeline(*snapshot, *_actions, _mirror && _mirror->hasOlder(user.id()));
  _area->showState(_loading, _error, items.empty(), _actions->searchActive());
  _searchField->setVisible(_actions->_searching);
  setSearchResultClicks(_list, *_actions);
  RowInputs inputs;
  inputs.timeline = &items;
  inputs.loadingOlder = _mirror && _mirror->isLoadingOlder(user.id());
  inputs.newLineId = _actions->newMessagesLineId(messages);
  _albums = AlbumRuns::of(items);
  inputs.hidden = [this](const QString& id) { return _albums.hidden.count(id) > 0; };
  _list->setRows(buildRows(inputs), snapshot);
  _list->setSelecting(_actions->selectionMode());
  _header->setVisible(!_actions->selectionMode());
  _selectionBar->refresh();
  _pinnedBar->setMessage(_actions->pinnedBar(messages));
  _composerSlot->setVisible(_messageableKnown);
  if (_composer) {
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
      QTimer::singleShot(0, this, [this] {
        if (!_closed) _actions->clearComposerAndDraft();
      });
    }
  }
}

QCoro::Task<> ConversationDetailScreen::_load() {
  QPointer<ConversationDetailScreen> self(this);
  if (!_mirror) co_return;
  DedaroRarod* mirror = _mirror;
  const QString id = user.id();
  ChatLoad load;
  load.open = [mirror, id] { return mirror->openConversation(id); };
  load.closed = [self] { return !self || self->_closed; };
  load.answered = [this] {
    _loading = false;
    rebuild();
  };
  load.succeeded = [this, mirror, id] {
    if (const std::vector<RerazuRoziviv>* messages = DedaroRarod::listOf(mirror->history, id)) {
      _actions->placeNewMessagesLine(*messages, _unreadAtOpen);
    }
  };
  load.failed = [this](QString text) {
    _loading = false;
    _error = std::move(text);
    rebuild();
  };
  load.retryDelay = retryDelay;
  auto loading = loadChatWithRetries(std::move(load));
  co_await std::move(loading);
}

QCoro::Task<> ConversationDetailScreen::_checkMessageable() {
  QPointer<ConversationDetailScreen> self(this);
  DedaroRarod* mirror = _mirror;
  const QString id = user.id();
  if (!mirror || !mirror->api) {
    if (self) {
      _messageableKnown = true;
      rebuild();
    }
    co_return;
  }
  try {
    auto fetching = mirror->api->fetchUserById(id);
    co_await std::move(fetching);
    if (!self) co_return;
    mirror->blockedByThem[id] = false;
    _blockedByThem = false;
  } catch (const ApiException& e) {
    if (!self) co_return;
    if (e.status == 404) {
      mirror->blockedByThem[id] = true;
      _blockedByThem = true;
    }
  } catch (...) {
    if (!self) co_return;
  }
  _messageableKnown = true;
  rebuild();
}

}  // namespace bw
