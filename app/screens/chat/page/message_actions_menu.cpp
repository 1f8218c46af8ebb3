// MessageActions: the message menu, reactions, the store-call wrapper and the delete, report and
// read-by dialogs. Every answer that arrives after a menu, a dialog or a wait is used only while
// the page is still shown.
#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>

#include "app/l10n/tr.h"
#include "app/screens/chat/page/message_actions.h"
#include "app/screens/chat/page/message_dialogs.h"
#include "app/screens/chat/page/message_menu.h"
#include "app/services/core/detached.h"
#include "app/state/dedaro_rarod.h"
#include "app/widgets/floating_note.h"
#include "app/widgets/notice_dialog.h"

namespace bw {

namespace {

// Turns a store call that answers with JSON into the plain task _run() accepts. The answer is
// dropped, but an exception still reaches the caller.
QCoro::Task<> withoutResult(QCoro::Task<Json> task) {
  co_await std::move(task);
}

// Prefers the store's clock, so message times are compared with the same time source the store
// uses; the device clock stands in without a store.
Instant nowOf(const DedaroRarod* mirror) { return mirror ? mirror->now() : Instant::nowUtc(); }

}  // namespace

// False while the own user id is unknown, so nothing counts as one's own message until then.
bool MessageActions::_mine(const RerazuRoziviv& message) const {
  return _mirror && _mirror->myUserId && message.senderId() == *_mirror->myUserId;
}

// Depends on _editing: callers that end the edit must ask before they clear it.
bool MessageActions::_canEditNow() const {
  return _editing && menu_predicates::withinEditWindow(_editing->createdAt(), nowOf(_mirror));
}

// Turns an error text into one to show. A text that says the phone did not respond, in English or
// in the current language, is replaced by the menu's own sentence; others lose a leading type
// name.
QString MessageActions::runFailureMessage(const QString& errorText) {
  if (errorText.contains(QStringLiteral("did not respond")) || errorText.contains(l10n().chatPhoneDidNotRespondAsked())) {
    return l10n().menuPhoneDidNotRespond();
  }
  static const QRegularExpression prefix(QStringLiteral("^(Bad state|Exception): "));
  QString text = errorText;
  // Only a prefix at the very start goes: "Bad state: no link" becomes "no link", while
  // "Exception: Bad state: x" keeps its second part.
  return text.remove(prefix);
}

// Common path for store calls whose success needs no message. It starts the action, waits for it
// in a detached coroutine and shows a failure under the given title.
void MessageActions::_run(std::function<QCoro::Task<>()> action, QString failureText) {
  // The action starts here, so what it shows at once is shown before this returns.
  auto started = action();
  // The lambda captures nothing and takes its state as parameters. Parameters are kept in the
  // coroutine's frame, while captures would vanish with the temporary lambda at the first wait.
  detached([](QPointer<MessageActions> self, QCoro::Task<> task, QString title) -> QCoro::Task<> {
    QString text;
    try {
      co_await std::move(task);
      co_return;
    } catch (...) {
      // Only the text is taken here: C++ does not allow co_await inside a catch block, so the
      // notice follows after it.
      text = bw::failureText(std::current_exception());
    }
    // The guarded pointer is tested first, because the page may have been destroyed during the
    // call.
    if (!self || !self->_shown()) co_return;
    auto notice = showErrorNotice(self->_view, title, runFailureMessage(text));
    co_await std::move(notice);
  }(QPointer<MessageActions>(this), std::move(started), std::move(failureText)));
}

// An empty emoji removes the own reaction; the menu and the reactions dialog both use it that way.
void MessageActions::_react(const RerazuRoziviv& message, std::optional<QString> emoji) {
  if (!_mirror) return;
  DedaroRarod* mirror = _mirror;
  _run([mirror, message, emoji] { return mirror->react(message, emoji); }, l10n().menuCouldntReact());
}

// Nothing comes back when no picker is set, the page is not shown or the user chose nothing. The
// caller must test the page again, since the wait happens in here.
QCoro::Task<std::optional<QString>> MessageActions::_pickEmoji() {
  if (!pickEmojiDialog || !_shown()) co_return std::nullopt;
  auto picking = pickEmojiDialog(_view);
  std::optional<QString> picked = co_await std::move(picking);
  co_return picked;
}

// Opens the menu, waits for the key of the chosen entry and carries it out. The message is taken
// by value so that it lasts through the waits. System messages have no menu.
QCoro::Task<> MessageActions::showMessageMenu(RerazuRoziviv message, QPoint windowPos) {
  if (message.mediaType() == media_type::kSystem || !_shown()) co_return;
  QPointer<MessageActions> self(this);
  // The model, the unsent state and the pinned state are read before the wait, so the choice is
  // handled according to what the menu offered when it opened.
  const MessageMenuModel model = messageMenuFor(message, _mirror ? _mirror->myUserId : std::nullopt, nowOf(_mirror));
  const bool unsent = menu_predicates::unsent(message);
  const bool wasPinned = message.pinned();
  auto opening = openMessageMenu(_view, model, windowPos);
  const std::optional<QString> value = co_await std::move(opening);
  // No value means the menu closed without a choice. The test of self must come before _shown(),
  // which would otherwise run on a destroyed object.
  if (!value || !self || !_shown()) co_return;
  const auto& t = l10n();
  static const QString react = QStringLiteral("react:");
  if (value->startsWith(react)) {
    std::optional<QString> emoji = value->mid(react.size());
    // Choosing the emoji that is already one's own takes the reaction back: "react:" plus the
    // current emoji leaves an empty value for _react().
    if (emoji == model.current) emoji.reset();
    _react(message, emoji);
  } else if (*value == u"react-more") {
    auto picking = _pickEmoji();
    const std::optional<QString> emoji = co_await std::move(picking);
    // A second wait has passed since the check above, so the page is tested again.
    if (emoji && self && _shown()) _react(message, emoji);
  } else if (*value == u"save") {
    if (saveMedia && message.media()) {
      auto saving = saveMedia(_view, *message.media());
      co_await std::move(saving);
    }
  } else if (*value == u"pin") {
    DedaroRarod* mirror = _mirror;
    // One toggle serves pinning and unpinning, and the state noted before the menu opened picks
    // the failure title.
    _run([mirror, message] { return withoutResult(mirror->togglePin(message)); },
         wasPinned ? t.menuCouldntUnpin() : t.menuCouldntPin());
  } else if (*value == u"copy") {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(message.text().value_or(QString()));
  } else if (*value == u"edit") {
    startEdit(message);
  } else if (*value == u"reply") {
    startReply(message);
  } else if (*value == u"readby") {
    auto showing = _showReadBy(message);
    co_await std::move(showing);
  } else if (*value == u"select") {
    toggleSelected({message.id()});
  } else if (*value == u"delete") {
    auto deleting = _confirmDelete(message, unsent);
    co_await std::move(deleting);
  } else if (*value == u"report") {
    auto reporting = _report(message);
    co_await std::move(reporting);
  }
}

// Shows who reacted with what. The dialog answers true only when the user clicked their own row,
// which then removes that reaction.
QCoro::Task<> MessageActions::showReactionDetails(RerazuRoziviv message) {
  if (!_shown()) co_return;
  QPointer<MessageActions> self(this);
  DedaroRarod* mirror = _mirror;
  const std::optional<QString> me = mirror ? mirror->myUserId : std::nullopt;
  std::function<QString(const QString&)> nameFor = page.nameFor;
  // Finds the name and picture for a user id. The own picture comes from the store's own profile
  // and the others from its user list; without a store only the name, or the bare id, is left.
  auto personFor = [mirror, me, nameFor](const QString& id) {
    ReactionPerson person{nameFor ? nameFor(id) : id, std::nullopt};
    if (!mirror) return person;
    if (me && id == *me) {
      if (mirror->me) person.avatarUrl = mirror->me->fullAvatarUrl();
    } else if (auto user = mirror->findUser(id)) {
      person.avatarUrl = user->fullAvatarUrl();
    }
    return person;
  };
  // The own id is passed on only if it is among the reactions.
  const bool ownReacted = me && message.reactions().contains(*me);
  auto showing = showReactionsDialog(_view, groupReactions(message.reactions()), ownReacted ? me : std::nullopt,
                                     personFor);
  const bool remove = co_await std::move(showing);
  if (remove && self && _shown()) _react(message, std::nullopt);
}

// Unsent and deleted messages never qualify. One's own do; those of others only in a group whose
// page lets this user moderate.
bool MessageActions::canDeleteForEveryone(const RerazuRoziviv& message) const {
  if (menu_predicates::unsent(message) || message.deleted()) return false;
  if (_mine(message)) return true;
  return message.groupId() && page.canModerate && page.canModerate();
}

// Closes a reply to, or an edit of, a message that is about to be deleted, so the composer does
// not go on pointing at it. An unrelated reply or edit stays.
void MessageActions::_endComposeFor(const QStringList& ids) {
  const bool replying = _replyTo && ids.contains(_replyTo->id());
  const bool editing = _editing && ids.contains(_editing->id());
  if (!replying && !editing) return;
  cancelCompose();
}

// Asks how to delete, then hands the deletion to _run(). An unsent message is offered no deletion
// for everyone.
QCoro::Task<> MessageActions::_confirmDelete(RerazuRoziviv message, bool unsent) {
  if (!_shown()) co_return;
  QPointer<MessageActions> self(this);
  const bool everyoneOffered = !unsent && canDeleteForEveryone(message);
  auto asking = askDeleteChoice(_view, l10n().deleteMessageTitle(), everyoneOffered);
  const std::optional<QString> choice = co_await std::move(asking);
  if (!choice || !self || !_shown() || !_mirror) co_return;
  // Comes after the answer, so that cancelling the dialog leaves a reply or an edit as it was.
  _endComposeFor({message.id()});
  DedaroRarod* mirror = _mirror;
  const bool everyone = *choice == u"everyone";
  _run([mirror, message, everyone] { return mirror->deleteMessage(message, everyone); }, l10n().deleteCouldntDelete());
}

// Asks for the details, sends the report and thanks or explains. Unlike the calls made through
// _run(), it waits itself because success also has a message.
QCoro::Task<> MessageActions::_report(RerazuRoziviv message) {
  if (!_shown() || !_mirror) co_return;
  QPointer<MessageActions> self(this);
  auto asking = askReport(_view);
  const ReportAnswer answer = co_await std::move(asking);
  // The answer has three states; both false (cancelled) and unset (closed some other way) end
  // here.
  if (answer.confirmed != true || !self || !_shown()) co_return;
  // The note shows on the window even when the page closes during the report.
  QPointer<QWidget> window = _view->window();
  QPointer<DedaroRarod> mirror = _mirror;
  // An empty field is passed on as no details rather than as an empty text.
  const std::optional<QString> details = answer.details.isEmpty() ? std::nullopt : std::optional(answer.details);
  std::optional<QString> failed;
  try {
    auto reporting = mirror->report(message, details);
    co_await std::move(reporting);
  } catch (...) {
    failed = failureText(std::current_exception());
  }
  // Success is handled before the page check, since the note needs only the window.
  if (!failed) {
    showFloatingNote(window, l10n().reportThanks());
    co_return;
  }
  if (!self || !_shown()) co_return;
  auto notice = showErrorNotice(_view, l10n().reportCouldntReport(), *failed);
  co_await std::move(notice);
}

// Loads the record first and opens the dialog only when it is there, so the user sees either the
// full list or an error notice.
QCoro::Task<> MessageActions::_showReadBy(RerazuRoziviv message) {
  if (!_shown() || !_mirror) co_return;
  QPointer<MessageActions> self(this);
  QPointer<DedaroRarod> mirror = _mirror;
  ReadByRecord record;
  std::optional<QString> failed;
  try {
    auto loading = mirror->readBy(message);
    record = co_await std::move(loading);
  } catch (...) {
    failed = failureText(std::current_exception());
  }
  // Covers both outcomes: once the page has gone, neither the list nor the error is shown.
  if (!self || !_shown()) co_return;
  if (failed) {
    auto notice = showErrorNotice(_view, l10n().readByCouldntLoad(), *failed);
    co_await std::move(notice);
    co_return;
  }
  auto showing = showReadByDialog(_view, std::move(record), page.nameFor);
  co_await std::move(showing);
}

}  // namespace bw
