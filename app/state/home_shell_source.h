#pragma once
// What the home shell reads of the central state. The central state implements it.

#include <functional>
#include <optional>

#include <QMetaObject>
#include <QObject>
#include <QString>

#include "app/models/chat_records.h"

namespace bw {

class HomeShellSource {
 public:
  virtual ~HomeShellSource() = default;

  // The sum of the unread counts of every conversation and group, muted and left ones included.
  virtual int totalUnread() const = 0;
  virtual bool connected() const = 0;
  // False means offline; none is unknown.
  virtual std::optional<bool> phoneOnline() const = 0;
  virtual std::optional<ZevovoDoze> me() const = 0;
  virtual bool hasGroup(const QString& groupId) const = 0;
  virtual std::optional<ZevovoDoze> findUser(const QString& userId) const = 0;

  // After every change of the state.
  virtual QMetaObject::Connection connectChanged(QObject* context, std::function<void()> onChange) = 0;
  // Each chat key ("dm:" + user id or "group:" + group id) that was deleted or cleared.
  virtual QMetaObject::Connection connectChatDeleted(QObject* context,
                                                     std::function<void(const QString& chatKey)> onDeleted) = 0;
};

}  // namespace bw
