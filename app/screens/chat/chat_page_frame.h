#pragma once
// What the one-to-one and the group chat page share around their message list: the header bar
// and its buttons, the message area (spinner, error view, empty text, timeline), the load of a
// chat with its retries, and the copy of the chat's records the rows point into.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QElapsedTimer>
#include <QLabel>
#include <QStackedWidget>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "app/models/timeline_merge.h"
#include "app/widgets/icon_button.h"

class QTimer;
class QVBoxLayout;

namespace bw {

class ChatTimelineView;
class DedaroRarod;
class MessageActions;
struct MessageBubble;

// The error view of a chat page's message area.
class ErrorRetry : public QWidget {
  Q_OBJECT
 public:
  ErrorRetry(QWidget* parent = nullptr);
  void setMessage(const QString& message);
  std::function<void()> onRetry;
  // The text shown for a failure's text: the phone hint, or "Could not load messages: " and it.
  static QString textFor(const QString& message);
  QLabel* label() const { return _label; }

 private:
  QLabel* _label;
};

// The strip at the top of a chat page, in the surface role with a divider under it.
class ChatHeaderBar : public QWidget {
 public:
  explicit ChatHeaderBar(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent*) override;
};

IconButton* chatHeaderButton(ChatIcon icon, const QString& tip, QWidget* parent);
void setLabelColor(QLabel* label, const QColor& color);

// The message area: one of the spinner, the error view, the empty text and the timeline.
class ChatMessageArea : public QStackedWidget {
 public:
  enum class Area { loading, error, empty, timeline };
  explicit ChatMessageArea(QWidget* parent);

  Area area() const { return static_cast<Area>(currentIndex()); }
  // Shows the first that applies: the spinner, the error, the empty text, the timeline.
  void showState(bool loading, const std::optional<QString>& error, bool empty, bool searchingWithQuery);

  ErrorRetry* errorView() const { return _errorView; }
  ChatTimelineView* list() const { return _list; }

 private:
  ErrorRetry* _errorView;
  QLabel* _empty;
  ChatTimelineView* _list;
};

// The chat's records as the rows of one build point into them. A list the state replaces later
// never leaves a row pointing into freed memory; an unchanged chat keeps its copy.
struct ChatSnapshot {
  std::vector<RerazuRoziviv> messages;
  std::vector<TimelineCall> calls;

  static std::shared_ptr<const ChatSnapshot> refreshed(std::shared_ptr<const ChatSnapshot> held,
                                                       const std::vector<RerazuRoziviv>& messages,
                                                       const std::vector<TimelineCall>& calls);
  // The same for a chat of the state: a group's or a one-to-one chat's messages and its calls.
  static std::shared_ptr<const ChatSnapshot> ofChat(std::shared_ptr<const ChatSnapshot> held, const DedaroRarod* mirror,
                                                    bool group, const QString& chatId);
};

// The indeterminate ring of something loading, `side` across with `margin` around it.
class ChatSpinner : public QWidget {
 public:
  ChatSpinner(QWidget* parent, double side, double stroke, double margin);

 protected:
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  double _side, _stroke;
  QTimer* _timer;
  QElapsedTimer _clock;
};

// The two lines of a chat header's title: the name in bold over a smaller subtitle.
QVBoxLayout* chatTitleLines(QWidget* parent, QLabel** name, QLabel** subtitle, int namePx, QFont::Weight weight);

// The entries of the list: while the search has a query the matching messages only, otherwise
// the messages and call records in time order.
std::vector<TimelineItem> chatTimeline(const ChatSnapshot& snapshot, MessageActions& actions, bool hasOlder);

// The bubble fields both pages give every message: the name function, retry, the upload's bytes
// and cancel, and the reply quote (found among the loaded messages; its jump works without it).
MessageBubble chatBubble(DedaroRarod* mirror, const RerazuRoziviv& message, bool mine,
                         const std::vector<RerazuRoziviv>& messages, MessageActions& actions);

// Pages alive per chat key: the shell makes a chat's new page before its old one is deleted, and
// the old one must not clear the open-chat mark that the new one holds. Closing answers whether
// it was the last page of that chat.
void chatPageOpened(const QString& chatKey);
bool chatPageClosed(const QString& chatKey);

// While the search has a query, a click on a row opens that result; otherwise rows take their
// own clicks.
void setSearchResultClicks(ChatTimelineView* list, MessageActions& actions);

// The first load of a chat page. Up to four attempts 3 s apart while the state answers false
// (held messages stay, nothing is shown); a throw ends it with the failure's text.
struct ChatLoad {
  std::function<QCoro::Task<bool>()> open;
  std::function<bool()> closed;       // the page has gone: stop
  std::function<void()> answered;     // the first attempt answered: the spinner goes
  std::function<void()> succeeded;    // an attempt answered true
  std::function<void(QString)> failed;
  std::chrono::milliseconds retryDelay{3000};
};
QCoro::Task<> loadChatWithRetries(ChatLoad load);

}  // namespace bw
