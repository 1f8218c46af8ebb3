#pragma once
// The menu of one message: which entries it offers (decided once, when it opens), the row of
// quick reactions at its top, and the popup itself, awaited until it closes.

#include <optional>
#include <vector>

#include <QPointer>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include "app/models/message.h"
#include "app/screens/chat/bubbles/message_bubble.h"
#include "app/screens/chat/page/menu_icons.h"
#include "app/utils/instant.h"

class QWidget;

namespace bw {

struct MessageMenuItem {
  QString value;  // what choosing it yields: "save", "pin", "copy", ...
  MenuIcon icon;
  QString label;
};

struct MessageMenuModel {
  bool reactionRow = false;           // the quick reactions and the divider under them
  std::optional<QString> current;     // the user's own reaction, compared as plain text
  std::vector<MessageMenuItem> items;
};

// The own-message, unsent, live, editable, saveable and copyable tests of the menu.
namespace menu_predicates {
bool unsent(const RerazuRoziviv& m);
bool live(const RerazuRoziviv& m);
// Own, sent, not deleted, a text without media, not view-once, and at most 5 minutes old by
// `now` (the bound included; a time ahead of the clock counts as within).
bool editable(const RerazuRoziviv& m, bool mine, const Instant& now);
bool withinEditWindow(const Instant& createdAt, const Instant& now);
bool saveable(const RerazuRoziviv& m);
bool copyable(const RerazuRoziviv& m);
}  // namespace menu_predicates

// The entries for a message; a system line has none (and no menu).
MessageMenuModel messageMenuFor(const RerazuRoziviv& message, const std::optional<QString>& myUserId,
                                const Instant& now);

// Opens the menu at a point of `over`'s window and yields the chosen value, or none when it was
// closed without one. The menu's object name is "messageMenu"; the reaction row's buttons are
// named by the value they yield ("react:" and the emoji, "react-more").
QCoro::Task<std::optional<QString>> openMessageMenu(QPointer<QWidget> over, MessageMenuModel model,
                                                    QPoint windowPos);

}  // namespace bw
