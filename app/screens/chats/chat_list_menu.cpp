/*
 * Builds the menu for one chat and carries out what is chosen in it. The string values of the
 * entries link the two halves: chatListMenuItems() writes them and showChatListMenu() compares the
 * choice with them, so a value must change in both. The choice may lead to a second menu or a
 * question, and ends in at most one task, which run() awaits and whose failure it reports. Each
 * wait can outlast the pane or the chat, so shown() is asked again after it, before the pane or
 * the state is used.
 */
#include "app/screens/chats/chat_list_menu.h"

#include <QPainter>

#include "app/l10n/tr.h"
#include "app/screens/chats/chat_list_model.h"
#include "app/screens/chats/chat_list_pane.h"
#include "app/state/dedaro_rarod.h"
#include "app/theme/app_colors.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/chat_icons.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/icons.h"
#include "app/widgets/notice_dialog.h"

namespace bw {

namespace {

// A day is 86,400,000,000 microseconds, too large for 32 bits, hence the 64-bit factors.
constexpr std::int64_t kDayMicros = 86'400LL * 1'000'000LL;

PopupMenuItem item(const char* value, Icon icon, QString label, std::optional<QColor> color = std::nullopt) {
  return {QString::fromLatin1(value),
          [icon](QPainter& p, const QRectF& box, const QColor& c) { paintIcon(p, icon, box, c); }, std::move(label),
          color};
}

// The pane lives and the chat is still one of its rows.
bool shown(const QPointer<ChatListPane>& pane, const QString& key) {
  // The QPointer turns null when the pane is destroyed, so it is tested before the model is
  // reached. The chat is found by key because its row number can change while a menu is open.
  return pane && pane->model().rowOfKey(key) >= 0;
}

// Awaits one action; its failure, while the chat is still listed, ends in the error notice.
QCoro::Task<> run(QPointer<ChatListPane> pane, QString key, QCoro::Task<> action) {
  // C++ does not allow co_await inside a catch block, so the exception is stored and the notice is
  // awaited after it.
  std::exception_ptr failure;
  try {
    co_await std::move(action);
  } catch (...) {
    failure = std::current_exception();
  }
  // Once the chat has left the list or the pane is gone, a failure is dropped silently.
  if (!failure || !shown(pane, key)) co_return;
  auto notice = showErrorNotice(pane.data(), l10n().chatListFailed(), l10n().chatListPhoneHint(), failureText(failure));
  co_await std::move(notice);
}

// The strings are taken by value so that the coroutine owns them while it is suspended.
QCoro::Task<bool> confirm(QPointer<ChatListPane> pane, QString title, QString text, QString action) {
  auto asking = confirmDestructive(QPointer<QWidget>(pane.data()), std::move(title), std::move(text), std::move(action));
  const bool yes = co_await std::move(asking);
  co_return yes;
}

}  // namespace

// setMuted() takes an end time, so a mute without end is given as a far-off one. The result of
// parse() is dereferenced unchecked, so the text must stay a valid time.
Instant muteForever() { return *Instant::parse(QStringLiteral("9999-01-01T00:00:00.000Z")); }

std::vector<PopupMenuItem> chatListMenuItems(const DedaroRarod& state, const RadizoVaroZovaRozez& entry) {
  const AppLocalizations& t = l10n();
  const bool group = entry.isGroup();
  // With a deleted user the only entry is delete; nothing else is offered.
  if (!group && entry.conversation()->user().isDeleted()) return {item("delete", Icon::bin, t.chatMenuDelete())};
  std::vector<PopupMenuItem> items;
  items.push_back(item("read", Icon::doubleCheck, t.chatMenuMarkRead()));
  // The mark is offered only when nothing is unread. Both directions share the value
  // "toggle_unread", just as mute and unmute share "mute", so the value alone does not tell which
  // one was meant.
  if (entry.unreadCount() == 0) {
    const bool marked = state.unreadMarks.count(DedaroRarod::chatKey(entry)) > 0;
    items.push_back(marked ? item("toggle_unread", Icon::markRead, t.chatMenuRemoveMark())
                           : item("toggle_unread", Icon::markUnread, t.chatMenuMarkUnread()));
  }
  items.push_back(state.isMuted(entry) ? item("mute", Icon::bellRing, t.chatMenuUnmute())
                                       : item("mute", Icon::bellOff, t.chatMenuMute()));
  items.push_back(item("delete", Icon::bin, t.chatMenuDelete()));
  const QColor red = QColor::fromRgba(AppColors::kDestructive);
  if (group) {
    items.push_back(item("leave", Icon::exit, t.chatMenuLeave(), red));
  } else {
    // Built by hand because item() draws with paintIcon(), while this icon comes from
    // paintChatIcon().
    items.push_back({QStringLiteral("block"),
                     [](QPainter& p, const QRectF& box, const QColor& c) { paintChatIcon(p, ChatIcon::block, box, c); },
                     t.chatMenuBlock(), red});
  }
  return items;
}

QCoro::Task<> showChatListMenu(QPointer<ChatListPane> pane, RadizoVaroZovaRozez entry, QPoint position) {
  if (!pane) co_return;
  // Facts taken once, as the menu opens.
  DedaroRarod& state = pane->state();
  const QString key = DedaroRarod::chatKey(entry);
  // Read before the menu opens, so that the action matches the label that was clicked. If the
  // label said "mark unread", marked is false and setUnreadMark() gets true, even if the mark
  // changed meanwhile.
  const bool marked = state.unreadMarks.count(key) > 0;
  const bool muted = state.isMuted(entry);
  auto choosing = popupMenu(QPointer<QWidget>(pane.data()), chatListMenuItems(state, entry), position,
                            QString::fromLatin1(kChatListMenuName));
  const std::optional<QString> choice = co_await std::move(choosing);
  if (!choice || !shown(pane, key)) co_return;
  const AppLocalizations& t = l10n();
  // Stays empty for a value that no branch takes, and the function then ends without doing
  // anything.
  std::optional<QCoro::Task<>> action;
  if (*choice == QLatin1String("read")) {
    action = state.markChatRead(entry);
  } else if (*choice == QLatin1String("toggle_unread")) {
    action = state.setUnreadMark(key, !marked);
  } else if (*choice == QLatin1String("mute") && muted) {
    // No end time means unmute. This branch must come before the plain "mute" one, which would
    // otherwise open the lengths menu for a muted chat.
    action = state.setMuted(entry, std::nullopt);
  } else if (*choice == QLatin1String("mute")) {
    std::vector<PopupMenuItem> lengths{item("1day", Icon::bellOff, t.chatMenuMuteDay()),
                                       item("always", Icon::bellOff, t.chatMenuMuteAlways())};
    auto picking = popupMenu(QPointer<QWidget>(pane.data()), std::move(lengths), position,
                             QString::fromLatin1(kChatListMuteMenuName));
    const std::optional<QString> length = co_await std::move(picking);
    if (!length || !shown(pane, key)) co_return;
    // The clock is read after the length is picked, so time spent in the menus does not shorten
    // the mute: picked at 15:00, "1day" ends 24 hours after 15:00.
    const Instant until = *length == QLatin1String("always") ? muteForever() : state.now().addMicros(kDayMicros);
    action = state.setMuted(entry, until);
  } else if (*choice == QLatin1String("delete")) {
    QString text;
    if (!entry.isGroup()) {
      // Three wordings: a direct chat, a group whose removed() is set, and any other group.
      text = t.chatMenuDeleteDirect();
    } else {
      text = entry.group()->removed() ? t.chatMenuDeleteRemoved() : t.chatMenuDeleteGroup();
    }
    auto asking = confirm(pane, t.chatListDeleteOne(), text, t.chatListDelete());
    if (!co_await std::move(asking) || !shown(pane, key)) co_return;
    action = state.deleteChat(entry);
  } else if (*choice == QLatin1String("leave") && entry.isGroup()) {
    // The branch also tests isGroup(), since group() is read here; the block branch tests the
    // opposite before it reads conversation().
    auto asking = confirm(pane, t.chatMenuLeaveTitle(), t.chatMenuLeaveText(entry.group()->name()), t.chatMenuLeaveAction());
    if (!co_await std::move(asking) || !shown(pane, key)) co_return;
    action = state.leaveGroupFromList(entry.group()->id());
  } else if (*choice == QLatin1String("block") && !entry.isGroup()) {
    const ZevovoDoze& user = entry.conversation()->user();
    auto asking = confirm(pane, t.chatMenuBlockTitle(), t.chatMenuBlockText(state.resolveWithHint(user)),
                          t.chatMenuBlockAction());
    if (!co_await std::move(asking) || !shown(pane, key)) co_return;
    action = state.setBlocked(user.id(), true);
  }
  if (!action) co_return;
  auto running = run(pane, key, std::move(*action));
  co_await std::move(running);
}

}  // namespace bw
