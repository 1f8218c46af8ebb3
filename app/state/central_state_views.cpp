/*
 * Answers questions about the pairing and the chats by reading the central state at the moment of
 * the call, so no value is held here that could go stale. Changes travel the other way: callers
 * hook themselves onto the state's signals and read again through the getters when one fires.
 */
#include "app/state/central_state_views.h"

#include "app/services/relay/relay_service.h"

namespace bw {

CentralStateViews::CentralStateViews(DedaroRarod& state, QObject* parent) : QObject(parent), _state(state) {}

bool CentralStateViews::started() const { return _state.started(); }

// The connection ends by itself when `context` or the state is destroyed.
QMetaObject::Connection CentralStateViews::connectChanged(QObject* context, std::function<void()> onChange) {
  return QObject::connect(&_state, &DedaroRarod::changed, context, std::move(onChange));
}

QCoro::Task<> CentralStateViews::start(PairingData pairing) { return _state.start(std::move(pairing)); }

void CentralStateViews::setUpdateRequiredHook(std::function<void()> hook) {
  // The relay has one slot for this, so a second hook replaces the first.
  _state.relay->onUpdateRequired = std::move(hook);
}

// Conversations with 2 and 0 unread and a group with 5 give 7.
int CentralStateViews::totalUnread() const {
  int total = 0;
  for (const auto& conversation : _state.conversations) total += conversation.unreadCount();
  for (const auto& group : _state.groups) total += group.unreadCount();
  return total;
}

bool CentralStateViews::connected() const { return _state.connected; }

// Presence of the own phone arrives with the server events; unknown until then.
std::optional<bool> CentralStateViews::phoneOnline() const { return std::nullopt; }
bool CentralStateViews::unlinkUnconfirmed() const { return _state.unlinkUnconfirmed; }

std::optional<ZevovoDoze> CentralStateViews::me() const { return _state.me; }

bool CentralStateViews::hasGroup(const QString& groupId) const {
  for (const auto& group : _state.groups) {
    if (group.id() == groupId) return true;
  }
  return false;
}

std::optional<ZevovoDoze> CentralStateViews::findUser(const QString& userId) const {
  return _state.findUser(userId);
}

QMetaObject::Connection CentralStateViews::connectChatDeleted(QObject* context,
                                                              std::function<void(const QString&)> onDeleted) {
  return QObject::connect(&_state, &DedaroRarod::chatDeleted, context, std::move(onDeleted));
}

}  // namespace bw
