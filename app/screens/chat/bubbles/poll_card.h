#pragma once
// The poll inside a "POLL" bubble: the question, the hint for the kind of choice, one row per
// option with its mark, count and bar, the number of people who voted and "View votes". Laid
// out once with the bubble and painted by the list; a click on an option computes the user's new
// choice and hands it to `onVote` (none: read-only). The card keeps no choice of its own: it
// shows a new one when the message it is given changes.

#include <functional>
#include <memory>
#include <optional>

#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include "app/models/message.h"
#include "app/models/poll.h"
#include "app/theme/app_colors.h"

class QDialog;
class QPainter;
class QTextDocument;
class QWidget;

namespace bw {

struct MessageBubble;

struct PollCard {
  PollData poll;
  PollVotes votes;
  std::optional<QString> myId;
  bool mine = false;
  std::function<void(QStringList)> onVote;
  std::function<QString(const QString&)> nameFor;

  // Each person counts once, however many options they chose.
  int voters() const { return int(votes.size()); }
  OrderedMap<QStringList> optionVoters() const { return votersByOption(votes); }
  // The user's own choice, or the empty list.
  QStringList _mine() const;
  // The choice after a click on `optionId`: toggled in a multiple-choice poll, moved or
  // withdrawn in a single-choice one.
  QStringList choiceAfterTap(const QString& optionId) const;
  void _tap(const QString& optionId) const;
};

// The card a bubble shows for its poll: onVote only while the message is neither pending nor failed.
PollCard pollCardOf(const MessageBubble& bubble, const PollData& poll);

struct PollCardLayout {
  struct Row {
    QString id;
    int count = 0;
    bool chosen = false;
    QRectF rect;  // the clickable row with its 5 px above and below
    QRectF markRect, textRect, countRect, barRect;
    std::shared_ptr<QTextDocument> text;
  };
  QSizeF size;
  std::shared_ptr<QTextDocument> question;
  QRectF questionRect, hintRect, footerRect, linkRect;  // linkRect is null without votes
  QString hint, footer;
  int total = 0;
  QList<Row> rows;
};

PollCardLayout layoutPollCard(const PollCard& card, double width);
void paintPollCard(QPainter& painter, const PollCard& card, const PollCardLayout& layout, QPointF origin,
                   const AppColors& colors);

enum class PollHit { none, option, votes };
// What lies under a point in card coordinates; `optionId` receives the option's id.
PollHit hitPollCard(const PollCardLayout& layout, QPointF point, QString* optionId = nullptr);

// The votes dialog: who chose what, as the votes were when it opened. Completes when closed.
QCoro::Task<> _showVotes(QWidget* parent, PollCard card);
// The votes dialog open now over `parent`'s window, for tests; null when none.
QDialog* openVotesDialog(QWidget* parent);

}  // namespace bw
