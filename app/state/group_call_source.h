#pragma once
// What a group chat page reads of the group call state and asks of it: the ongoing call it may
// join, and starting or joining one. The group call state implements it.

#include <functional>
#include <optional>

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include "app/models/call_kind.h"
#include "app/models/json.h"

namespace bw {

class GroupCallSource {
 public:
  virtual ~GroupCallSource() = default;

  // The status map of the group's ongoing call when it has participants, the user is not in it
  // and it is not the user's own current group call; else none. Its "type" is "video" or "audio".
  virtual std::optional<Json> joinableCall(const QString& groupId) const = 0;
  // None once the call started or was joined (also when a group call is already under way),
  // else the text of why it could not.
  virtual QCoro::Task<std::optional<QString>> startOrJoin(QString groupId, CallKind kind) = 0;
  // Asks the relay for the group's ongoing call; failures are swallowed.
  virtual QCoro::Task<> refreshOngoing(QString groupId) = 0;
  // After every change of the call state or of its ongoing calls.
  virtual QMetaObject::Connection connectChanged(QObject* context, std::function<void()> onChange) = 0;
};

}  // namespace bw
