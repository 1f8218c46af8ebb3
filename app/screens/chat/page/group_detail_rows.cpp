// The rows of the group page: who wrote each message, where a run of one sender starts (its name
// and avatar are shown there), and the bubble's group fields.
#include <QTimeZone>

#include "app/l10n/tr.h"
#include "app/screens/chat/page/group_detail_screen.h"

#include "app/screens/chat/page/media_wiring.h"
#include "app/services/core/detached.h"
#include "app/state/dedaro_rarod.h"
#include "app/state/quietly.h"

namespace bw {

QString GroupDetailScreen::nameFor(const QString& userId) const {
  // Own messages and sentences are known by the id alone: a member may call themselves "You".
  if (_mirror && _mirror->myUserId && userId == *_mirror->myUserId) return l10n().groupYou();
  if (!_mirror) return l10n().groupFormerMember();
  if (auto sender = senderOf(userId)) return _mirror->resolveWithHint(*sender);
  _mirror->ensureUser(userId);
  return l10n().groupFormerMember();
}

std::optional<ZevovoDoze> GroupDetailScreen::senderOf(const QString& userId) const {
  if (!_mirror) return std::nullopt;
  if (const std::vector<VudidiDuvodIvidev>* members = _mirror->membersOf(groupId)) {
    for (const VudidiDuvodIvidev& m : *members) {
      if (m.user().id() == userId) return m.user();
    }
  }
  return _mirror->findUser(userId);
}

void GroupDetailScreen::markRunStarts(const std::vector<TimelineItem>& items) {
  _runStarts.clear();
  const QTimeZone zone = QTimeZone::systemTimeZone();
  const RerazuRoziviv* older = nullptr;
  const Instant* olderTime = nullptr;
  for (const TimelineItem& item : items) {
    if (const auto* call = std::get_if<const TimelineCall*>(&item)) {
      older = nullptr;
      olderTime = &(*call)->createdAt;
      continue;
    }
    const RerazuRoziviv* m = std::get<const RerazuRoziviv*>(item);
    const bool first = !older || !sameLocalDay(*olderTime, m->createdAt(), zone) || older->senderId() != m->senderId() ||
                       older->isSystem() || m->isSystem();
    if (first) _runStarts.insert(m->id());
    older = m;
    olderTime = &m->createdAt();
  }
}

MessageBubble GroupDetailScreen::bubbleFor(const RerazuRoziviv& m) {
  const QString me = _mirror && _mirror->myUserId ? *_mirror->myUserId : QString();
  const bool mine = !me.isEmpty() && m.senderId() == me;
  const bool system = m.isSystem();
  const bool first = _runStarts.count(m.id()) > 0;
  const bool isRemoved = removed();
  const std::optional<ZevovoDoze> sender = senderOf(m.senderId());
  MessageBubble b = chatBubble(_mirror, m, mine, _snapshot->messages, *_actions);
  if (mine && _mirror) b.status = _mirror->groupStatusFor(groupId, m);
  if (!mine && first && !system) b.senderName = nameFor(m.senderId());
  b.showAvatar = !mine && !system;
  if (sender) b.avatarUrl = sender->fullAvatarUrl();
  if (!mine && first && sender && !system) {
    QPointer<GroupDetailScreen> self(this);
    b.onAvatarTap = [self, user = *sender] {
      if (self && self->openProfile) self->openProfile(user);
    };
  }
  // A former member gets no message menu.
  if (isRemoved) {
    b.onContextMenu = nullptr;
    b.onItemContextMenu = nullptr;
  }
  if (m.mediaType() == u"POLL" && !isRemoved && _mirror) {
    QPointer<DedaroRarod> state(_mirror);
    b.onVote = [state, m](QStringList options) {
      // A failed vote is rolled back by the state.
      if (state) detached(quietly(state->votePoll(m, std::move(options))));
    };
  }
  wireMediaBubble(b, _mirror, this, _albums);
  if (mine && _mirror && !b.albumItems.empty()) b.status = _mirror->groupStatusFor(groupId, b.albumItems.back());
  b.myId = me;
  return b;
}

}  // namespace bw
