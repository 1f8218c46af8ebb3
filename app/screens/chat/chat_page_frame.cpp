/*
 * Supplies the pieces a chat page is assembled from: small painted widgets, the stacked message
 * area, the copy of the chat's records, and the load with its retries. A load reports through the
 * ChatLoad callbacks, and showState then picks which page of the stack is visible. ChatSnapshot
 * copies messages and calls out of the state, and chatTimeline makes list entries from that copy;
 * search entries hold pointers into it, so the snapshot must outlive them. The count of open pages
 * per chat key is shared by the whole process.
 */
#include "app/screens/chat/chat_page_frame.h"

#include <map>

#include <QElapsedTimer>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <qcoro/qcorotimer.h>

#include "app/l10n/tr.h"
#include "app/screens/chat/chat_timeline_view.h"
#include "app/screens/chat/message_actions.h"
#include "app/services/core/detached.h"
#include "app/state/dedaro_rarod.h"
#include "app/theme/theme_controller.h"
#include "app/utils/errors.h"
#include "app/widgets/chat_icons.h"
#include "app/widgets/navigator.h"
#include "app/widgets/notice_dialog.h"

namespace bw {
namespace {

// A page area painted in the page background role.
class Backdrop : public QWidget {
 public:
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
    // onRetry is looked up at the click, so it may be set or replaced after construction.
    if (onRetry) onRetry();
  });
  column->addWidget(retry, 0, Qt::AlignHCenter);
  column->addStretch(1);
}

QString ErrorRetry::textFor(const QString& message) {
  // A silent phone is recognised by wording alone, either the English phrase or the text in the
  // current language. Changing either phrase where it is produced would send the failure to the
  // general text below.
  if (message.contains(QStringLiteral("did not respond")) || message.contains(l10n().chatPhoneDidNotRespondAsked())) {
    return l10n().chatPhoneDidNotRespond();
  }
  return l10n().chatCouldNotLoad(message);
}

void ErrorRetry::setMessage(const QString& message) { _label->setText(textFor(message)); }

ChatSpinner::ChatSpinner(QWidget* parent, double side, double stroke, double margin)
    : QWidget(parent), _side(side), _stroke(stroke), _timer(new QTimer(this)) {
  // Without a margin no size is fixed: the layout may stretch the widget, and paintEvent centres
  // the ring in it. A side of 32 with a margin of 4 would fix it at 40 by 40.
  if (margin > 0) setFixedSize(int(side + 2 * margin), int(side + 2 * margin));
  _timer->setInterval(33);
  connect(_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
  _clock.start();
}

// The repaint timer runs while the spinner is shown. The clock is not stopped with it, so the
// ring's angle follows elapsed time and not the number of frames drawn.
void ChatSpinner::showEvent(QShowEvent*) { _timer->start(); }
void ChatSpinner::hideEvent(QHideEvent*) { _timer->stop(); }

void ChatSpinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(appColors().accent, _stroke, Qt::SolidLine, Qt::RoundCap));
  // One turn takes a second. At 1250 ms the phase is 0.25, so the arc starts at -0.25 * 360 * 16 =
  // -1440, which is -90 degrees in Qt's sixteenths of a degree. Negative angles run clockwise. The
  // arc itself spans 270 degrees.
  const double phase = (_clock.elapsed() % 1000) / 1000.0;
  p.drawArc(QRectF(width() / 2.0 - _side / 2, height() / 2.0 - _side / 2, _side, _side), int(-phase * 360 * 16), 270 * 16);
}

QVBoxLayout* chatTitleLines(QWidget* parent, QLabel** name, QLabel** subtitle, int namePx, QFont::Weight weight) {
  // The layout is returned without a parent, so the caller has to add it to one; the two labels
  // already belong to the given parent.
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
  // Equal stretches above and below keep the two lines vertically centred in a taller header.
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
  // The divider takes the bottom pixel row inside the bar, so it has to be painted after the
  // surface.
  p.fillRect(QRect(0, height() - 1, width(), 1), appColors().divider);
}

IconButton* chatHeaderButton(ChatIcon icon, const QString& tip, QWidget* parent) {
  return new IconButton(icon, tip, parent);
}

void setLabelColor(QLabel* label, const QColor& color) {
  // The colour is stored as a fixed value in the label's own palette. It doesn't follow a theme
  // change, so callers have to set it again then.
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

ChatMessageArea::ChatMessageArea(QWidget* parent) : QStackedWidget(parent) {
  auto* spinner = new ChatSpinner(this, 32, 3, 0);
  spinner->setObjectName(QStringLiteral("chatLoading"));
  auto* spinnerPage = new Backdrop(this);
  (new QVBoxLayout(spinnerPage))->addWidget(spinner);
  _errorView = new ErrorRetry(this);
  auto* errorPage = new Backdrop(this);
  (new QVBoxLayout(errorPage))->addWidget(_errorView);
  auto* emptyPage = new Backdrop(this);
  _empty = new QLabel(emptyPage);
  _empty->setObjectName(QStringLiteral("chatEmpty"));
  _empty->setAlignment(Qt::AlignCenter);
  (new QVBoxLayout(emptyPage))->addWidget(_empty);
  _list = new ChatTimelineView(this);
  // The order of these four calls must match the Area enum: showState casts an Area to a page
  // index and area() casts the index back.
  addWidget(spinnerPage);
  addWidget(errorPage);
  addWidget(emptyPage);
  addWidget(_list);
}

void ChatMessageArea::showState(bool loading, const std::optional<QString>& error, bool empty,
                                bool searchingWithQuery) {
  if (loading) {
    setCurrentIndex(int(Area::loading));
  } else if (error) {
    _errorView->setMessage(*error);
    setCurrentIndex(int(Area::error));
  } else if (empty) {
    _empty->setText(searchingWithQuery ? l10n().chatNoMessagesFound() : l10n().chatNoMessagesYet());
    // Set on each showing, so the text takes the colours of the theme in force at that moment.
    setLabelColor(_empty, appColors().mutedText);
    setCurrentIndex(int(Area::empty));
  } else {
    setCurrentIndex(int(Area::timeline));
  }
}

std::shared_ptr<const ChatSnapshot> ChatSnapshot::refreshed(std::shared_ptr<const ChatSnapshot> held,
                                                            const std::vector<RerazuRoziviv>& messages,
                                                            const std::vector<TimelineCall>& calls) {
  // A call counts as unchanged when its id and json match at the same position, so a mere change
  // of order makes a new copy. The lambda reads through held, which must not be null when it runs.
  auto sameCalls = [&] {
    if (calls.size() != held->calls.size()) return false;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].id != held->calls[i].id || calls[i].json != held->calls[i].json) return false;
    }
    return true;
  };
  // Testing held first keeps a null pointer away from the comparisons. Returning the same object
  // for equal contents leaves pointers into it valid and saves the copying.
  if (held && messages == held->messages && sameCalls()) return held;
  auto fresh = std::make_shared<ChatSnapshot>();
  fresh->messages = messages;
  fresh->calls = calls;
  return fresh;
}

std::shared_ptr<const ChatSnapshot> ChatSnapshot::ofChat(std::shared_ptr<const ChatSnapshot> held,
                                                         const DedaroRarod* mirror, bool group, const QString& chatId) {
  // Empty lists that live as long as the program give the references something to bind to when the
  // state or the chat's entry is missing.
  static const std::vector<RerazuRoziviv> noMessages;
  static const std::vector<TimelineCall> noCalls;
  if (!mirror) return refreshed(std::move(held), noMessages, noCalls);
  // The result may be null for a chat without messages in the state; the last line then uses the
  // empty list.
  const std::vector<RerazuRoziviv>* messages = DedaroRarod::listOf(group ? mirror->groupHistory : mirror->history, chatId);
  const auto calls = mirror->calls.find(chatId);
  return refreshed(std::move(held), messages ? *messages : noMessages,
                   calls != mirror->calls.end() ? calls->second : noCalls);
}

std::vector<TimelineItem> chatTimeline(const ChatSnapshot& snapshot, MessageActions& actions, bool hasOlder) {
  // hasOlder matters to the merged list alone. Search results hold messages and no calls, in the
  // order of the snapshot.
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
    // The callbacks below can run long after this function returns. They hold the message by value
    // and the state by QPointer, which turns null when the state is deleted, so a late click then
    // does nothing.
    QPointer<DedaroRarod> state(mirror);
    b.onRetry = [state, m] {
      if (state) detached(state->retry(m));
    };
    b.pendingBytes = mirror->pendingBytesFor(m.id());
    if (mirror->isUploading(m.id())) {
      b.onCancelUpload = [state, m] {
        if (state) state->cancelSend(m);
      };
    }
  }
  if (m.replyToId()) {
    b.replyTarget = MessageActions::findTarget(messages, m.replyToId());
    if (b.replyTarget) b.replyName = actions.quoteLabel(*b.replyTarget);
    QPointer<MessageActions> target(&actions);
    b.onReplyTap = [target, id = *m.replyToId()] {
      if (target) detached(target->jumpTo(id));
    };
  }
  // The page's actions are held in the same way, since a bubble's callbacks may be called after
  // the actions object is deleted.
  QPointer<MessageActions> acting(&actions);
  b.onContextMenu = [acting, m](QPoint at) {
    if (acting) detached(acting->showMessageMenu(m, at));
  };
  b.onReactionsTap = [acting, m] {
    if (acting) detached(acting->showReactionDetails(m));
  };
  return b;
}

namespace {
// The map is created on first use and shared by the two functions below; a key is present while
// its count is above zero.
std::map<QString, int>& pagesOf() {
  static std::map<QString, int> pages;
  return pages;
}
}  // namespace

void chatPageOpened(const QString& chatKey) { ++pagesOf()[chatKey]; }

bool chatPageClosed(const QString& chatKey) {
  auto it = pagesOf().find(chatKey);
  // Opening a chat's new page before the old one closes gives counts 1, 2, then 1 on the first
  // close, which answers false. The second close reaches 0, removes the key and answers true. A
  // key that was not opened answers false without being counted down.
  if (it == pagesOf().end() || --it->second > 0) return false;
  pagesOf().erase(it);
  return true;
}

void setSearchResultClicks(ChatTimelineView* list, MessageActions& actions) {
  // The search state is read here once and not at each click, so this has to be called again
  // whenever a search starts or ends.
  if (!actions.searchActive()) {
    list->rowClick = nullptr;
    return;
  }
  QPointer<MessageActions> target(&actions);
  list->rowClick = [target](const ChatRow& row) {
    // Rows without a message are ignored.
    if (target && row.message) target->openSearchResult(row.message->id());
  };
}

QCoro::Task<> loadChatWithRetries(ChatLoad load) {
  try {
    // load is a parameter taken by value, so the coroutine's frame keeps the callbacks alive
    // through the waits.
    auto opening = load.open();
    bool answer = co_await std::move(opening);
    // The page may go away during any wait, so closed() is asked after each one, before another
    // callback is used.
    if (load.closed()) co_return;
    load.answered();
    // Answers of false, false, true mean two waits, then succeeded() after about 6 s at the
    // default delay. After four times false the loop ends and no further callback runs.
    for (int retries = 0; !answer && retries < 3; ++retries) {
      auto waiting = QCoro::sleepFor(load.retryDelay);
      co_await std::move(waiting);
      if (load.closed()) co_return;
      auto again = load.open();
      answer = co_await std::move(again);
      if (load.closed()) co_return;
    }
    if (answer) load.succeeded();
  } catch (...) {
    // A throw from the first attempt comes here without answered() having run, so failed() is then
    // the first sign to the page that the wait is over.
    const QString text = failureText(std::current_exception());
    if (load.closed()) co_return;
    load.failed(text);
  }
}

}  // namespace bw
