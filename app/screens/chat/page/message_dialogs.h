#pragma once
// The dialogs the message menu opens: the delete choices (one message or a selection), the
// report with its optional details, who of a group read a message, and the reactions list.
// Each is window-modal over the page that asks, awaited through its `finished` signal, and
// closes without an answer when that page goes.

#include <functional>
#include <optional>
#include <vector>

#include <QAbstractButton>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include "app/models/message.h"
#include "app/screens/chat/page/menu_icons.h"

namespace bw {

struct ReadByRecord;

// One choice of a list dialog: an icon (size 20) and its label 14 px to the right; a row
// without an icon keeps the icon's place, so its label lines up with the others.
class DialogRow : public QAbstractButton {
  Q_OBJECT
 public:
  DialogRow(std::optional<MenuIcon> icon, QString label, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::optional<MenuIcon> _icon;
};

// "me", "everyone" (only when offered) or none (Cancel, Escape, closed).
QCoro::Task<std::optional<QString>> askDeleteChoice(QPointer<QWidget> over, QString title, bool offerEveryone);

struct ReportAnswer {
  std::optional<bool> confirmed;  // none when dismissed
  QString details;                // the field's text, trimmed
};
QCoro::Task<ReportAnswer> askReport(QPointer<QWidget> over);

// `nameFor` names a member by user id; pictures are the API host followed by the avatar path.
QCoro::Task<> showReadByDialog(QPointer<QWidget> over, ReadByRecord record,
                               std::function<QString(const QString&)> nameFor);

// The reactions of a message by emoji: groups in the order of each emoji's first entry, users
// in entry order.
struct ReactionGroup {
  QString emoji;
  QStringList userIds;
  bool operator==(const ReactionGroup&) const = default;
};
std::vector<ReactionGroup> groupReactions(const Reactions& reactions);

struct ReactionPerson {
  QString name;
  std::optional<QString> avatarUrl;  // the whole address, or none
};
// True when the user clicked their own row ("Click to remove"); `ownId` none: no such row.
QCoro::Task<bool> showReactionsDialog(QPointer<QWidget> over, std::vector<ReactionGroup> groups,
                                      std::optional<QString> ownId,
                                      std::function<ReactionPerson(const QString&)> personFor);

}  // namespace bw
