// Receiving: so far the part that sending and the requests need, the pushes and the receipt
// catch-up of an own message. Rows, events, controls and device-sync notices belong here too.

#include "app/models/pc_engine_item.h"
#include "app/services/pc_engine.h"
#include "app/services/pc_engine_fields.h"
#include "app/services/pc_message_store.h"

namespace bw {

using engine::optText;
using engine::ss;

void PcEngine::_push(const QString& kind, const Json& payload) {
  if (onPush) onPush(kind, payload);
}

void PcEngine::_pushMsg(const Json& message, std::optional<int> unread) {
  Json item = itemOf(message);
  if (unread) item[item_key::kUnread] = *unread;
  _push(QStringLiteral("msg"), item);
}

void PcEngine::_receiptsFor(const QString& id) {
  const Json* message = store.byId(id);
  if (!message) return;
  // Receipts that came before the message wait in pendingReceipts; applying them belongs to the
  // delivery handling of receiving.
  if (message->contains(item_key::kGroupId)) return;
  const auto recipient = optText(*message, item_key::kRecipientId);
  const auto createdText = optText(*message, item_key::kCreatedAt);
  if (!recipient || !createdText) return;
  const Json* mark = store.pref(QStringLiteral("readupto:") + *recipient);
  if (!mark || !mark->is_string()) return;
  const auto readUpTo = Instant::parse(engine::qs(*mark));
  const auto created = Instant::parse(*createdText);
  if (!readUpTo || !created || created->isAfter(*readUpTo)) return;
  const std::string readAt = ss(readUpTo->toUtc().toIso8601());
  if (message->contains(item_key::kDeliveredAt) && message->contains(item_key::kReadAt)) return;
  const Json* changed = store.update(id, [&](Json& m) {
    if (!m.contains(item_key::kDeliveredAt)) m[item_key::kDeliveredAt] = readAt;
    if (!m.contains(item_key::kReadAt)) m[item_key::kReadAt] = readAt;
  });
  if (changed) _pushMsg(*changed);
}

}  // namespace bw
