/*
 * Shows one direct chat: a header with name, presence and calls, a stacked message area, and the
 * place for the composer. The shared state holds the data; each change signal from it or from the
 * page's MessageActions runs rebuild(), which derives the whole view anew. Two coroutines feed
 * that: _load() opens the conversation after the first show, and _checkMessageable() finds out
 * whether the other user can be written to. Both can outlive the page, so they check it after each
 * wait. Rows point into a shared snapshot of the chat, not into the state's own lists.
 */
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
#include "app/screens/chat/chat_timeline_view.h"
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

// A round icon button of the header.
class HeaderButton : public QAbstractButton {
 public:
  HeaderButton(std::function<void(QPainter&, const QRectF&, const QColor&)> paint, QString tip, QWidget* parent)
      : QAbstractButton(parent), _paint(std::move(paint)) {
    setToolTip(tip);
    setAccessibleName(tip);
    setFixedSize(36, 36);
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint the button when the pointer enters or leaves; the hover disc in paintEvent
    // depends on it.
    setAttribute(Qt::WA_Hover);
  }
  // When unset, the icon follows the theme's text colour at each paint.
  std::optional<QColor> color;

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppColors& c = appColors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse() && isEnabled()) {
      QColor hover = c.text;
      hover.setAlphaF(0.08);
      p.setPen(Qt::NoPen);
      p.setBrush(hover);
      p.drawEllipse(rect());
    }
    QColor ink = color.value_or(c.text);
    if (!isEnabled()) ink.setAlphaF(0.35);
    // The 20 pixel icon is centred in the 36 pixel button by a margin of 8 on each side.
    _paint(p, QRectF(8, 8, 20, 20), ink);
  }

 private:
  std::function<void(QPainter&, const QRectF&, const QColor&)> _paint;
};

namespace {

HeaderButton* chatIconButton(ChatIcon icon, const QString& tip, QWidget* parent) {
  return new HeaderButton([icon](QPainter& p, const QRectF& box, const QColor& color) { paintChatIcon(p, icon, box, color); },
                        tip, parent);
}

// The indeterminate spinner of a loading message area.
class Spinner : public QWidget {
 public:
  explicit Spinner(QWidget* parent) : QWidget(parent) {
    _timer.setInterval(33);
    connect(&_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    _clock.start();
  }

 protected:
  // The timer runs only while the spinner is shown, so a chat that has loaded is not repainted 30
  // times a second by a hidden widget.
  void showEvent(QShowEvent*) override { _timer.start(); }
  void hideEvent(QHideEvent*) override { _timer.stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(appColors().accent, 3, Qt::SolidLine, Qt::RoundCap));
    // The angle comes from elapsed time and not from a count of ticks, so late ticks do not slow
    // the turn: one round takes 1000 ms. Qt measures arcs in sixteenths of a degree,
    // counter-clockwise, hence the minus sign for a clockwise turn. At 250 ms the start is -90 *
    // 16 = -1440.
    const double phase = (_clock.elapsed() % 1000) / 1000.0;
    p.drawArc(QRectF(width() / 2.0 - 16, height() / 2.0 - 16, 32, 32), int(-phase * 360 * 16), 270 * 16);
  }

 private:
  QTimer _timer;
  QElapsedTimer _clock;
};

// A page area painted in the page background role.
class Backdrop : public QWidget {
 public:
  explicit Backdrop(QWidget* parent) : QWidget(parent) { repaintOnThemeChange(this); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), appColors().background); }
};

class HeaderBar : public QWidget {
 public:
  explicit HeaderBar(QWidget* parent) : QWidget(parent) { repaintOnThemeChange(this); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), appColors().surface);
    p.fillRect(QRect(0, height() - 1, width(), 1), appColors().divider);
  }
};

void setColor(QLabel* label, const QColor& color) {
  // Works on a copy of the label's palette, so its other colour roles stay as they are.
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

}  // namespace

ErrorRetry::ErrorRetry(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("errorRetry"));
  auto* column = new QVBoxLayout(this);
  column->addStretch(1);
  auto* icon = new QWidget(this);
  icon->setFixedSize(56, 56);
  icon->installEventFilter(this);
  // Paints the icon for a plain QWidget by taking over its paint event; returning true keeps the
  // widget's own handler from running. The filter is a child of the icon and is deleted with it.
  struct IconPaint : QObject {
    using QObject::QObject;
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() != QEvent::Paint) return false;
      auto* w = static_cast<QWidget*>(o);
      QPainter p(w);
      paintChatIcon(p, ChatIcon::linkOff, QRectF(w->rect()), appColors().mutedText);
      return true;
    }
  };
  icon->removeEventFilter(this);
  icon->installEventFilter(new IconPaint(icon));
  column->addWidget(icon, 0, Qt::AlignHCenter);
  column->addSpacing(12);
  _label = new QLabel(this);
  _label->setObjectName(QStringLiteral("errorRetryText"));
  _label->setTextFormat(Qt::PlainText);
  _label->setWordWrap(true);
  _label->setAlignment(Qt::AlignCenter);
  _label->setMaximumWidth(420);
  column->addWidget(_label, 0, Qt::AlignHCenter);
  column->addSpacing(14);
  auto* retry = new QPushButton(l10n().chatTryAgain(), this);
  retry->setObjectName(QStringLiteral("errorRetryButton"));
  retry->setFlat(false);
  // onRetry is looked up at the click, so the owner may set it after construction; without one the
  // button does nothing.
  connect(retry, &QPushButton::clicked, this, [this] {
    if (onRetry) onRetry();
  });
  column->addWidget(retry, 0, Qt::AlignHCenter);
  column->addStretch(1);
}

// The error is recognised by its wording, either the English fragment or the translated sentence.
// An error worded in some other way falls through to the general text, which includes the message
// in full.
QString ErrorRetry::textFor(const QString& message) {
  if (message.contains(QStringLiteral("did not respond")) || message.contains(l10n().chatPhoneDidNotRespondAsked())) {
    return l10n().chatPhoneDidNotRespond();
  }
  return l10n().chatCouldNotLoad(message);
}

void ErrorRetry::setMessage(const QString& message) { _label->setText(textFor(message)); }

namespace {
// Pages alive per chat: the shell makes a chat's new page before its old one is deleted, and the
// old one must not clear the open-chat mark that the new one holds.
std::map<QString, int>& pagesOf() {
  static std::map<QString, int> pages;
  return pages;
}
}  // namespace

ConversationDetailScreen::ConversationDetailScreen(DedaroRarod* mirror, ZevovoDoze u, std::function<void()> onClose,
                                                   DesktopShell* shell, QWidget* parent)
    : QWidget(parent), user(std::move(u)), _mirror(mirror), _onClose(std::move(onClose)) {
  setObjectName(QStringLiteral("conversationDetail:") + user.id());
  // Counted at once, so that when a second page for the same chat is made before the first one
  // goes, the first one's destructor sees that it is not the last.
  ++pagesOf()[user.id()];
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
  auto* header = new HeaderBar(this);
  header->setFixedHeight(60);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(12, 0, 8, 0);
  row->setSpacing(4);
  _avatar = new AvatarCircle(34, user.fullAvatarUrl(), Icon::person, header);
  row->addWidget(_avatar);
  row->addSpacing(8);
  auto* names = new QVBoxLayout();
  names->setSpacing(0);
  _name = new QLabel(header);
  _name->setObjectName(QStringLiteral("chatName"));
  _name->setTextFormat(Qt::PlainText);
  QFont nf = _name->font();
  nf.setPixelSize(15);
  nf.setBold(true);
  _name->setFont(nf);
  _subtitle = new QLabel(header);
  _subtitle->setObjectName(QStringLiteral("chatSubtitle"));
  _subtitle->setTextFormat(Qt::PlainText);
  QFont sf = _subtitle->font();
  sf.setPixelSize(12);
  _subtitle->setFont(sf);
  names->addStretch(1);
  names->addWidget(_name);
  names->addWidget(_subtitle);
  names->addStretch(1);
  row->addLayout(names, 1);
  _voiceCall = chatIconButton(ChatIcon::call, l10n().chatVoiceCall(), header);
  _voiceCall->setObjectName(QStringLiteral("voiceCall"));
  _videoCall = chatIconButton(ChatIcon::videocam, l10n().chatVideoCall(), header);
  _videoCall->setObjectName(QStringLiteral("videoCall"));
  auto* info = new HeaderButton([](QPainter& p, const QRectF& box, const QColor& color) { paintIcon(p, Icon::info, box, color); },
                              l10n().chatContactInfo(), header);
  info->setObjectName(QStringLiteral("contactInfo"));
  auto* more = chatIconButton(ChatIcon::moreVert, l10n().chatMoreOptions(), header);
  more->setObjectName(QStringLiteral("moreOptions"));
  connect(more, &QAbstractButton::clicked, this, [this, more] {
    // A new menu is made for each click and deletes itself when it closes. The data strings
    // identify the actions independently of the translated labels.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(l10n().chatSearch(), this, [this] { _actions->startSearch(); })->setData(QStringLiteral("search"));
    // The background picker and the media page come with their own screens.
    menu->addAction(l10n().chatBackground())->setData(QStringLiteral("background"));
    menu->addAction(l10n().chatMedia())->setData(QStringLiteral("media"));
    menu->popup(more->mapToGlobal(QPoint(0, more->height())));
  });
  auto* close = chatIconButton(ChatIcon::close, l10n().chatClose(), header);
  close->setObjectName(QStringLiteral("closeChat"));
  close->color = QColor::fromRgba(AppColors::kAlert);
  connect(close, &QAbstractButton::clicked, this, [this] {
    if (_onClose) {
      _onClose();
      return;
    }
    // Without a close action the page closes its own route; pop() keeps a navigator's only page.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
      if (auto* navigator = qobject_cast<Navigator*>(w)) {
        // Pops only when this page is the one on top; otherwise another page would be closed in
        // its place. The nearest navigator ends the search either way.
        if (navigator->currentWidget() == this) navigator->pop();
        return;
      }
    }
  });
  for (QWidget* w : std::initializer_list<QWidget*>{_voiceCall, _videoCall, info, more, close}) row->addWidget(w);
  layout->addWidget(header);

  // The message area.
  _area = new QStackedWidget(this);
  _spinner = new Spinner(_area);
  _spinner->setObjectName(QStringLiteral("chatLoading"));
  auto* spinnerPage = new Backdrop(_area);
  (new QVBoxLayout(spinnerPage))->addWidget(_spinner);
  _errorView = new ErrorRetry(_area);
  auto* errorPage = new Backdrop(_area);
  (new QVBoxLayout(errorPage))->addWidget(_errorView);
  // Clears the error and sets loading before the rebuild, so the spinner replaces the error view
  // at once. It calls _load() directly because showEvent starts a load only the first time.
  _errorView->onRetry = [this] {
    _loading = true;
    _error.reset();
    rebuild();
    detached(_load());
  };
  auto* emptyPage = new Backdrop(_area);
  _empty = new QLabel(emptyPage);
  _empty->setObjectName(QStringLiteral("chatEmpty"));
  _empty->setAlignment(Qt::AlignCenter);
  (new QVBoxLayout(emptyPage))->addWidget(_empty);
  _list = new ChatTimelineView(_area);
  // Reads _snapshot when a bubble is asked for, so rebuild() must store the new snapshot before it
  // hands rows to the list.
  _list->bubbleFor = [this](const RerazuRoziviv& m) { return bubbleFor(m, _snapshot->messages); };
  // The order of these four must match the values of Area, since area() and rebuild() convert
  // between the enum and the stack's index: loading, error, empty, timeline.
  _area->addWidget(spinnerPage);
  _area->addWidget(errorPage);
  _area->addWidget(emptyPage);
  _area->addWidget(_list);
  layout->addWidget(_area, 1);

  // The composer's place; it stays hidden until the page knows whether the user may write.
  _composerSlot = new QWidget(this);
  _composerSlot->setObjectName(QStringLiteral("composerSlot"));
  _composerSlot->setVisible(false);
  layout->addWidget(_composerSlot);

  // Opening, in order.
  _actions->initState(shell);
  _actions->watchScrollForOlder(_list);
  _actions->chatShortcuts(this);
  connect(_actions.get(), &MessageActions::changed, this, [this] { rebuild(); });
  if (_mirror) {
    // Starts from what the state already knows. An entry in either block list is enough to show
    // the composer's place without waiting for the server.
    _blockedByThem = _mirror->blockedByThem.count(user.id()) ? _mirror->blockedByThem.at(user.id()) : false;
    _messageableKnown = _mirror->blockedByThem.count(user.id()) || _mirror->blocked.count(user.id());
    // The spinner is needed only when no history is held for this chat; otherwise the held
    // messages show while _load() runs.
    _loading = !DedaroRarod::listOf(_mirror->history, user.id());
    for (const DazoreRizivividiza& c : _mirror->conversations) {
      // Taken now, before _load() opens the conversation, and used there to place the line above
      // the new messages.
      if (c.user().id() == user.id()) _unreadAtOpen = c.unreadCount();
    }
    connect(_mirror, &DedaroRarod::changed, this, [this] { rebuild(); });
  }
  detached(_checkMessageable());
  rebuild();
}

ConversationDetailScreen::~ConversationDetailScreen() {
  // Set first, so a change signal raised while the destructor runs finds rebuild() switched off.
  _closed = true;
  // With two pages for one chat the count is 2: the old page lowers it to 1 and leaves the
  // conversation open, and only the page that reaches 0 closes it and drops the entry.
  if (--pagesOf()[user.id()] == 0) {
    pagesOf().erase(user.id());
    if (_mirror) _mirror->closeConversation(user.id());
  }
  _actions->dispose();
}

void ConversationDetailScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A page can be shown many times, for instance after a switch of chats, but loads itself only
  // once. The timer has the page as its context, so it does not fire after the page is deleted.
  if (_loadStarted) return;
  _loadStarted = true;
  // After the first frame.
  QTimer::singleShot(0, this, [this] { detached(_load()); });
}

// The state's record wins over the copy given at opening, so a changed name, avatar or deletion
// shows up on the next rebuild. The copy serves when there is no state or the user is not found in
// it.
ZevovoDoze ConversationDetailScreen::current() const {
  if (_mirror) {
    if (auto found = _mirror->findUser(user.id())) return *found;
  }
  return user;
}

// Either direction disables the call buttons: the block set in the state, or the answer that
// _checkMessageable() keeps in _blockedByThem.
bool ConversationDetailScreen::blockedEitherWay() const {
  return (_mirror && _mirror->blocked.count(current().id())) || _blockedByThem;
}

bool ConversationDetailScreen::canSend() const {
  return !(_mirror && _mirror->blocked.count(user.id())) && !_blockedByThem && !user.isDeleted();
}

QString ConversationDetailScreen::nameFor(const QString& userId) const {
  // Without a state the page knows only its own partner; any other id gets the "unknown" label.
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

ConversationDetailScreen::Area ConversationDetailScreen::area() const {
  return static_cast<Area>(_area->currentIndex());
}

MessageBubble ConversationDetailScreen::bubbleFor(const RerazuRoziviv& m, const std::vector<RerazuRoziviv>& messages) {
  // Until the user's own id is known no message counts as their own.
  const bool mine = _mirror && _mirror->myUserId && m.senderId() == *_mirror->myUserId;
  MessageBubble b{.message = m, .mine = mine};
  b.status = directStatusFor(m, mine);
  b.nameFor = [this](const QString& id) { return nameFor(id); };
  if (_mirror) b.myId = _mirror->myUserId;  // events name the user by id
  // The reply handler holds a guarded pointer because a bubble's callback may be called after the
  // page is gone.
  const QPointer<ConversationDetailScreen> self(this);
  const QString id = m.id();
  b.onContextMenu = [](QPoint) {};  // the message menu comes with its own views
  if (m.replyToId()) {
    // The quoted message may not be among those held. Then the bubble gets no quote label, but a
    // tap still asks jumpTo() to go to it.
    b.replyTarget = MessageActions::findTarget(messages, m.replyToId());
    if (b.replyTarget) b.replyName = _actions->quoteLabel(*b.replyTarget);
    b.onReplyTap = [self, target = *m.replyToId()] {
      if (self) detached(self->_actions->jumpTo(target));
    };
  }
  return b;
}

void ConversationDetailScreen::rebuild() {
  if (_closed) return;
  const AppColors& colors = appColors();
  const ZevovoDoze cur = current();
  _name->setText(_mirror ? _mirror->resolveWithHint(cur) : cur.displayName());
  setColor(_name, colors.text);
  std::optional<QString> subtitle;
  QColor subtitleColor = colors.accentText;
  // Typing comes before online and online before last seen; only last seen is muted. A deleted
  // user, or one with none of the three, gets no subtitle and the label is hidden.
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
  setColor(_subtitle, subtitleColor);
  _avatar->setUrl(cur.fullAvatarUrl());
  const bool callable = !blockedEitherWay() && !cur.isDeleted();
  _voiceCall->setEnabled(callable);
  _videoCall->setEnabled(callable);

  // The rows point into a copy of the chat's records, so a list the state replaces later never
  // leaves a row pointing into freed memory.
  // Most changes (typing, presence, other chats) leave the chat alone: then the copy is kept.
  static const std::vector<RerazuRoziviv> noMessages;
  static const std::vector<TimelineCall> noCalls;
  const std::vector<RerazuRoziviv>* held = _mirror ? DedaroRarod::listOf(_mirror->history, user.id()) : nullptr;
  // decltype does not evaluate its operand, so no null _mirror is dereferenced here. The blank
  // iterator it yields is never compared, because the next line tests _mirror first.
  const auto callsAt = _mirror ? _mirror->calls.find(user.id()) : decltype(_mirror->calls.end()){};
  const std::vector<TimelineCall>& heldCalls = _mirror && callsAt != _mirror->calls.end() ? callsAt->second : noCalls;
  const std::vector<RerazuRoziviv>& heldMessages = held ? *held : noMessages;
  auto sameCalls = [&] {
    // The sizes are compared first, which keeps the index below valid for both lists.
    if (heldCalls.size() != _snapshot->calls.size()) return false;
    for (std::size_t i = 0; i < heldCalls.size(); ++i) {
      if (heldCalls[i].id != _snapshot->calls[i].id || heldCalls[i].json != _snapshot->calls[i].json) return false;
    }
    return true;
  };
  std::shared_ptr<const Snapshot> snapshot = _snapshot;
  if (heldMessages != _snapshot->messages || !sameCalls()) {
    // A changed chat gets a new Snapshot and the old one is not edited: rows set earlier may still
    // point into it, and the shared pointer given to the list with those rows keeps it alive.
    auto fresh = std::make_shared<Snapshot>();
    fresh->messages = heldMessages;
    fresh->calls = heldCalls;
    snapshot = fresh;
  }
  _snapshot = snapshot;
  const std::vector<RerazuRoziviv>& messages = snapshot->messages;
  const std::vector<TimelineItem> items =
      mergeMessagesAndCalls(messages, &snapshot->calls, _mirror && _mirror->hasOlder(user.id()));
  // The order sets what wins. Loading covers everything, and an error covers messages that are
  // already held until the user tries again.
  if (_loading) {
    _area->setCurrentIndex(int(Area::loading));
  } else if (_error) {
    _errorView->setMessage(*_error);
    _area->setCurrentIndex(int(Area::error));
  } else if (items.empty()) {
    // An empty list during a search with a query means that nothing matched; otherwise the chat
    // has no messages yet.
    _empty->setText(_actions->_searching && !_actions->_searchQuery.isEmpty() ? l10n().chatNoMessagesFound()
                                                                              : l10n().chatNoMessagesYet());
    setColor(_empty, colors.mutedText);
    _area->setCurrentIndex(int(Area::empty));
  } else {
    _area->setCurrentIndex(int(Area::timeline));
  }
  RowInputs inputs;
  // Points to a local list, so the rows must be built before this function returns.
  inputs.timeline = &items;
  inputs.loadingOlder = _mirror && _mirror->isLoadingOlder(user.id());
  inputs.newLineId = _actions->newMessagesLineId(messages);
  _list->setRows(buildRows(inputs), snapshot);
  // Depends only on whether the answer is known, not on what it is; canSend() tells whether
  // writing is allowed.
  _composerSlot->setVisible(_messageableKnown);
}

QCoro::Task<> ConversationDetailScreen::_load() {
  QPointer<ConversationDetailScreen> self(this);
  if (!_mirror) co_return;
  // Copies in the coroutine's own frame, which stay readable after a wait without going through
  // the page.
  DedaroRarod* mirror = _mirror;
  const QString id = user.id();
  try {
    auto opening = mirror->openConversation(id);
    bool answer = co_await std::move(opening);
    if (!self || self->_closed) co_return;
    // Even a false answer ends the spinner, so the user sees what is held while the retries go on.
    _loading = false;
    rebuild();
    // A false answer is retried after retryDelay, up to three times, so openConversation() is
    // called at most four times. If all answers are false, the page stays as it is without an
    // error; only an exception leads to the error view.
    for (int retries = 0; !answer && retries < 3; ++retries) {
      auto waiting = QCoro::sleepFor(retryDelay);
      co_await std::move(waiting);
      if (!self || self->_closed) co_return;
      auto again = mirror->openConversation(id);
      answer = co_await std::move(again);
      if (!self || self->_closed) co_return;
    }
    if (answer) {
      // Looked up again after the waits, as the state may have replaced the list since. The count
      // is the one taken at construction.
      const std::vector<RerazuRoziviv>* messages = DedaroRarod::listOf(mirror->history, id);
      if (messages) _actions->placeNewMessagesLine(*messages, _unreadAtOpen);
    }
  } catch (...) {
    const QString text = failureText(std::current_exception());
    // The page may have gone while the call was failing; then the error has nowhere to be shown.
    if (!self || self->_closed) co_return;
    _loading = false;
    _error = text;
    rebuild();
  }
}

QCoro::Task<> ConversationDetailScreen::_checkMessageable() {
  QPointer<ConversationDetailScreen> self(this);
  DedaroRarod* mirror = _mirror;
  const QString id = user.id();
  if (!mirror || !mirror->api) {
    if (self) {
      // With nobody to ask, the composer's place is shown at once and the known block flags stand.
      _messageableKnown = true;
      rebuild();
    }
    co_return;
  }
  try {
    // Only the outcome of the fetch matters, not the user it returns: success means not blocked
    // and status 404 is taken as blocked by them. Any other failure, a 500 for instance, keeps the
    // earlier answer.
    auto fetching = mirror->api->fetchUserById(id);
    co_await std::move(fetching);
    if (!self) co_return;
    // Stored in the state as well, so the next page for this user starts with the answer.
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
  // Reached after success and after every kind of failure, so a failed check does not keep the
  // composer hidden.
  _messageableKnown = true;
  rebuild();
}

}  // namespace bw
