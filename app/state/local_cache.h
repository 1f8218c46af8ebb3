#pragma once
// The protected state cache "cache_v1.bin": the snapshot of what the screens show, as JSON text in
// UTF-8 under the data protection, so the chats show at once after a start and while offline.
// Written whole through a temp file renamed over the target. It holds message text: never written
// unprotected.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <qcoro/qcorotask.h>

#include "app/models/json.h"
#include "app/utils/serial_queue.h"

namespace bw {

class LocalCache {
 public:
  // `path` defaults to "cache_v1.bin" in the application-support folder.
  explicit LocalCache(QString path = {});

  // Saves and clears run one at a time in the order they were asked, so an older snapshot never
  // lands over a newer one and a save that began before `clear` never leaves a file after it.
  // Throws StateError when the file cannot be protected or written; the old file then stays.
  QCoro::Task<> save(Json snapshot);
  // The same, with the snapshot made by `build` on the worker that writes it.
  QCoro::Task<> save(std::function<Json()> build);
  // The snapshot when the file exists, reads whole and belongs to `pcId`; none otherwise. A file
  // that cannot be unprotected, decoded or parsed is set aside as "cache_v1.bin.bad-<millis>" and
  // logged, so it is never used half-read nor silently overwritten.
  QCoro::Task<std::optional<Json>> load(QString pcId);
  // Deletes the file, the copies set aside and any temp file a crashed save left; never fails.
  // A save asked before the clear but not yet begun is dropped.
  QCoro::Task<> clear();
  QString path() const;

  // The pure halves, for the workers and the benchmark.
  static QByteArray encode(const Json& snapshot);
  // Throws on unreadable bytes.
  static Json decode(const QByteArray& bytes);

 private:
  QString _path;
  SerialQueue _files;
  // Counts the clears: a save that waited in the queue across one writes nothing. Shared with the
  // queued saves, which may resume after the cache is gone.
  std::shared_ptr<std::uint64_t> _clears = std::make_shared<std::uint64_t>(0);
};

}  // namespace bw
