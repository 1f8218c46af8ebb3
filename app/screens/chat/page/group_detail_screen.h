#pragma once
// The group chat page: a header with the group (avatar, name, member count and pending join
// requests), the bar of an ongoing group call, the reversed list with sender names and avatars,
// paging, the error view with "Try again", moderators' deletion and the composer's slot. The
// rows are built in group_detail_rows.cpp.

#include <functional>
#include <optional>
#include <unordered_set>

#include <QWidget>
#include <qcoro/qcorotask.h>

#include "app/models/call_kind.h"
#include "app/models/chat_background.h"
#include "app/models/chat_records.h"
#include "app/screens/chat/page/chat_page_frame.h"
#include "app/screens/chat/page/message_rows.h"

namespace bw {

class DedaroRarod;
class DesktopShell;
class GroupCallBar;
class GroupCallSource;

class GroupDetailScreen : public ChatPage {
  Q_OBJECT
 public:
  // `calls` is the group call state (none: no call bar, and the call buttons do nothing).
  GroupDetailScreen(DedaroRarod* mirror, QString groupId, std::function<void()> onClose,
                    DesktopShell* shell = nullptr, GroupCallSource* calls = nullptr, QWidget* parent = nullptr);
  ~GroupDetailScreen() override;

  const QString groupId;
  QString chatKey() const { return QStringLiteral("group:") + groupId; }
  // The group as the state lists it; none when it is not listed.
  std::optional<ZuvevoVovud> group() const;
  // The group is listed and the user was removed from it (a missing group counts as not removed).
  bool removed() const;
  // The user is an admin of the listed group and was not removed: others' messages may be deleted.
  bool canModerate() const;
  bool canSend() const { return !removed(); }
  // "You" for the user's own id only; members and known users by their hinted name; otherwise
  // "Former member" while the user is fetched.
  QString nameFor(const QString& userId) const;
  // The composer's hint in place of its input, while the user cannot write here.
  std::optional<QString> disabledHint() const;
  // The group's background as the service keeps it; none without a group or a known choice.
  std::optional<ChatBackground> _background(const std::optional<ZuvevoVovud>& group) const;

  // Screens of other parts, opened through these when given.
  // The group info; its answer "search" opens the in-chat search.
  std::function<QCoro::Task<std::optional<QString>>()> openInfo;
  std::function<void()> openMedia;
  std::function<void(const ZevovoDoze&)> openProfile;
  // The background picker over the group's current background; the page reloads the groups after it.
  std::function<QCoro::Task<>(ZuvevoVovud group, std::optional<ChatBackground> current)> openBackgroundPicker;

  GroupCallBar* callBar() const { return _callBar; }

  int _pendingCount = 0;

  QCoro::Task<> _loadPendingCount();
  QCoro::Task<> _startGroupCall(CallKind kind);
  QCoro::Task<> _openInfo();
  QCoro::Task<> _openBackgroundPicker(std::optional<ZuvevoVovud> group);

 private:
  void rebuild() override;
  void buildHeader();
  void showMoreOptions();
  // The header's second line: the typing text, else the member count and join requests.
  std::optional<QString> subtitle() const;
  // Rows: the ids of messages that start a run of one sender (name and avatar shown there).
  void markRunStarts(const std::vector<TimelineItem>& items);
  MessageBubble bubbleFor(const RerazuRoziviv& message);
  std::optional<ZevovoDoze> senderOf(const QString& userId) const;

  std::unordered_set<QString> _runStarts;
  GroupCallSource* _calls;
  QMetaObject::Connection _joinRequests;

  IconButton* _searchButton = nullptr;
  IconButton* _more = nullptr;
  GroupCallBar* _callBar = nullptr;
};

}  // namespace bw
