/*
 * Builds the shared body of a chat page and keeps it in step with the state object behind it. The
 * first show queues a load, and both the load's outcome and the change signals lead to the page's
 * `rebuild`. `_showTimeline` does the drawing: it copies the chat's records, turns them into
 * entries, picks the visible area and hands rows to the list together with the copy they point
 * into. The actions must exist before anything asks for the chat's id, and the message area before
 * `_startActions` uses its list. Closing ends guarded work first and disposes the actions last.
 */
#include "app/screens/chat/page/chat_page_frame.h"

#include <algorithm>
#include <map>

#include <QElapsedTimer>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/l10n/tr.h"
#include "app/screens/chat/page/chat_timeline_view.h"
#include "app/screens/chat/composer/composer.h"
#include "app/screens/chat/page/message_actions.h"
#include "app/screens/chat/page/message_rows.h"
#include "app/screens/chat/page/pinned_bar.h"
#include "app/screens/chat/page/selection_bar.h"
#include "app/services/core/detached.h"
#include "app/state/dedaro_rarod.h"
#include "app/theme/theme_controller.h"
#include "app/utils/errors.h"
#include "app/utils/life_guard.h"
#include "app/widgets/chat_icons.h"
#include "app/widgets/navigator.h"
#include "app/widgets/notice_dialog.h"

namespace bw {
namespace {

// A page area painted in the page background role.
class Backdrop : public QWidget {
 public:
  // The colour is read at each paint, so a theme change needs no more than a repaint.
  explicit Backdrop(QWidget* parent) : QWidget(parent) { repaintOnThemeChange(this); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), appColors().background); }
};

// The broken-link picture above the error text.
class LinkOffIcon : public QWidget {
 public:
  explicit LinkOffIcon(QWidget* parent) : QWidget(parent) { setFixedSize(56, 56); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintChatIcon(p, ChatIcon::linkOff, QRectF(rect()), appColors().mutedText);
  }
};

}  // namespace

ErrorRetry::ErrorRetry(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("errorRetry"));
  auto* column = new QVBoxLayout(this);
  column->addStretch(1);
  column->addWidget(new LinkOffIcon(this), 0, Qt::AlignHCenter);
  column->addSpacing(12);
  _label = new QLabel(this);
  _label->setObjectName(QStringLiteral("errorRetryText"));
  // Failure texts come from elsewhere and may hold characters such as "<"; plain text shows them
  // as they are.
  _label->setTextFormat(Qt::PlainText);
  _label->setWordWrap(true);
  _label->setAlignment(Qt::AlignCenter);
  _label->setMaximumWidth(420);
  column->addWidget(_label, 0, Qt::AlignHCenter);
  column->addSpacing(14);
  auto* retry = new QPushButton(l10n().chatTryAgain(), this);
  retry->setObjectName(QStringLiteral("errorRetryButton"));
  retry->setFlat(false);
  connect(retry, &QPushButton::clicked, this, [this] {
    // Looked up at click time, so the owner can set `onRetry` after construction; while it is
    // unset a click does nothing.
    if (onRetry) onRetry();
  });
  column->addWidget(retry, 0, Qt::AlignHCenter);
  column->addStretch(1);
}

QString ErrorRetry::textFor(const QString& message) {
  // The failure is recognised by its wording: the fixed English phrase, or the same hint in the
  // current language. Changing either text at its source makes such failures fall through to the
  // general message, which embeds the whole text.
  if (message.contains(QStringLiteral("did not respond")) || message.contains(l10n().chatPhoneDidNotRespondAsked())) {
    return l10n().chatPhoneDidNotRespond();
  }
  return l10n().chatCouldNotLoad(message);
}

void ErrorRetry::setMessage(const QString& message) { _label->setText(textFor(message)); }

ChatSpinner::ChatSpinner(QWidget* parent, double side, double stroke, double margin)
    : QWidget(parent), _side(side), _stroke(stroke), _timer(new QTimer(this)) {
  // With a margin the widget gets a fixed square: side 20 and margin 6 give 32. With none its size
  // is left to the layout, and the ring is drawn in the middle of whatever it gets.
  if (margin > 0) setFixedSize(int(side + 2 * margin), int(side + 2 * margin));
  _timer->setInterval(33);
  connect(_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
  // The angle comes from this clock and not from counted ticks, so late or skipped timer ticks do
  // not slow the ring.
  _clock.start();
}

// Ticks run only while the spinner is shown, so a hidden page of the message area causes no
// repaints.
void ChatSpinner::showEvent(QShowEvent*) { _timer->start(); }
void ChatSpinner::hideEvent(QHideEvent*) { _timer->stop(); }

void ChatSpinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(appColors().accent, _stroke, Qt::SolidLine, Qt::RoundCap));
  const double phase = (_clock.elapsed() % 1000) / 1000.0;
  // One turn takes 1000 ms. Qt counts angles in sixteenths of a degree, counterclockwise, so the
  // minus sign turns the ring clockwise: at 250 ms the phase is 0.25 and the arc starts at -1440,
  // which is -90 degrees. It spans 270 degrees and leaves a quarter open.
  p.drawArc(QRectF(width() / 2.0 - _side / 2, height() / 2.0 - _side / 2, _side, _side), int(-phase * 360 * 16), 270 * 16);
}

// Both out pointers are written without a check and must not be null. The labels belong to
// `parent`, but the returned layout has no owner until the caller adds it to another layout.
QVBoxLayout* chatTitleLines(QWidget* parent, QLabel** name, QLabel** subtitle, int namePx, QFont::Weight weight) {
  auto* lines = new QVBoxLayout();
  lines->setSpacing(0);
  *name = new QLabel(parent);
  (*name)->setObjectName(QStringLiteral("chatName"));
  (*name)->setTextFormat(Qt::PlainText);
  QFont nf = (*name)->font();
  nf.setPixelSize(namePx);
  nf.setWeight(weight);
  (*name)->setFont(nf);
  *subtitle = new QLabel(parent);
  (*subtitle)->setObjectName(QStringLiteral("chatSubtitle"));
  (*subtitle)->setTextFormat(Qt::PlainText);
  QFont sf = (*subtitle)->font();
  sf.setPixelSize(12);
  (*subtitle)->setFont(sf);
  lines->addStretch(1);
  lines->addWidget(*name);
  lines->addWidget(*subtitle);
  lines->addStretch(1);
  return lines;
}

ChatHeaderBar::ChatHeaderBar(QWidget* parent) : QWidget(parent) { repaintOnThemeChange(this); }

void ChatHeaderBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), appColors().surface);
  // The divider covers the bar's own last pixel row, so it takes no extra height in the page's
  // layout.
  p.fillRect(QRect(0, height() - 1, width(), 1), appColors().divider);
}

IconButton* chatHeaderButton(ChatIcon icon, const QString& tip, QWidget* parent) {
  return new IconButton(icon, tip, parent);
}

IconButton* chatCloseButton(QWidget* header) {
  auto* close = chatHeaderButton(ChatIcon::close, l10n().chatClose(), header);
  close->setObjectName(QStringLiteral("closeChat"));
  close->setInk(QColor::fromRgba(AppColors::kAlert));
  return close;
}

// Changes one role in a copy of the label's palette and leaves the others alone. The colour is a
// fixed value from then on, so it has to be set again to follow the theme.
void setLabelColor(QLabel* label, const QColor& color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

ChatMessageArea::ChatMessageArea(QWidget* parent) : QStackedWidget(parent) {
  auto* spinner = new ChatSpinner(this, 32, 3, 0);
  spinner->setObjectName(QStringLiteral("chatLoading"));
  auto* spinnerPage = new Backdrop(this);
  (new QVBoxLayout(spinnerPage))->addWidget(spinner);
  // Created under the stack, then moved under its page when that page's layout takes it; the
  // spinner goes the same way.
  _errorView = new ErrorRetry(this);
  auto* errorPage = new Backdrop(this);
  (new QVBoxLayout(errorPage))->addWidget(_errorView);
  auto* emptyPage = new Backdrop(this);
  _empty = new QLabel(emptyPage);
  _empty->setObjectName(QStringLiteral("chatEmpty"));
  _empty->setAlignment(Qt::AlignCenter);
  (new QVBoxLayout(emptyPage))->addWidget(_empty);
  _list = new ChatTimelineView(this);
  // The order of these four calls must match `Area`, because `showState` and `area()` convert
  // between the enum and the stack's index: loading is 0, error 1, empty 2, timeline 3.
  addWidget(spinnerPage);
  addWidget(errorPage);
  addWidget(emptyPage);
  addWidget(_list);
}

void ChatMessageArea::showState(bool loading, const std::optional<QString>& error, bool empty,
                                bool searchingWithQuery) {
  // An error wins over messages that are there: with `loading` false, an error set and `empty`
  // false, the error view covers the timeline.
  if (loading) {
    setCurrentIndex(int(Area::loading));
  } else if (error) {
    _errorView->setMessage(*error);
    setCurrentIndex(int(Area::error));
  } else if (empty) {
    // Set on each pass, since the same page serves an empty chat and a search without hits, and
    // its colour is renewed with it.
    _empty->setText(searchingWithQuery ? l10n().chatNoMessagesFound() : l10n().chatNoMessagesYet());
    setLabelColor(_empty, appColors().mutedText);
    setCurrentIndex(int(Area::empty));
  } else {
    setCurrentIndex(int(Area::timeline));
  }
}

std::shared_ptr<const ChatSnapshot> ChatSnapshot::refreshed(std::shared_ptr<const ChatSnapshot> held,
                                                            const std::vector<RerazuRoziviv>& messages,
                                                            const std::vector<TimelineCall>& calls) {
  // Reads `held` without a check, so it may run only after the null test below. Calls are compared
  // by position, id and content; the same calls in another order count as a change.
  auto sameCalls = [&] {
    if (calls.size() != held->calls.size()) return false;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].id != held->calls[i].id || calls[i].json != held->calls[i].json) return false;
    }
    return true;
  };
  // Returning the same pointer keeps the addresses of the records, so entries that point into them
  // stay valid.
  if (held && messages == held->messages && sameCalls()) return held;
  auto fresh = std::make_shared<ChatSnapshot>();
  fresh->messages = messages;
  fresh->calls = calls;
  return fresh;
}

std::shared_ptr<const ChatSnapshot> ChatSnapshot::ofChat(std::shared_ptr<const ChatSnapshot> held,
                                                         const DedaroRarod* mirror, bool group, const QString& chatId) {
  // Static and empty, so that a missing list can be passed by reference like a real one, without
  // copying. A missing state or an unknown chat thus gives an empty snapshot, never a null one.
  static const std::vector<RerazuRoziviv> noMessages;
  static const std::vector<TimelineCall> noCalls;
  if (!mirror) return refreshed(std::move(held), noMessages, noCalls);
  const std::vector<RerazuRoziviv>* messages = DedaroRarod::listOf(group ? mirror->groupHistory : mirror->history, chatId);
  const auto calls = mirror->calls.find(chatId);
  return refreshed(std::move(held), messages ? *messages : noMessages,
                   calls != mirror->calls.end() ? calls->second : noCalls);
}

// The entries point into `snapshot`, which must outlive them. During a search the call records are
// left out: three messages with one match and two calls give a single entry.
std::vector<TimelineItem> chatTimeline(const ChatSnapshot& snapshot, MessageActions& actions, bool hasOlder) {
  if (!actions.searchActive()) return mergeMessagesAndCalls(snapshot.messages, &snapshot.calls, hasOlder);
  std::vector<TimelineItem> items;
  for (const RerazuRoziviv& m : snapshot.messages) {
    if (actions.matchesSearch(m)) items.emplace_back(&m);
  }
  return items;
}

MessageBubble chatBubble(DedaroRarod* mirror, const RerazuRoziviv& m, bool mine,
                         const std::vector<RerazuRoziviv>& messages, MessageActions& actions) {
  MessageBubble b{.message = m, .mine = mine};
  b.nameFor = actions.page.nameFor;
  if (mirror) b.myId = mirror->myUserId;  // events name the user by id
  if (mirror) {
    // The callbacks may outlive the state, so they hold a guarded pointer and do nothing once it
    // is gone. The message is captured by value for the same reason.
    QPointer<DedaroRarod> state(mirror);
    b.onRetry = [state, m] {
      if (state) detached(state->retry(m));
    };
    b.pendingBytes = mirror->pendingBytesFor(m.id());
    // The cancel callback is there only if the upload is running when the bubble is made; a bubble
    // made after its end has none.
    if (mirror->isUploading(m.id())) {
      b.onCancelUpload = [state, m] {
        if (state) state->cancelSend(m);
      };
    }
  }
  if (m.replyToId()) {
    b.replyTarget = MessageActions::findTarget(messages, m.replyToId());
    // A target outside the loaded messages leaves the name unset, yet the tap below still works
    // because it needs only the id.
    if (b.replyTarget) b.replyName = actions.quoteLabel(*b.replyTarget);
    QPointer<MessageActions> target(&actions);
    b.onReplyTap = [target, id = *m.replyToId()] {
      if (target) detached(target->jumpTo(id));
    };
  }
  // The same guard as for the state: the actions can be gone when a menu or reaction tap arrives.
  QPointer<MessageActions> acting(&actions);
  b.onContextMenu = [acting, m](QPoint at) {
    if (acting) detached(acting->showMessageMenu(m, at));
  };
  // An album's tile opens the menu of its own picture.
  b.onItemContextMenu = [acting](const RerazuRoziviv& item, QPoint at) {
    if (acting) detached(acting->showMessageMenu(item, at));
  };
  b.onReactionsTap = [acting, m] {
    if (acting) detached(acting->showReactionDetails(m));
  };
  return b;
}

namespace {
std::map<QString, int>& pagesOf() {
  static std::map<QString, int> pages;
  return pages;
}
}  // namespace

// A new key starts at zero, so the first page makes it 1. Each call needs one matching
// `chatPageClosed`.
void chatPageOpened(const QString& chatKey) { ++pagesOf()[chatKey]; }

bool chatPageClosed(const QString& chatKey) {
  auto it = pagesOf().find(chatKey);
  // With two pages of a chat the count is 2: the first close makes it 1 and answers false, the
  // second makes it 0, drops the entry and answers true. An unknown key answers false and changes
  // nothing.
  if (it == pagesOf().end() || --it->second > 0) return false;
  pagesOf().erase(it);
  return true;
}

void setSearchResultClicks(ChatTimelineView* list, MessageActions& actions) {
  if (!actions.searchActive()) {
    list->rowClick = nullptr;
    return;
  }
  QPointer<MessageActions> target(&actions);
  list->rowClick = [target](const ChatRow& row) {
    // Rows without a message, such as call records, ignore the click.
    if (target && row.message) target->openSearchResult(row.message->id());
  };
}

// Takes `load` by value, so its callbacks live in the coroutine across each wait.
QCoro::Task<> loadChatWithRetries(ChatLoad load) {
  const LifeGuard alive(load.page);
  try {
    auto opening = guarded(load.page, load.open());
    std::optional<bool> answer = co_await std::move(opening);
    // An empty optional means the page has gone, which differs from an answer of false; no
    // callback may run then, as they use the page.
    if (!answer) co_return;
    // Runs once, for false as well as true, so the spinner does not stay through the retries.
    load.answered();
    // With answers false, false, true there are two waits and three attempts, then `succeeded`. If
    // the fourth attempt is false too, the load ends without a callback.
    for (int retries = 0; !*answer && retries < 3; ++retries) {
      auto waiting = guardedSleep(load.page, load.retryDelay);
      if (!co_await std::move(waiting)) co_return;
      auto again = guarded(load.page, load.open());
      answer = co_await std::move(again);
      if (!answer) co_return;
    }
    if (*answer) load.succeeded();
  } catch (...) {
    const QString text = failureText(std::current_exception());
    // A throw can arrive after the page has gone, so this is checked before `failed` touches it.
    if (!alive) co_return;
    load.failed(text);
  }
}

// `_actions` is still null here; the deriving page has to set it before it uses any member that
// asks for the chat.
ChatPage::ChatPage(DedaroRarod* mirror, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), _mirror(mirror), _onClose(std::move(onClose)) {}

ChatPage::~ChatPage() = default;

bool ChatPage::_isGroup() const { return _actions->groupId().has_value(); }

const QString& ChatPage::_chatId() const { return _actions->page.chatId; }

// Null stands for no state as well as for a chat not loaded yet; a loaded chat without messages
// gives an empty list instead.
const std::vector<RerazuRoziviv>* ChatPage::_heldMessages() const {
  if (!_mirror) return nullptr;
  return DedaroRarod::listOf(_isGroup() ? _mirror->groupHistory : _mirror->history, _chatId());
}

void ChatPage::_redraw() {
  if (!_closed) rebuild();
}

void ChatPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the first show loads; hiding the page and showing it again does not.
  if (_loadStarted) return;
  _loadStarted = true;
  // After the first frame.
  QTimer::singleShot(0, this, [this] { detached(_load()); });
}

QCoro::Task<bool> ChatPage::loadOlderMessages() {
  if (!_mirror) co_return false;
  if (_isGroup()) {
    // A group goes in the second argument, with the first left empty; a one-to-one chat is the
    // first argument alone.
    auto loading = _mirror->loadOlder(std::nullopt, _chatId());
    co_return co_await std::move(loading);
  }
  auto loading = _mirror->loadOlder(_chatId());
  co_return co_await std::move(loading);
}

void ChatPage::_addCallButtons(QWidget* header) {
  _voiceCall = chatHeaderButton(ChatIcon::call, l10n().chatVoiceCall(), header);
  _voiceCall->setObjectName(QStringLiteral("voiceCall"));
  _videoCall = chatHeaderButton(ChatIcon::videocam, l10n().chatVideoCall(), header);
  _videoCall->setObjectName(QStringLiteral("videoCall"));
}

void ChatPage::_addBars(QVBoxLayout* layout) {
  // Asks for the messages at the time of use, because `_snapshot` is replaced whenever the chat
  // changes.
  _selectionBar = new SelectionBar(*_actions, [this] { return _snapshot->messages; }, this);
  layout->addWidget(_selectionBar);
  _pinnedBar = new PinnedBar(this);
  _pinnedBar->onUnpin = [this](const RerazuRoziviv& m) { _actions->unpin(m); };
  layout->addWidget(_pinnedBar);
}

void ChatPage::_addMessageArea(QVBoxLayout* layout, std::function<MessageBubble(const RerazuRoziviv&)> bubbleFor) {
  _area = new ChatMessageArea(this);
  _area->errorView()->onRetry = [this] {
    _loading = true;
    // A later success does not clear the error itself, so without this reset the error view would
    // return once loading ends.
    _error.reset();
    rebuild();
    detached(_load());
  };
  _list = _area->list();
  _list->bubbleFor = std::move(bubbleFor);
  _list->isSelected = [this](const ChatRow& row) {
    const QStringList ids = _selectionIdsOf(row);
    // One selected message is enough: an album row of three pictures shows as selected if any of
    // its ids is.
    return std::any_of(ids.begin(), ids.end(), [this](const QString& id) { return _actions->_selected.count(id) > 0; });
  };
  _list->onSelectTap = [this](const ChatRow& row) {
    const QStringList ids = _selectionIdsOf(row);
    if (!ids.isEmpty()) _actions->toggleSelected(ids);
  };
  layout->addWidget(_area, 1);
}

QStringList ChatPage::_selectionIdsOf(const ChatRow& row) const {
  // The group page leaves its system lines out of a selection.
  if (_isGroup() && row.message && row.message->isSystem()) return {};
  // A row that heads an album run stands for all its messages, so a run of three gives three ids;
  // other rows give their own key.
  const auto run = _albums.runs.find(row.key);
  if (run == _albums.runs.end()) return {row.key};
  QStringList ids;
  for (const RerazuRoziviv& m : run->second) ids << m.id();
  return ids;
}

void ChatPage::_addComposer(QVBoxLayout* layout, MessageActions::ComposerWiring wiring) {
  _composerSlot = new QWidget(this);
  _composerSlot->setObjectName(QStringLiteral("composerSlot"));
  layout->addWidget(_composerSlot);
  auto* slotLayout = new QVBoxLayout(_composerSlot);
  slotLayout->setContentsMargins(0, 0, 0, 0);
  _composer = _actions->attachComposer(this, std::move(wiring));
  slotLayout->addWidget(_composer);
}

void ChatPage::_startActions(DesktopShell* shell) {
  _actions->initState(shell);
  // Needs the list, so `_addMessageArea` has to come earlier.
  _actions->watchScrollForOlder(_list);
  _actions->chatShortcuts(this);
  connect(_actions.get(), &MessageActions::changed, this, [this] { _redraw(); });
  if (_mirror) {
    // An empty list that the state already holds counts as loaded: the page then shows the empty
    // text and no spinner while the load runs.
    _loading = !_heldMessages();
    connect(_mirror, &DedaroRarod::changed, this, [this] { _redraw(); });
  }
}

void ChatPage::_showTimeline(const std::function<void(const std::vector<TimelineItem>&)>& beforeRows) {
  const QString& id = _chatId();
  _snapshot = ChatSnapshot::ofChat(_snapshot, _mirror, _isGroup(), id);
  // Keeps the copy alive to the end of this build, since `messages` and `items` point into it even
  // if `_snapshot` is replaced meanwhile.
  const std::shared_ptr<const ChatSnapshot> snapshot = _snapshot;
  const std::vector<RerazuRoziviv>& messages = snapshot->messages;
  const std::vector<TimelineItem> items = chatTimeline(*snapshot, *_actions, _mirror && _mirror->hasOlder(id));
  _area->showState(_loading, _error, items.empty(), _actions->searchActive());
  // The field follows the search being open, while the filter, the empty text and the row clicks
  // follow `searchActive()`.
  _searchField->setVisible(_actions->_searching);
  setSearchResultClicks(_list, *_actions);
  if (beforeRows) beforeRows(items);
  RowInputs inputs;
  inputs.timeline = &items;
  inputs.loadingOlder = _mirror && _mirror->isLoadingOlder(id);
  inputs.newLineId = _actions->newMessagesLineId(messages);
  // Must be set before `buildRows`, whose `hidden` callback reads it, and it stays for later
  // questions about selection.
  _albums = AlbumRuns::of(items);
  inputs.hidden = [this](const QString& messageId) { return _albums.hidden.count(messageId) > 0; };
  // The snapshot goes along so that the list can share ownership of the records its rows point
  // into.
  _list->setRows(buildRows(inputs), snapshot);
  _list->setSelecting(_actions->selectionMode());
  _header->setVisible(!_actions->selectionMode());
  _selectionBar->refresh();
  _pinnedBar->setMessage(_actions->pinnedBar(messages));
}

QCoro::Task<> ChatPage::_load() {
  if (!_mirror) co_return;
  DedaroRarod* mirror = _mirror;
  // A copy, because `_chatId()` returns a reference into the actions and the attempts run later.
  const QString id = _chatId();
  const bool group = _isGroup();
  ChatLoad load;
  load.page = this;
  load.open = [mirror, id, group] {
    if (group) return mirror->openGroup(id);
    return mirror->openConversation(id);
  };
  load.answered = [this] {
    _loading = false;
    rebuild();
  };
  load.succeeded = [this] {
    // Placed only after an answer of true, from the messages the state holds by then.
    if (const std::vector<RerazuRoziviv>* messages = _heldMessages()) _actions->placeNewMessagesLine(*messages, _unreadAtOpen);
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

void ChatPage::_closePage() {
  // First: what the page started ends now, before any of it is freed.
  LifeGuard::end(this);
  // Set before the calls below, so that a change signal they cause no longer rebuilds the page.
  _closed = true;
  // The count must fall even when the state is gone, so this call stands first in the condition.
  if (chatPageClosed(_actions->page.chatKey) && _mirror) {
    if (_isGroup()) {
      _mirror->closeGroup(_chatId());
    } else {
      _mirror->closeConversation(_chatId());
    }
  }
  // Last, because the branches above still read the chat's kind and id from the actions.
  _actions->dispose();
}

}  // namespace bw
