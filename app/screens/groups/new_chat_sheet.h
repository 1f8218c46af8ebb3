#pragma once
// The chat list's ways to start: the sheet behind its "New chat" button (a new direct chat, a new
// group, or joining a group by its invite) and the three actions. The screens cover the whole
// window, rail included; what they choose or make is opened through `open`.

#include <functional>
#include <optional>

#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include "app/screens/home/chat_target.h"

class QWidget;

namespace bw {

class DedaroRarod;
class Navigator;

struct NewChatSheetContext {
  QPointer<Navigator> window;  // the window's own navigator
  DedaroRarod* state = nullptr;
  std::function<void(const ChatTarget&)> open{};
};

inline constexpr char kNewChatSheetName[] = "newChatSheet";
inline constexpr char kJoinDialogName[] = "joinGroupDialog";

// Shows the sheet over `owner`'s window and runs the chosen entry ("chat", "group", "join").
// `owner` is who waits: when it goes, the flow ends and nothing is opened.
QCoro::Task<> openNewChatSheet(QWidget* owner, NewChatSheetContext context);
QCoro::Task<> startNewChat(QWidget* owner, NewChatSheetContext context);
QCoro::Task<> startNewGroup(QWidget* owner, NewChatSheetContext context);
// Asks for an invite link or code, sends only its code, reloads the groups, and shows the outcome:
// a pending request's note, or the join's note and the group opened; a failure in a notice.
QCoro::Task<> joinGroupByInvite(QWidget* owner, NewChatSheetContext context);

// The join dialog alone: the entered text trimmed, or none for "Cancel" or a close.
QCoro::Task<std::optional<QString>> askInviteText(QWidget* over);
// What follows the last "/" of an entered invite, trimmed; a text without "/" whole. The text is
// never opened or fetched.
QString inviteCodeOf(const QString& text);

}  // namespace bw
