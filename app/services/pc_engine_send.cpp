// Sending: one encrypted copy per device, the fan-outs to a contact's and a group's devices, the
// controls about stored messages, and the sending requests.

#include "app/services/app_log.h"
#include "app/services/pc_e2ee.h"
#include "app/services/pc_engine.h"
#include "app/services/pc_engine_fields.h"
#include "app/services/pc_message_store.h"
#include "app/utils/errors.h"

namespace bw {

using engine::optText;
using engine::ss;

namespace {

// A refusal, when the acknowledgement carries one.
std::optional<QString> refusalOf(const Json& ack) {
  const auto it = ack.find("error");
  if (it == ack.end() || it->is_null()) return std::nullopt;
  return it->is_string() ? engine::qs(*it) : QString::fromStdString(it->dump());
}

}  // namespace

QCoro::Task<Json> PcEngine::_sendCopy(Copy copy) {
  if (!send) throw StateError("Not connected");
  const auto alive = _alive;
  auto encrypting = e2ee.encryptFor(copy.recipientId, copy.deviceId, copy.plaintext);
  const QString content = co_await std::move(encrypting);
  if (!*alive) throw StateError("Engine closed");
  if (!send) throw StateError("Not connected");
  Json payload = Json::object();
  payload["recipientId"] = ss(copy.recipientId);
  payload["content"] = ss(content);
  payload["clientTempId"] = ss(copy.clientTempId);
  if (copy.groupId) payload["groupId"] = ss(*copy.groupId);
  if (copy.groupMessageId) payload["groupMessageId"] = ss(*copy.groupMessageId);
  if (copy.mediaType) payload["mediaType"] = ss(*copy.mediaType);
  if (copy.viewOnce) payload["viewOnce"] = *copy.viewOnce;
  if (copy.replyToId) payload["replyToId"] = ss(*copy.replyToId);
  if (copy.deviceId != QStringLiteral("phone")) payload["recipientDeviceId"] = ss(copy.deviceId);
  if (copy.canonicalId) payload["canonicalId"] = ss(*copy.canonicalId);
  auto sending = send(QStringLiteral("message:send"), payload);
  Json ack = co_await std::move(sending);
  co_return ack.is_object() ? ack : Json::object();
}

QCoro::Task<> PcEngine::_bestEffort(Copy copy, QString label) {
  const auto alive = _alive;
  std::optional<QString> refused;
  std::optional<QString> failed;
  try {
    auto sending = _sendCopy(std::move(copy));
    const Json ack = co_await std::move(sending);
    refused = refusalOf(ack);
  } catch (...) {
    failed = errorText(std::current_exception());
  }
  if (refused) {
    AppLog::write(QStringLiteral("[engine] ") + label + QStringLiteral(" refused: ") + *refused);
    // A refusal often means a device list went stale: every list is fetched again at its next use.
    if (*alive) deviceIds.clear();
  } else if (failed) {
    AppLog::write(QStringLiteral("[engine] ") + label + QStringLiteral(" failed: ") + *failed);
  }
}

}  // namespace bw
