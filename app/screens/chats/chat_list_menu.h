#pragma once
// The menu a right click opens on a chat of the list: mark read or unread, mute or unmute, delete,
// and leave the group or block the person. Deleting, leaving and blocking ask first; every action
// goes to the central state, and a failure is reported while the chat is still listed.

#include <vector>

#include <QPoint>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include "app/models/chat_list_row.h"
#include "app/widgets/popup_menu.h"

namespace bw {

class ChatListPane;
class DedaroRarod;

// The entries for `entry` as the state holds it now, in order; their values are "read",
// "toggle_unread", "mute", "delete", "leave" and "block".
std::vector<PopupMenuItem> chatListMenuItems(const DedaroRarod& state, const RadizoVaroZovaRozez& entry);

// The menu's object name, and its second menu's (the mute lengths, "1day" and "always").
inline constexpr char kChatListMenuName[] = "chatListMenu";
inline constexpr char kChatListMuteMenuName[] = "chatListMuteMenu";

// The end of a mute "always": 9999-01-01T00:00:00Z.
Instant muteForever();

// Opens the menu of `entry` at the global `position` and runs the chosen action. Completes when
// the action has finished, or at once when nothing was chosen, the pane went, or the chat left the
// list while the menu was open. Never fails.
QCoro::Task<> showChatListMenu(QPointer<ChatListPane> pane, RadizoVaroZovaRozez entry, QPoint position);

}  // namespace bw
