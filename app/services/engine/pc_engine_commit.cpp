// Relay rows through the group commit: each row is decrypted on arrival; rows are applied one at a
// time in arrival order; the rows that arrived meanwhile are committed together (one key-store
// save, one message-store flush) and only then acknowledged, each once its files are on disk.

#include <qcoro/qcorosignal.h>

#include "app/services/api/network_errors.h"
#include "app/services/core/detached.h"
#include "app/services/e2ee/pc_e2ee.h"
#include "app/services/e2ee/pc_key_store.h"
#include "app/services/engine/pc_engine.h"
#include "app/services/engine/pc_engine_fields.h"
#include "app/services/engine/pc_message_store.h"
#include "app/utils/errors.h"

namespace bw {

using engine::logLine;
using engine::optText;

namespace {

// Failures that say nothing about the row itself: the row stays unacknowledged and comes again.
bool isPassing(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const KeyStoreSaveError&) {
    return true;
  } catch (const NetworkError&) {
    return true;
  } catch (const MembersUnavailable&) {
    return true;
  } catch (...) {
    return false;
  }
}

// The outcome of one row's decryption, which starts before the row's turn.
struct Decrypted {
  detail::SerialTurn done;
  std::optional<QString> plaintext;
  QString error;
  bool passing = false;
};

QCoro::Task<> decryptInto(PcE2ee& e2ee, QString address, std::optional<QString> content,
                          std::shared_ptr<Decrypted> out) {
  try {
    if (!content) throw StateError("no content");
    auto decrypting = e2ee.decryptHeld(address, *content);
    out->plaintext = co_await std::move(decrypting);
  } catch (...) {
    out->error = errorText(std::current_exception());
    out->passing = isPassing(std::current_exception());
  }
  out->done.finish();
}

}  // namespace

// One row on its way through a group commit.
struct PcEngine::Incoming {
  enum class Outcome { Waiting, Applied, Unreadable, Passing };
  Json row;
  std::function<void()> acknowledge;
  QString address;
  std::optional<QString> content;
  std::shared_ptr<Decrypted> decrypted = std::make_shared<Decrypted>();
  Outcome outcome = Outcome::Waiting;
  // The chats the row changed or relied on; it is on disk once they and the meta are.
  std::set<QString> dependsOn;
  detail::SerialTurn done;
  QString failure;  // why it stays unacknowledged

  void fail(const QString& why) {
    if (done.isDone()) return;
    failure = why;
    done.finish();
  }
};

QCoro::Task<> PcEngine::handleRow(Json row, std::function<void()> acknowledge) {
  if (!row.is_object() || optText(row, "recipientDeviceId") != pcId) co_return;
  auto incoming = std::make_shared<Incoming>();
  incoming->address = _addressOf(row);
  incoming->content = optText(row, "content");
  incoming->row = std::move(row);
  incoming->acknowledge = std::move(acknowledge);
  // Started now, so that a burst decrypts while earlier rows are applied and committed.
  detached(decryptInto(e2ee, incoming->address, incoming->content, incoming->decrypted));
  _incoming.push_back(incoming);
  if (!_committing) {
    _committing = true;
    detached(_commitLoop());
  }
  if (!incoming->done.isDone()) {
    auto finished = qCoro(&incoming->done, &detail::SerialTurn::finished);
    co_await std::move(finished);
  }
  if (!incoming->failure.isEmpty()) throw StateError(incoming->failure);
}

void PcEngine::_endRows() {
  auto group = std::move(_group);
  auto incoming = std::move(_incoming);
  for (const auto& row : group) row->fail(QStringLiteral("Engine closed"));
  for (const auto& row : incoming) row->fail(QStringLiteral("Engine closed"));
}

QCoro::Task<> PcEngine::_commitLoop() {
  const auto alive = _alive;
  // Rows handed over in one pass of the event loop (one frame of the relay) start as one group.
  auto yielding = defaultPause(std::chrono::milliseconds(0));
  co_await std::move(yielding);
  if (!*alive) co_return;
  while (!_incoming.empty()) {
    ++_groupSerial;
    const auto started = std::chrono::steady_clock::now();
    const std::size_t bound = std::max<std::size_t>(1, maxGroupRows);
    // Whatever arrives while the group is applied joins it, within its bounds.
    while (!_incoming.empty() && _group.size() < bound &&
           (_group.empty() || std::chrono::steady_clock::now() - started < maxGroupTime)) {
      std::shared_ptr<Incoming> next = _incoming.front();
      _incoming.pop_front();
      _group.push_back(next);
      auto applying = _applyIncoming(std::move(next));
      co_await std::move(applying);
      if (!*alive) co_return;
    }
    auto committing = _commit(_group);
    co_await std::move(committing);
    if (!*alive) co_return;
    _group.clear();
  }
  _committing = false;
}

QCoro::Task<> PcEngine::_applyIncoming(std::shared_ptr<Incoming> incoming) {
  const auto alive = _alive;
  Decrypted& decrypted = *incoming->decrypted;
  if (!decrypted.done.isDone()) {
    auto finished = qCoro(&decrypted.done, &detail::SerialTurn::finished);
    co_await std::move(finished);
  }
  if (!*alive) co_return;
  const Json& row = incoming->row;
  const QString rowId = optText(row, "id").value_or(QString());
  if (!decrypted.plaintext) {
    if (decrypted.passing) {
      logLine(rowId + QStringLiteral(" from ") + incoming->address + QStringLiteral(" not read now: ") + decrypted.error);
      incoming->outcome = Incoming::Outcome::Passing;
    } else {
      logLine(rowId + QStringLiteral(" from ") + incoming->address + QStringLiteral(" unreadable: ") + decrypted.error);
      _askReset(row, decrypted.error);
      incoming->outcome = Incoming::Outcome::Unreadable;
    }
    co_return;
  }
  store.startMarks();
  _rowChat.reset();
  incoming->outcome = Incoming::Outcome::Applied;
  try {
    if (optText(row, "senderId") == myUserId) {
      auto applying = _fromMyDevice(row, *decrypted.plaintext);
      co_await std::move(applying);
    } else {
      auto applying = _fromOther(row, *decrypted.plaintext);
      co_await std::move(applying);
    }
  } catch (const std::exception& e) {
    if (!*alive) co_return;
    if (isPassing(std::current_exception())) {
      logLine(rowId + QStringLiteral(" not applied now: ") + errorText(e));
      incoming->outcome = Incoming::Outcome::Passing;
    } else {
      // A malformed row counts as done.
      logLine(rowId + QStringLiteral(" not applied: ") + errorText(e));
    }
  }
  if (!*alive) co_return;
  incoming->dependsOn = store.takeMarks().chats;
  if (_rowChat) {
    incoming->dependsOn.insert(*_rowChat);
    if (incoming->content) e2ee.tagHeld(incoming->address, *incoming->content, *_rowChat);
  }
}

QCoro::Task<> PcEngine::_commit(std::vector<std::shared_ptr<Incoming>> group) {
  const auto alive = _alive;
  const auto point = [this](CommitPoint at) {
    if (onCommitPoint) onCommitPoint(at);
  };
  ++commits;
  point(CommitPoint::Applied);
  e2ee.store.dropStaleHeld(now());
  // The ratchet steps and held plaintexts first: a crash after it finds the plaintexts again.
  bool keysSaved = true;
  try {
    auto saving = e2ee.store.save();
    co_await std::move(saving);
  } catch (const std::exception&) {
    keysSaved = false;  // logged by the key store
  }
  if (!*alive) co_return;
  if (keysSaved) point(CommitPoint::KeysSaved);
  PcMessageStore::FlushFailures failures;
  try {
    auto flushing = store.flushReporting();
    failures = co_await std::move(flushing);
  } catch (const std::exception&) {
    failures.all = true;
  }
  if (!*alive) co_return;
  point(CommitPoint::Flushed);
  std::size_t left = 0;
  for (const auto& incoming : group) {
    using Outcome = Incoming::Outcome;
    if (incoming->outcome == Outcome::Passing) {
      ++left;
      incoming->fail(QStringLiteral("row not read or applied now"));
      continue;
    }
    if (incoming->outcome == Outcome::Applied && (!keysSaved || failures.touches(incoming->dependsOn))) {
      ++left;
      incoming->fail(keysSaved ? QStringLiteral("message store flush failed") : QStringLiteral("key store save failed"));
      continue;
    }
    // Stored, or truly unreadable.
    if (incoming->acknowledge) incoming->acknowledge();
    if (incoming->outcome == Outcome::Applied && incoming->content) e2ee.release(incoming->address, *incoming->content);
    incoming->done.finish();
    point(CommitPoint::Acknowledged);
    if (!*alive) co_return;
  }
  if (left > 0) logLine(QString::number(left) + QStringLiteral(" rows left for the relay to deliver again"));
}

}  // namespace bw
