#pragma once
// The rows of a chat's reversed list, built from the chat's timeline on every change of the
// state: row 0 is the newest entry at the bottom; while an older page loads, one spinner row
// stands above the oldest. Rows are keyed by message id (a call by "call:" and its id).

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <QTimeZone>

#include "app/models/timeline_merge.h"
#include "app/screens/chat/bubbles/message_bubble.h"

namespace bw {

struct ChatRow {
  enum class Kind { olderSpinner, call, message, hidden };
  Kind kind = Kind::message;
  QString key;
  bool dayBreak = false;  // a date divider stands above the row
  bool newLine = false;   // the "New messages" line stands above the row (below its divider)
  Instant time;
  // Into the timeline the rows were built from; the list keeps that alive with the rows.
  const RerazuRoziviv* message = nullptr;
  const TimelineCall* call = nullptr;
  // Made when the row first comes into view.
  std::shared_ptr<const MessageBubble> bubble;
};

struct RowInputs {
  const std::vector<TimelineItem>* timeline = nullptr;  // oldest first
  bool loadingOlder = false;
  std::optional<QString> newLineId;
  // Ids of messages drawn inside another row (members of an album run after its first).
  std::function<bool(const QString&)> hidden;
  QTimeZone zone = QTimeZone::systemTimeZone();
};

std::vector<ChatRow> buildRows(const RowInputs& inputs);

// True when both instants fall on the same calendar day in `zone`.
bool sameLocalDay(const Instant& a, const Instant& b, const QTimeZone& zone);

}  // namespace bw
