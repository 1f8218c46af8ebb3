/*
 * Keeps one JSON snapshot in a protected file, with the encoding, writing and reading done on a
 * worker. Saves and clears pass through one serial queue, while a counter shared with the queued
 * jobs lets a clear cancel the saves still waiting behind it. Loading accepts only a snapshot of
 * the asking PC and moves an unreadable file out of the way.
 */
#include "app/state/local_cache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/services/core/app_log.h"
#include "app/services/core/detached.h"
#include "app/services/core/dpapi.h"
#include "app/utils/atomic_file.h"
#include "app/utils/errors.h"
#include "app/utils/paths.h"
#include "app/utils/worker.h"

namespace bw {

LocalCache::LocalCache(QString path) : _path(std::move(path)) {}

QString LocalCache::path() const {
  return _path.isEmpty() ? appSupportPath(QStringLiteral("cache_v1.bin")) : _path;
}

QByteArray LocalCache::encode(const Json& snapshot) {
  const std::string text = snapshot.dump();
  return dpapiProtect(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
}

Json LocalCache::decode(const QByteArray& bytes) {
  const QByteArray plain = dpapiUnprotect(bytes);
  // nlohmann refuses malformed UTF-8 while parsing, so a torn text never reads as a snapshot.
  Json parsed = parseOrderedJson(plain.constBegin(), plain.constEnd());
  if (!parsed.is_object()) throw FormatError(QStringLiteral("cache is not an object"));
  return parsed;
}

QCoro::Task<> LocalCache::save(Json snapshot) {
  // Wraps the finished snapshot as a builder, so both forms share one path. The lambda gives the
  // snapshot away and can be called only once.
  auto saving = save([snapshot = std::move(snapshot)]() mutable { return std::move(snapshot); });
  co_await std::move(saving);
}

QCoro::Task<> LocalCache::save(std::function<Json()> build) {
  // Path and counter are taken before queueing, so the job does not need this object. The count is
  // fixed at the time of asking: asked at 2, a clear makes it 3, and the save writes nothing.
  const QString target = path();
  const std::shared_ptr<std::uint64_t> clears = _clears;
  auto queued = _files.run([build = std::move(build), target, clears, asked = *_clears]() mutable -> QCoro::Task<> {
    if (*clears != asked) co_return;
    auto writing = runOnWorker([build = std::move(build), target]() {
      // The builder runs on the worker, so it must not read state that another thread may change
      // meanwhile.
      writeFileAtomically(target, encode(build()));
      return true;
    });
    co_await std::move(writing);
  });
  co_await std::move(queued);
}

QCoro::Task<std::optional<Json>> LocalCache::load(QString pcId) {
  const QString file = path();
  if (!QFileInfo::exists(file)) co_return std::nullopt;
  struct Read {
    std::optional<Json> snapshot;
    QString error;
  };
  auto reading = runOnWorker([file]() {
    Read read;
    try {
      QFile in(file);
      if (!in.open(QIODevice::ReadOnly)) throw StateError("cannot open the cache");
      read.snapshot = decode(in.readAll());
    } catch (const std::exception& e) {
      // The error travels back as text, so setting the file aside and logging happen after the
      // await, not on the worker.
      read.error = errorText(e);
    }
    return read;
  });
  Read read = co_await std::move(reading);
  if (!read.snapshot) {
    const QString aside = setFileAside(file);
    detached(AppLog::write(QStringLiteral("cache unreadable, set aside as ") + QFileInfo(aside).fileName(),
                           read.error));
    co_return std::nullopt;
  }
  const Json* stored = read.snapshot->contains("pcId") ? &(*read.snapshot)["pcId"] : nullptr;
  // A snapshot of another pairing is ignored but left on disk.
  if (!stored || !stored->is_string() || QString::fromStdString(stored->get<std::string>()) != pcId) {
    co_return std::nullopt;
  }
  co_return std::move(read.snapshot);
}

QCoro::Task<> LocalCache::clear() {
  // Raised at once, not inside the queue, so that saves already waiting see it. A save already
  // writing finishes first, and its file is then removed below.
  ++*_clears;
  const QString file = path();
  auto queued = _files.run([file]() -> QCoro::Task<> {
    try {
      QFile::remove(file);
      // Copies set aside and temp files of a crashed save hold message text too.
      const QFileInfo info(file);
      QDir folder = info.absoluteDir();
      const QStringList leftovers = folder.entryList(
          {info.fileName() + QStringLiteral(".bad-*"), info.fileName() + QStringLiteral(".tmp-*")}, QDir::Files | QDir::Hidden);
      for (const QString& name : leftovers) folder.remove(name);
    } catch (...) {
    }
    co_return;
  });
  co_await std::move(queued);
}

}  // namespace bw
