/*
 * Runs the ways to start a chat as coroutines: the sheet yields a chosen value, which selects the
 * action that picks a user, creates a group or joins one by invite. The context is moved from the
 * sheet into that action, so each coroutine owns its copy while suspended. Each action ends by
 * handing a chat target to the `open` callback, if one is set. The owner widget is guarded
 * throughout: once it is gone, a flow returns without touching it or opening anything.
 */
#include "app/screens/groups/new_chat_sheet.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/l10n/tr.h"
#include "app/screens/groups/create_group_screen.h"
#include "app/screens/groups/group_icons.h"
#include "app/screens/people/new_chat_screen.h"
#include "app/state/dedaro_rarod.h"
#include "app/utils/errors.h"
#include "app/utils/life_guard.h"
#include "app/widgets/bottom_sheet.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/dialog_answer.h"
#include "app/widgets/floating_note.h"
#include "app/widgets/navigator.h"
#include "app/widgets/notice_dialog.h"

namespace bw {

namespace {

constexpr int kJoinFieldWidth = 360;

// `value` is what the sheet returns when this entry is chosen, so it must match the comparisons in
// `openNewChatSheet`. The painter captures the icon by value because it runs after this function
// has returned.
PopupMenuItem entry(const char* value, GroupIcon icon, QString label) {
  return {QString::fromLatin1(value),
          [icon](QPainter& p, const QRectF& box, const QColor& color) { paintGroupIcon(p, icon, box, color); },
          std::move(label)};
}

// The joined group's id from a join reply; none when "group" is not an object with an "id" text.
std::optional<QString> joinedGroupId(const Json& reply) {
  const auto group = reply.find("group");
  // The kind is checked before looking inside, so an unexpected reply gives none.
  if (group == reply.end() || !group->is_object()) return std::nullopt;
  const auto id = group->find("id");
  if (id == group->end() || !id->is_string()) return std::nullopt;
  return QString::fromStdString(id->get<std::string>());
}

}  // namespace

QString inviteCodeOf(const QString& text) { return text.mid(text.lastIndexOf(QLatin1Char('/')) + 1).trimmed(); }

QCoro::Task<> openNewChatSheet(QWidget* owner, NewChatSheetContext context) {
  const LifeGuard alive(owner);
  const AppLocalizations& t = l10n();
  auto choosing = bottomSheet(owner, {entry("chat", GroupIcon::chatBubble, t.sheetNewChat()),
                                      entry("group", GroupIcon::groupAdd, t.sheetNewGroup()),
                                      entry("join", GroupIcon::link, t.sheetJoinGroup())},
                              QString::fromLatin1(kNewChatSheetName));
  const std::optional<QString> chosen = co_await std::move(choosing);
  // No choice means the sheet was dismissed.
  if (!alive || !chosen) co_return;
  // Only "chat" and "group" are compared; the last branch takes whatever remains, so a new sheet
  // entry needs its own test before it.
  if (*chosen == QLatin1String("chat")) {
    auto starting = startNewChat(owner, std::move(context));
    co_await std::move(starting);
  } else if (*chosen == QLatin1String("group")) {
    auto starting = startNewGroup(owner, std::move(context));
    co_await std::move(starting);
  } else {
    auto joining = joinGroupByInvite(owner, std::move(context));
    co_await std::move(joining);
  }
}

QCoro::Task<> startNewChat(QWidget* owner, NewChatSheetContext context) {
  const LifeGuard alive(owner);
  // `window` turns null by itself when the navigator is destroyed, and both pointers are
  // dereferenced just below.
  if (!context.window || !context.state) co_return;
  auto picking = guarded(owner, NewChatScreen::pickOne(context.window, *context.state, {}, owner));
  const std::optional<std::optional<ZevovoDoze>> user = co_await std::move(picking);
  // The outer optional is empty when the guard cut the wait short, the inner one when nobody was
  // picked.
  if (!alive || !user || !*user) co_return;
  if (context.open) context.open(ChatTarget::direct(**user));
}

QCoro::Task<> startNewGroup(QWidget* owner, NewChatSheetContext context) {
  const LifeGuard alive(owner);
  if (!context.window || !context.state) co_return;
  auto creating = guarded(owner, CreateGroupScreen::run(context.window, *context.state, owner));
  const std::optional<std::optional<QString>> groupId = co_await std::move(creating);
  // Same two layers as in `startNewChat`: the guard's, then the screen's own answer.
  if (!alive || !groupId || !*groupId) co_return;
  if (context.open) context.open(ChatTarget::group(**groupId));
}

QCoro::Task<std::optional<QString>> askInviteText(QWidget* over) {
  if (!over) co_return std::nullopt;
  const AppLocalizations& t = l10n();
  QVBoxLayout* layout = nullptr;
  QDialog* dialog = titledDialog(t.sheetJoinGroup(), &layout);
  dialog->setObjectName(QString::fromLatin1(kJoinDialogName));
  auto* field = new QLineEdit(dialog);
  field->setObjectName(QStringLiteral("joinInviteField"));
  field->setPlaceholderText(t.joinHint());
  field->setFixedWidth(kJoinFieldWidth);
  layout->addWidget(field);
  layout->addSpacing(16);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  auto* cancel = new QPushButton(t.dialogCancel(), dialog);
  cancel->setObjectName(QStringLiteral("joinCancel"));
  cancel->setProperty("role", QStringLiteral("text"));
  // Push buttons in a dialog are auto-default unless told otherwise, and Enter would then press
  // one, with Cancel first in line. Turning it off on both leaves Enter in the field to the
  // `returnPressed` connection, which accepts.
  cancel->setAutoDefault(false);
  auto* join = new QPushButton(t.joinButton(), dialog);
  join->setObjectName(QStringLiteral("joinConfirm"));
  join->setProperty("role", QStringLiteral("text"));
  join->setAutoDefault(false);
  row->addWidget(cancel);
  row->addWidget(join);
  layout->addLayout(row);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(join, &QPushButton::clicked, dialog, &QDialog::accept);
  QObject::connect(field, &QLineEdit::returnPressed, dialog, &QDialog::accept);
  openDialogOver(over, dialog);
  field->setFocus();
  auto answer = dialogAnswer(over, dialog);
  // An empty result compares unequal to `Accepted`, so a dialog that ended without an answer
  // returns none just like Cancel, before the field is touched.
  const std::optional<int> result = co_await std::move(answer);
  // The dialog is deleted later, so its field can still be read here.
  if (result != QDialog::Accepted) co_return std::nullopt;
  // Can be an empty text, when the dialog is accepted with nothing typed; the join flow treats
  // that like Cancel.
  co_return field->text().trimmed();
}

QCoro::Task<> joinGroupByInvite(QWidget* owner, NewChatSheetContext context) {
  const LifeGuard alive(owner);
  if (!context.state) co_return;
  // A plain reference used across several awaits: the state must outlive the flow.
  DedaroRarod& state = *context.state;
  auto asking = askInviteText(owner);
  const std::optional<QString> text = co_await std::move(asking);
  if (!alive || !text || text->isEmpty()) co_return;
  const AppLocalizations& t = l10n();
  // A handler cannot contain `co_await`, so the exception is carried out of the catch and the
  // notice awaited after it.
  std::exception_ptr failure;
  try {
    if (!state.api) throw StateError(kLinkAgain);
    auto joining = guarded(owner, state.api->joinGroup(inviteCodeOf(*text)));
    const std::optional<Json> reply = co_await std::move(joining);
    if (!alive || !reply) co_return;
    // The groups are reloaded before the note and before `open` runs, so the chat is opened
    // against a fresh list.
    auto loading = guarded(owner, state.loadGroups());
    const bool loaded = co_await std::move(loading);
    if (!alive || !loaded) co_return;
    const auto status = reply->find("status");
    // The end and type checks must come first, as they guard the comparison. A missing status, or
    // one other than the text "PENDING", counts as joined.
    const bool pending = status != reply->end() && status->is_string() && *status == "PENDING";
    showFloatingNote(owner->window(), pending ? t.joinPending() : t.joinJoined());
    // A join whose reply names no usable group still joined: the note alone, nothing opened.
    if (pending) co_return;
    if (const std::optional<QString> id = joinedGroupId(*reply); id && context.open) context.open(ChatTarget::group(*id));
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  // The exception may arrive after the owner has gone, and the notice needs it as parent.
  if (!alive) co_return;
  auto telling = showErrorNotice(owner, t.joinFailed(), failureText(failure));
  co_await std::move(telling);
}

}  // namespace bw
