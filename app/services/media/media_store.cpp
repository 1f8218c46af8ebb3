/*
 * Turns a media map into plaintext, trying memory, then the encrypted file on disk, then the
 * network, and as a last resort the phone hook. Callers of bytes() for one URL share a Flight: the
 * first starts a detached load, the others suspend on it, and all get its value or its exception.
 * Decrypted results go through remember(), which evicts the oldest entries over a byte limit, and
 * file() writes them out for programs that need a path. Settings, cache, flights and resolved
 * folders sit in one Store without a lock, so it must be used from the event loop thread.
 */
#include "app/services/media/media_store.h"

#include <algorithm>
#include <coroutine>
#include <deque>
#include <filesystem>
#include <memory>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <qcoro/qcoronetworkreply.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "app/l10n/tr.h"
#include "app/services/api/api_client.h"
#include "app/services/core/detached.h"
#include "app/services/media/media_crypto.h"
#include "app/services/media/parted_download.h"
#include "app/utils/errors.h"
#include "app/utils/paths.h"
#include "app/utils/worker.h"

namespace bw {

MediaGoneException::MediaGoneException() : _text(l10n().mediaGone().toStdString()) {}
QString MediaGoneException::toString() const { return QString::fromStdString(_text); }

// No fraction means the download has ended and drops the entry. Dropping a URL that is not listed
// emits nothing.
void MediaProgress::set(const QString& url, std::optional<double> fraction) {
  if (fraction) _value.insert(url, *fraction);
  else if (!_value.remove(url)) return;
  emit changed();
}

namespace {

// 60 MiB for one item against 200 MiB in total, so three items of the largest size fit (180 MiB)
// and a fourth pushes out the oldest.
constexpr qint64 kMemoryItemLimit = 60 * 1048576LL;
constexpr qint64 kMemoryLimit = 209715200LL;
constexpr int kFileNameLimit = 100;

// One load of a URL that every caller awaits.
struct Flight {
  // Set after value or error is filled in; until then neither may be read.
  bool done = false;
  QByteArray value;
  std::exception_ptr error;
  std::vector<std::coroutine_handle<>> waiters;
};

// A finished flight is read without suspending; otherwise the caller's handle is parked until
// runFlight resumes it. The shared pointer keeps the outcome alive after the flight has left the
// inFlight table.
struct FlightAwaiter {
  std::shared_ptr<Flight> flight;
  bool await_ready() const noexcept { return flight->done; }
  void await_suspend(std::coroutine_handle<> waiter) { flight->waiters.push_back(waiter); }
  QByteArray await_resume() const {
    if (flight->error) std::rethrow_exception(flight->error);
    return flight->value;
  }
};

struct Store {
  QHash<QString, QByteArray> memory;
  // URLs from oldest to newest stored. It has to change together with memory and memoryBytes, or
  // eviction would count wrongly.
  std::deque<QString> order;
  qint64 memoryBytes = 0;
  QHash<QString, std::shared_ptr<Flight>> inFlight;
  MediaStore::PhoneHook mediaFromPhone;
  std::optional<MediaStoreSettings> settings;
  // The folders are set once they have been created, and for the plain one checked; an empty value
  // makes the next use do that again.
  std::optional<QString> encDir;
  std::optional<QString> plainDir;
};

Store& store() {
  static Store s;
  return s;
}

const MediaStoreSettings& settings() {
  Store& s = store();
  if (!s.settings) s.settings = MediaStoreSettings{defaultMediaHost(), appSupportDir() + QStringLiteral("/media_enc"), tempDir(), {}};
  return *s.settings;
}

// wipeOldSessions recognises these folders by this prefix and its own by the process id at the
// end, so the two places must agree.
QString plainFolderName() {
  return QStringLiteral("Brindlewik-media-") + QString::number(QCoreApplication::applicationPid());
}

QString encFolder() {
  Store& s = store();
  if (!s.encDir) {
    const QString dir = settings().encDir;
    if (!QDir().mkpath(dir)) throw StateError("Cannot create the media folder");
    s.encDir = dir;
  }
  return *s.encDir;
}

// The folder of plain copies: private to this user (0700, owned by us, not a link).
QString plainFolder() {
  Store& s = store();
  if (!s.plainDir) {
    const QString dir = settings().tempDir + QStringLiteral("/") + plainFolderName();
    QFileInfo info(dir);
    // Tested before anything else, because creating the folder or setting its permissions would
    // follow a link to its target.
    if (info.isSymLink()) throw StateError("Unsafe media folder");
    if (!info.exists() && !QDir().mkpath(dir)) throw StateError("Cannot create the media folder");
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
#ifndef _WIN32
    // QFileInfo caches what it read, so the folder is looked up again to see the state after
    // creation and the permission change. A folder of another user, or one still open to group or
    // others, is refused here.
    info = QFileInfo(dir);
    if (!info.isDir() || info.ownerId() != ::geteuid() ||
        (info.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                               QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther)))
      throw StateError("Unsafe media folder");
#endif
    s.plainDir = dir;
  }
  return *s.plainDir;
}

QString textOf(const MediaStore::Json& media, const char* key) {
  auto it = media.find(key);
  return it != media.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Unlike textOf, this keeps a missing or non-string field apart from an empty string.
std::optional<QString> optionalText(const MediaStore::Json& media, const char* key) {
  auto it = media.find(key);
  if (it == media.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

bool segmentedOf(const MediaStore::Json& media) {
  auto it = media.find("segmented");
  return it != media.end() && it->is_boolean() && it->get<bool>();
}

// Decoding stops at the first invalid character instead of skipping it, and the length must match
// exactly, so a mangled key fails here and not as a decryption error.
QByteArray keyOf(const MediaStore::Json& media) {
  const auto decoded = QByteArray::fromBase64Encoding(textOf(media, "key").toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.size() != kMediaKeySize) throw StateError("Invalid media key");
  return decoded.decoded;
}

QString mediaUrlOf(const MediaStore::Json& media) {
  const QString url = textOf(media, "mediaUrl");
  if (url.isEmpty()) throw StateError("Invalid media address");
  return url;
}

// Into one buffer of the file's size: QIODevice::readAll grows its buffer while it looks for
// more, which doubles the capacity of a large blob.
QByteArray readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) throw StateError("Cannot read the media file");
  QByteArray bytes(qsizetype(std::max<qint64>(0, f.size())), Qt::Uninitialized);
  qsizetype got = 0;
  while (got < bytes.size()) {
    const qint64 n = f.read(bytes.data() + got, bytes.size() - got);
    if (n <= 0) break;
    got += qsizetype(n);
  }
  // The buffer starts uninitialised, so the part that no read filled must be cut off.
  bytes.truncate(got);
  // A file that grew since its size was read is read to its end, as before.
  if (!f.atEnd()) bytes.append(f.readAll());
  return bytes;
}

// Renaming replaces an existing target. Both callers write to a ".part" file beside the target
// first, so the final name appears only once the content is complete.
void moveOver(const QString& from, const QString& to) {
  std::error_code error;
  std::filesystem::rename(from.toStdString(), to.toStdString(), error);
  if (error) throw StateError("Cannot write the media file");
}

// A 404 becomes the exception that lets loadOnce ask the phone. Other statuses keep their number,
// so 503 gives "Media download failed (503)"; without a status the text says "network" and the
// code is 0.
[[noreturn]] void throwDownloadFailed(const PartedDownloadFailed& failure) {
  if (failure.status() == 404) throw MediaGoneException();
  const QString status = failure.status() ? QString::number(*failure.status()) : QStringLiteral("network");
  throw ApiException(QStringLiteral("Media download failed (%1)").arg(status), failure.status().value_or(0));
}

QString encPath(const QString& url) { return encFolder() + QStringLiteral("/") + MediaStore::safeId(url) + QStringLiteral(".bin"); }

QCoro::Task<void> downloadBlob(QString url, QString path) {
  const QUrl address = MediaStore::mediaAddress(settings().mediaHost, url);
  const QString part = path + QStringLiteral(".part");
  std::exception_ptr failure;
  try {
    auto downloading = PartedDownload::download(
        address, part, [url](double fraction) { MediaStore::progress().set(url, fraction); }, settings().timing);
    co_await std::move(downloading);
    moveOver(part, path);
  } catch (...) {
    // The failure is held back so that the progress entry and the partial file are cleared on
    // success and failure alike, before anything is thrown.
    failure = std::current_exception();
  }
  MediaStore::progress().set(url, std::nullopt);
  if (QFile::exists(part)) QFile::remove(part);
  if (failure) {
    try {
      // Only PartedDownloadFailed is translated; other exceptions, such as the StateError of
      // moveOver, pass on unchanged.
      std::rethrow_exception(failure);
    } catch (const PartedDownloadFailed& e) {
      throwDownloadFailed(e);
    }
  }
}

// The encrypted blob; `fresh` skips the copy on disk.
QCoro::Task<QByteArray> blobOf(QString url, bool fresh, bool* fromDisk) {
  // fromDisk tells loadOnce whether the bytes came from an old copy, which decides whether a
  // failed decryption earns a second try. A download also passes through the disk, but counts as
  // fresh.
  const QString path = encPath(url);
  if (!fresh && QFile::exists(path)) {
    *fromDisk = true;
    co_return readAll(path);
  }
  *fromDisk = false;
  auto downloading = downloadBlob(url, path);
  co_await std::move(downloading);
  co_return readAll(path);
}

void removeFlight(const QString& url, const std::shared_ptr<Flight>& flight) {
  auto it = store().inFlight.find(url);
  // Compares the flight as well as the URL, so a newer flight for the same URL is left in place.
  if (it != store().inFlight.end() && it.value() == flight) store().inFlight.erase(it);
}

QCoro::Task<QByteArray> loadOnce(QString url, MediaStore::Json media) {
  bool fromDisk = false;
  bool gone = false;
  QByteArray blob;
  try {
    auto fetching = blobOf(url, false, &fromDisk);
    blob = co_await std::move(fetching);
  } catch (const MediaGoneException&) {
    if (!store().mediaFromPhone) throw;
    // co_await is not allowed inside a catch handler, so the handler only sets a flag and the
    // phone is asked after it. The damaged flag below works the same way.
    gone = true;
  }
  if (gone) {
    auto asking = store().mediaFromPhone(url);
    std::optional<QByteArray> plain = co_await std::move(asking);
    if (!plain) throw MediaGoneException();
    // The phone delivers plaintext, so it goes to memory only and is not written among the
    // encrypted copies.
    MediaStore::remember(url, *plain);
    co_return *plain;
  }
  // Read outside the try block below: an invalid key also throws StateError, and inside it would
  // be taken for a damaged copy and cause a pointless download.
  const QByteArray key = keyOf(media);
  const bool segmented = segmentedOf(media);
  QByteArray plain;
  bool damaged = false;
  try {
    auto decrypting = decryptMediaInBackground(blob, key, segmented);
    plain = co_await std::move(decrypting);
  } catch (const StateError&) {
    // A damaged copy on disk is dropped and fetched once more; a fresh blob that fails is final.
    if (!fromDisk) throw;
    damaged = true;
  }
  if (damaged) {
    QFile::remove(encPath(url));
    auto refetching = blobOf(url, true, &fromDisk);
    blob = co_await std::move(refetching);
    auto decrypting = decryptMediaInBackground(blob, key, segmented);
    plain = co_await std::move(decrypting);
  }
  MediaStore::remember(url, plain);
  co_return plain;
}

// Lets no load error escape: the outcome goes into the flight, where each waiter picks it up.
QCoro::Task<> runFlight(QString url, MediaStore::Json media, std::shared_ptr<Flight> flight) {
  try {
    auto loading = loadOnce(url, std::move(media));
    flight->value = co_await std::move(loading);
  } catch (...) {
    flight->error = std::current_exception();
  }
  flight->done = true;
  // Leaves the table before the waiters run, so a caller that retries after a failure starts a new
  // load instead of joining the failed one.
  removeFlight(url, flight);
  // The list is emptied first, and each waiter resumes from its own turn of the event loop rather
  // than nested inside this coroutine.
  for (auto waiter : std::exchange(flight->waiters, {})) QTimer::singleShot(0, [waiter] { waiter.resume(); });
}

}  // namespace

// Refuses suspicious text first, then resolves a path against the host, and last compares scheme,
// host and port with the configured ones. The last step applies to both forms.
QUrl MediaStore::mediaAddress(const QUrl& mediaHost, const QString& mediaUrl) {
  const auto invalid = [] { return StateError("Invalid media address"); };
  if (mediaUrl.isEmpty() || mediaUrl.startsWith(QStringLiteral("//")) || mediaUrl.contains(QLatin1Char('@')) ||
      mediaUrl.contains(QLatin1Char('\\')) || mediaUrl.contains(QLatin1Char('#')))
    throw invalid();
  for (QChar c : mediaUrl)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.isSpace()) throw invalid();
  const QUrl parsed(mediaUrl, QUrl::StrictMode);
  if (!parsed.isValid()) throw invalid();
  // Checked in decoded form so that escapes cannot hide a step upwards: "/a/%2e%2e/b" is seen as
  // "/a/../b". Any ".." is refused, even within a name such as "a..b".
  const QString decodedPath = parsed.path(QUrl::FullyDecoded);
  if (decodedPath.contains(QStringLiteral("..")) || decodedPath.contains(QLatin1Char('\\')) ||
      decodedPath.contains(QStringLiteral("//")) || !decodedPath.startsWith(QLatin1Char('/')))
    throw invalid();
  // Without the trailing slash the paths join cleanly: a host path "/media/" and "/x.bin" give
  // "/media/x.bin".
  QString hostPath = mediaHost.path();
  while (hostPath.endsWith(QLatin1Char('/'))) hostPath.chop(1);
  QUrl address;
  if (parsed.isRelative()) {
    if (!parsed.host().isEmpty()) throw invalid();
    address = mediaHost;
    address.setPath(hostPath + parsed.path(QUrl::FullyEncoded), QUrl::StrictMode);
    address.setQuery(parsed.query(QUrl::FullyEncoded), QUrl::StrictMode);
  } else {
    address = parsed;
    // The added slash makes the prefix end at a folder boundary, so "/media2/x" does not pass for
    // "/media".
    if (!address.path().startsWith(hostPath + QLatin1Char('/'))) throw invalid();
  }
  // port(-1) yields -1 when no port is written, so an address that spells out the default port
  // does not match a host that omits it.
  if (!address.isValid() || address.scheme() != mediaHost.scheme() ||
      address.host().compare(mediaHost.host(), Qt::CaseInsensitive) != 0 || address.port(-1) != mediaHost.port(-1) ||
      !address.userInfo().isEmpty())
    throw invalid();
  return address;
}

QString MediaStore::cleanFileName(const QString& name) {
  QString base = name;
  // Takes the later of both separators, whatever the platform: "a/b\c.txt" becomes "c.txt".
  // Without a separator both searches give -1 and the name stays whole.
  const qsizetype cut = std::max(base.lastIndexOf(QLatin1Char('/')), base.lastIndexOf(QLatin1Char('\\')));
  if (cut >= 0) base = base.mid(cut + 1);
  QString out;
  for (QChar c : base) {
    // Control characters vanish while reserved ones become underscores, so "a:b?.txt" turns into
    // "a_b_.txt".
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) continue;
    if (QStringLiteral(":*?\"<>|").contains(c)) out += QLatin1Char('_');
    else out += c;
  }
  const auto trimEnd = [](QString& text) {
    while (!text.isEmpty() && (text.endsWith(QLatin1Char('.')) || text.endsWith(QLatin1Char(' ')))) text.chop(1);
  };
  trimEnd(out);
  while (!out.isEmpty() && out.startsWith(QLatin1Char(' '))) out.remove(0, 1);
  if (out.size() > kFileNameLimit) {
    const qsizetype dot = out.lastIndexOf(QLatin1Char('.'));
    // An extension of up to 16 characters, dot included, survives the cut: a 120-character name
    // ending in ".jpeg" keeps 95 characters of its stem plus those 5. A longer tail counts as part
    // of the stem.
    const QString ext = dot > 0 && out.size() - dot <= 16 ? out.mid(dot) : QString();
    QString stem = out.left(kFileNameLimit - ext.size());
    trimEnd(stem);
    out = stem + ext;
    trimEnd(out);
  }
  if (out.isEmpty()) out = QStringLiteral("file");
  return out;
}

QString MediaStore::safeId(const QString& url) {
  QString id = QString::fromLatin1(url.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
  // 90 bytes encode to exactly 120 characters, so a URL up to that length keeps its full id; a
  // longer one keeps its end.
  return id.size() > 120 ? id.right(120) : id;
}

// A file name with a dot wins over the MIME type, and only what follows its last dot counts:
// "a.tar.gz" gives "gz". Unlisted types fall back by family, so "video/webm" gives "mp4".
QString MediaStore::extensionForMime(const std::optional<QString>& mimeType, const std::optional<QString>& fileName) {
  if (fileName && fileName->contains(QLatin1Char('.'))) return fileName->mid(fileName->lastIndexOf(QLatin1Char('.')) + 1);
  if (!mimeType) return QStringLiteral("bin");
  static const QHash<QString, QString> known = {
      {"image/png", "png"},  {"image/webp", "webp"}, {"image/gif", "gif"}, {"image/jpeg", "jpg"},
      {"video/quicktime", "mov"}, {"video/mp4", "mp4"}, {"audio/mp4", "m4a"}, {"audio/m4a", "m4a"},
      {"audio/aac", "aac"},
  };
  if (auto it = known.find(*mimeType); it != known.end()) return it.value();
  if (mimeType->startsWith(QStringLiteral("video/"))) return QStringLiteral("mp4");
  if (mimeType->startsWith(QStringLiteral("image/"))) return QStringLiteral("jpg");
  if (mimeType->startsWith(QStringLiteral("audio/"))) return QStringLiteral("m4a");
  return QStringLiteral("bin");
}

QCoro::Task<QByteArray> MediaStore::bytes(Json media) {
  const QString url = mediaUrlOf(media);
  if (auto it = store().memory.find(url); it != store().memory.end()) co_return it.value();
  std::shared_ptr<Flight> flight = store().inFlight.value(url);
  // Nothing suspends between the lookup and the insert, so two callers on the event loop cannot
  // both start a load for one URL.
  if (!flight) {
    mediaAddress(settings().mediaHost, url);  // refuse a foreign address before anything starts
    flight = std::make_shared<Flight>();
    store().inFlight.insert(url, flight);
    detached(runFlight(url, std::move(media), flight));  // the flight holds the outcome
  }
  // The load may already have finished while it was being started; the awaiter then returns at
  // once.
  FlightAwaiter waiting{flight};
  co_return co_await waiting;
}

std::optional<QByteArray> MediaStore::peek(const Json& media) {
  const QString url = textOf(media, "mediaUrl");
  if (url.isEmpty()) return std::nullopt;
  auto it = store().memory.find(url);
  if (it == store().memory.end()) return std::nullopt;
  return it.value();
}

QCoro::Task<QString> MediaStore::file(Json media) {
  const QString url = mediaUrlOf(media);
  const std::optional<QString> fileName = optionalText(media, "fileName");
  const QString hash = QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex());
  // The hash of the URL keeps equal file names apart: two different "scan.pdf" items differ in
  // their first 12 hex digits. Without a file name the whole hash is used, with an extension from
  // the MIME type.
  const QString name = fileName ? hash.left(12) + QStringLiteral("_") + cleanFileName(*fileName)
                                : hash + QStringLiteral(".") + cleanFileName(extensionForMime(optionalText(media, "mimeType")));
  const QString path = plainFolder() + QStringLiteral("/") + name;
  // A file under the final name is complete, since it gets there only by the rename at the end.
  if (QFile::exists(path)) co_return path;
  auto loading = bytes(std::move(media));
  const QByteArray plain = co_await std::move(loading);
  const QString part = path + QStringLiteral(".part");
  {
    // The inner block closes the file before it is renamed, which Windows requires. A short write
    // counts as a failure and removes the partial file.
    QFile out(part);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(plain) != plain.size() || !out.flush()) {
      out.remove();
      throw StateError("Cannot write the media file");
    }
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  }
  moveOver(part, path);
  co_return path;
}

QCoro::Task<QByteArray> MediaStore::bytesOnce(Json media) {
  const QUrl address = mediaAddress(settings().mediaHost, mediaUrlOf(media));
  const QByteArray key = keyOf(media);
  QNetworkAccessManager network;
  // Redirects are not followed, so the request stays on the checked address; a 3xx answer then
  // fails the status test below.
  network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  QNetworkRequest request(address);
  // Declared after the manager, so the reply is destroyed before it.
  std::unique_ptr<QNetworkReply> reply(network.get(request));
  if (!reply->isFinished()) co_await reply.get();
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) throw ApiException(QStringLiteral("Media download failed (network)"), 0);
  if (status.toInt() < 200 || status.toInt() > 299)
    throw ApiException(QStringLiteral("Media download failed (%1)").arg(status.toInt()), status.toInt());
  QByteArray blob = reply->readAll();
  auto decrypting = decryptMediaInBackground(std::move(blob), key, segmentedOf(media));
  co_return co_await std::move(decrypting);
}

void MediaStore::remember(const QString& url, const QByteArray& plaintext) {
  Store& s = store();
  // An oversized item is simply not kept; callers still have their own bytes.
  if (plaintext.size() > kMemoryItemLimit) return;
  // A URL stored again replaces its entry, so its size is counted once.
  if (auto it = s.memory.find(url); it != s.memory.end()) {
    s.memoryBytes -= it.value().size();
    s.memory.erase(it);
    std::erase(s.order, url);
  }
  s.memory.insert(url, plaintext);
  s.order.push_back(url);
  s.memoryBytes += plaintext.size();
  // With 190 MiB held, storing 20 MiB makes 210, and the oldest entries go until at most 200
  // remain. The new entry is last in line and at most 60 MiB, so it is not evicted itself.
  while (s.memoryBytes > kMemoryLimit && !s.order.empty()) {
    const QString oldest = s.order.front();
    s.order.pop_front();
    if (auto it = s.memory.find(oldest); it != s.memory.end()) {
      s.memoryBytes -= it.value().size();
      s.memory.erase(it);
    }
  }
}

void MediaStore::clearAll() {
  Store& s = store();
  s.memory.clear();
  s.order.clear();
  s.memoryBytes = 0;
  try {
    for (const QString& dir : {encFolder(), plainFolder()}) QDir(dir).removeRecursively();
  } catch (...) {
  }
  // Forgetting the paths makes the next use create the folders again, and check the plain one
  // again.
  s.encDir.reset();
  s.plainDir.reset();
}

QCoro::Task<> MediaStore::wipeOldSessions() {
  // Earlier runs' decrypted files can be many and large: they go on a worker.
  auto wiping = runOnWorker([tempDir = settings().tempDir,
                             mine = QStringLiteral("-") + QString::number(QCoreApplication::applicationPid())] {
    const QDir temp(tempDir);
    for (const QFileInfo& entry : temp.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
      const QString path = entry.absoluteFilePath();
      // The dash in front of the id matters: process 12 looks for "-12" and does not mistake a
      // folder ending in "-112" for its own. Links are skipped, not followed.
      if (entry.isSymLink() || !entry.fileName().startsWith(QStringLiteral("Brindlewik-media-")) || path.endsWith(mine))
        continue;
      if (!QDir(path).removeRecursively()) return false;
    }
    return true;
  });
  co_await std::move(wiping);
}

MediaProgress& MediaStore::progress() {
  // Allocated once and not deleted, so the reference stays valid while other statics are destroyed
  // at exit.
  static MediaProgress* p = new MediaProgress;
  return *p;
}

void MediaStore::setMediaFromPhone(PhoneHook hook) { store().mediaFromPhone = std::move(hook); }

void MediaStore::configure(MediaStoreSettings value) {
  Store& s = store();
  s.settings = std::move(value);
  // The resolved folders belong to the old settings; the next use resolves them from the new ones.
  s.encDir.reset();
  s.plainDir.reset();
  s.memory.clear();
  s.order.clear();
  s.memoryBytes = 0;
}

void MediaStore::setMediaHost(QUrl mediaHost) {
  // Starts from a copy of the current settings, defaults included, so only the host changes.
  MediaStoreSettings next = settings();
  next.mediaHost = std::move(mediaHost);
  store().settings = std::move(next);
}

qint64 MediaStore::memoryBytes() { return store().memoryBytes; }

}  // namespace bw
