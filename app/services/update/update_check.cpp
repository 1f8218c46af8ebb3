/*
 * Finds a newer build, fetches its installer and starts it. checkForUpdate() reads the manifest
 * and lets verifiedUpdate() turn it into an offer once its signature holds; download() stores the
 * file under a name made from the version, and installNow() starts it and ends the process. The
 * offer's SHA-256 links the steps: it is compared after the download, before a stored file is
 * reused and again before the start. PendingUpdate holds an offer with its file for
 * installPendingUpdate(). Hashing and folder cleanup run on workers, since installers can be
 * large.
 */
#include "app/services/update/update_check.h"

#include "app/l10n/tr.h"
#include "app/services/core/app_log.h"
#include "app/services/update/update_signature.h"
#include "app/utils/errors.h"
#include "app/utils/paths.h"
#include "app/utils/serial_queue.h"
#include "app/utils/worker.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <qcoro/qcoronetworkreply.h>

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace bw {
namespace {

using Json = nlohmann::ordered_json;

// Inno Setup switches, used by both ways of starting the installer: no wizard pages, no message
// boxes, close the programs that hold its files, and no restart of the computer.
const QStringList kInstallerSwitches{QStringLiteral("/SILENT"), QStringLiteral("/SUPPRESSMSGBOXES"),
                                     QStringLiteral("/CLOSEAPPLICATIONS"), QStringLiteral("/NORESTART")};

// The reply's finish resumes the coroutine inside the reply's own signal; the manager (and with
// it the reply) must therefore outlive that call stack and goes away on the next turn.
struct LaterDeleter {
  void operator()(QObject* object) const { object->deleteLater(); }
};
using Network = std::unique_ptr<QNetworkAccessManager, LaterDeleter>;

// The version names the installer file: letters, digits, ".", "-" and "+", never a path character.
bool isSafeVersion(const QString& version) {
  static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9.+-]{0,63}$"));
  // The pattern alone would let "1..2" through, so a double dot is refused separately.
  return allowed.match(version).hasMatch() && !version.contains(QStringLiteral(".."));
}

// One queue for the whole process, so downloads of separate UpdateChecker objects also wait for
// each other.
SerialQueue& downloads() {
  static SerialQueue queue;
  return queue;
}

// A missing or null member gives no value, while one of the wrong type throws: "build": "42" is an
// error, not an absent build. Any type other than QString takes the integer branch.
template <typename T>
std::optional<T> member(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if constexpr (std::is_same_v<T, QString>) {
    if (!it->is_string()) throw FormatError(QStringLiteral("manifest: \"%1\" is not a text").arg(QLatin1String(key)));
    return QString::fromStdString(it->get<std::string>());
  } else {
    if (!it->is_number_integer()) throw FormatError(QStringLiteral("manifest: \"%1\" is not an integer").arg(QLatin1String(key)));
    return it->get<qint64>();
  }
}

// Reads from the current position to the end. The digest comes out in lower case, so whatever it
// is compared with must be lower case too.
QString hashOpenFile(QFile& file) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&file)) throw StateError(file.errorString());
  return QString::fromLatin1(hash.result().toHex());
}

#ifdef _WIN32
// Opened without write or delete sharing, so the file hashed is the file started.
void hashAndLaunchLocked(const QString& path, const QString& sha256, const QString& integrityFailed) {
  // Read sharing stays allowed because CreateProcessW has to open the file while this handle is
  // still held.
  HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw StateError("cannot open the installer");
  QCryptographicHash hash(QCryptographicHash::Sha256);
  char buffer[65536];
  // A failed read ends the loop just as the end of the file does; the digest of the part read then
  // does not match.
  DWORD n = 0;
  while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) hash.addData(QByteArrayView(buffer, n));
  if (QString::fromLatin1(hash.result().toHex()) != sha256) {
    // Closed first: without delete sharing the file could not be removed while the handle is open.
    CloseHandle(h);
    QFile::remove(path);
    throw FormatError(integrityFailed);
  }
  // No shell: the quoted full path and the switches, started detached.
  std::wstring commandLine = L"\"" + path.toStdWString() + L"\"";
  for (const QString& s : kInstallerSwitches) commandLine += L" " + s.toStdWString();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The program is named by its full path, so Windows does not search for it. CreateProcessW may
  // write into the command line, so it gets the string's own buffer. The file handle is closed
  // only after the start.
  const BOOL started = CreateProcessW(reinterpret_cast<LPCWSTR>(path.utf16()), commandLine.data(), nullptr, nullptr, FALSE,
                                      DETACHED_PROCESS, nullptr, nullptr, &startup, &process);
  CloseHandle(h);
  if (!started) throw StateError("cannot start the installer");
  // Closing these handles does not end the installer; it runs on by itself.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}
#endif

}  // namespace

PendingUpdate& PendingUpdate::instance() {
  static PendingUpdate pending;
  return pending;
}

// Both values are in place before the signal, so a listener never sees a new offer with an old
// file.
void PendingUpdate::set(std::optional<AvailableUpdate> update, std::optional<QString> file) {
  _update = std::move(update);
  _file = std::move(file);
  emit changed();
}

UpdateSettings UpdateSettings::fromBuild() {
  UpdateSettings settings;
  // Paths beginning with "/" are appended to the origin. A slash left at its end would give
  // "//download/", and the address check in verifiedUpdate() would refuse normal addresses.
  settings.apiOrigin = QStringLiteral(BW_API_HOST);
  while (settings.apiOrigin.endsWith(u'/')) settings.apiOrigin.chop(1);
  settings.publicKey = QByteArray::fromBase64(QByteArrayLiteral(BW_UPDATE_PUBLIC_KEY));
  return settings;
}

UpdateChecker::UpdateChecker(UpdateSettings settings) : _settings(std::move(settings)) {
  if (!_settings.launch) {
    _settings.launch = [](const QString& program, const QStringList& arguments) {
      AppLog::write(QStringLiteral("installer start skipped on this platform: ") + program + u' ' + arguments.join(u' '));
    };
  }
  // std::_Exit skips destructors and exit handlers, so anything that must be kept has to be
  // written before installNow() gets this far.
  if (!_settings.exit) _settings.exit = [](int code) { std::_Exit(code); };
}

// Looks at the scheme and host alone: https passes for any host, http only for this machine.
// verifiedUpdate() separately ties the address to the API host. A host name that is not an IP
// address gives an empty QHostAddress, which is not loopback.
bool UpdateChecker::isTrustedOrigin(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty()) return false;
  if (url.scheme() == QLatin1String("https")) return true;
  if (url.scheme() != QLatin1String("http")) return false;
  // The tests and the local run serve the update from this machine.
  const QString host = url.host();
  return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

// Gives no value both when there is nothing newer and when the check failed; failures are told
// apart only in the log.
QCoro::Task<std::optional<AvailableUpdate>> UpdateChecker::checkForUpdate() {
  try {
    const QUrl manifestUrl(_settings.apiOrigin + QStringLiteral("/download/windows-latest.json"));
    if (!isTrustedOrigin(manifestUrl)) throw StateError(QStringLiteral("the manifest address is not https"));
    Network network(new QNetworkAccessManager);
    QNetworkRequest request(manifestUrl);
    request.setTransferTimeout(_settings.manifestTimeoutMs);
    QPointer<QNetworkReply> reply = network->get(request);
    // The whole answer within the limit, not only some bytes.
    QTimer::singleShot(_settings.manifestTimeoutMs, reply.data(), [reply] {
      if (reply) reply->abort();
    });
    co_await reply.data();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means that no HTTP answer came. An answer such as 404 also sets an error, but goes
    // on to the status test and ends quietly without an offer.
    if (reply->error() != QNetworkReply::NoError && status == 0) throw StateError(reply->errorString());
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    if (status != 200) co_return std::nullopt;
    // Parsing does not throw here: broken JSON gives a discarded value, which the object test
    // refuses.
    const Json manifest = Json::parse(body.toStdString(), nullptr, false);
    if (!manifest.is_object()) throw FormatError(QStringLiteral("manifest is not a JSON object"));
    const std::optional<qint64> build = member<qint64>(manifest, "build");
    if (!build) throw FormatError(QStringLiteral("manifest has no build"));
    // Compared before the signature, so an up-to-date app stops without a log entry. With build 42
    // running, 42 ends here and 43 goes on.
    if (*build <= _settings.currentBuild) co_return std::nullopt;
    std::optional<AvailableUpdate> offer = verifiedUpdate(manifest);
    if (!offer) AppLog::write(QStringLiteral("update ignored: manifest not signed/valid"));
    co_return offer;
  } catch (const std::exception& e) {
    AppLog::write(QStringLiteral("update check failed"), errorText(e));
    co_return std::nullopt;
  }
}

// Gives no value when a field is missing or a check fails, and throws FormatError for a wrong type
// or bad Base64. checkForUpdate() handles both.
std::optional<AvailableUpdate> UpdateChecker::verifiedUpdate(const Json& manifest) const {
  const auto version = member<QString>(manifest, "version");
  const auto build = member<qint64>(manifest, "build");
  const auto url = member<QString>(manifest, "url");
  // Not const because it is lower-cased below. The pattern, the signed bytes and the later file
  // comparisons all use that form.
  auto sha256 = member<QString>(manifest, "sha256");
  const auto sig = member<QString>(manifest, "sig");
  const auto notes = member<QString>(manifest, "notes");
  if (!version || !build || !url || !sha256 || !sig) return std::nullopt;
  *sha256 = sha256->toLower();

  static const QRegularExpression digest(QStringLiteral("^[0-9a-f]{64}$"));
  if (!digest.match(*sha256).hasMatch() || !isSafeVersion(*version)) return std::nullopt;
  // The installer must lie under the API host's own download folder, and ".." could lead out of it
  // again.
  if (!isTrustedOrigin(QUrl(*url)) || !url->startsWith(_settings.apiOrigin + QStringLiteral("/download/")) ||
      url->contains(QStringLiteral(".."))) {
    return std::nullopt;
  }
  const auto decoded = QByteArray::fromBase64Encoding(sig->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) throw FormatError(QStringLiteral("manifest: \"sig\" is not Base64"));
  // The signature covers these four values together, so a change to any of them voids the offer.
  if (!verifyEd25519(updateSignedBytes(*version, *build, *url, *sha256), *decoded, _settings.publicKey)) {
    return std::nullopt;
  }
  return AvailableUpdate{*version, *url, notes, *sha256};
}

// A piece that is not a plain number counts as 0: "1.4.2" gives 1, 4, 2 and "1.4.2-beta" gives 1,
// 4, 0.
QList<int> UpdateChecker::parseVersion(const QString& text) {
  QList<int> numbers;
  for (const QString& piece : text.split(u'.')) {
    bool ok = false;
    const int n = piece.toInt(&ok, 10);
    numbers << (ok ? n : 0);
  }
  return numbers;
}

bool UpdateChecker::isNewerThanCurrent(const QString& version) const {
  const QList<int> given = parseVersion(version);
  const QList<int> current = parseVersion(_settings.currentVersion);
  // Compares three parts as numbers, so 1.10.0 is newer than 1.9.3. A missing part counts as 0,
  // which makes "1.4" equal to "1.4.0", and equal versions are not newer.
  for (int i = 0; i < 3; ++i) {
    const int a = i < given.size() ? given[i] : 0;
    const int b = i < current.size() ? current[i] : 0;
    if (a != b) return a > b;
  }
  return false;
}

QString UpdateChecker::updateDir() const {
  const QString dir = _settings.updateDir.isEmpty() ? QDir(tempDir()).filePath(QStringLiteral("Brindlewik-update"))
                                                    : _settings.updateDir;
  QDir().mkpath(dir);
  return dir;
}

// The version becomes part of a file name, so it must have passed isSafeVersion(), as offers from
// verifiedUpdate() have. cleanupOldInstallers() recognises this same name form; change them
// together.
QString UpdateChecker::installerFile(const AvailableUpdate& update) const {
  return QDir(updateDir()).filePath(QStringLiteral("Brindlewik-") + update.version + QStringLiteral(".exe"));
}

QString UpdateChecker::sha256Hex(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw StateError(file.errorString());
  return hashOpenFile(file);
}

// Hashes the whole file, so the window's thread should use findDownloaded() instead. A file that
// cannot be read counts as not downloaded and is fetched again.
std::optional<QString> UpdateChecker::alreadyDownloaded(const AvailableUpdate& update) const {
  const QString path = installerFile(update);
  try {
    if (QFileInfo(path).isFile() && sha256Hex(path) == update.sha256) return path;
  } catch (...) {
  }
  return std::nullopt;
}

QCoro::Task<std::optional<QString>> UpdateChecker::findDownloaded(AvailableUpdate update) const {
  // The worker gets copies of the checker and the offer, so it does not depend on this object
  // while it runs.
  auto checking = runOnWorker([checker = *this, update] { return checker.alreadyDownloaded(update); });
  auto found = co_await std::move(checking);
  co_return found;
}

QCoro::Task<> UpdateChecker::cleanupOldInstallers() const {
  // The folder may hold large installers: the removal runs on a worker, the log on this thread.
  auto removing = runOnWorker([checker = *this]() -> std::optional<QString> {
    try {
      static const QRegularExpression installer(QStringLiteral("^Brindlewik-([A-Za-z0-9.+-]+)\\.exe$"));
      const QDir dir(checker.updateDir());
      for (const QFileInfo& entry : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch m = installer.match(entry.fileName());
        // Only installers newer than the running version stay. With 1.4.0 running,
        // "Brindlewik-1.5.0.exe" is kept, while "Brindlewik-1.4.0.exe" and a leftover
        // "Brindlewik-1.5.0.exe.part" go.
        if (m.hasMatch() && checker.isNewerThanCurrent(m.captured(1))) continue;
        // The first file that cannot be deleted ends the cleanup; the rest wait for the next run.
        if (!QFile::remove(entry.absoluteFilePath())) throw StateError("cannot delete " + entry.fileName());
      }
      return std::nullopt;
    } catch (const std::exception& e) {
      return errorText(e);
    }
  });
  const std::optional<QString> failure = co_await std::move(removing);
  if (failure) AppLog::write(QStringLiteral("installer cleanup failed"), *failure);
}

// The queued work uses this object, so the checker must outlive the returned task.
QCoro::Task<QString> UpdateChecker::download(AvailableUpdate update,
                                             std::function<void(qint64, std::optional<qint64>)> onProgress,
                                             std::function<bool()> isCancelled) {
  // Two flows never write the same ".part": the second waits and reuses a verified file.
  auto work = [this, update, onProgress, isCancelled]() -> QCoro::Task<QString> {
    auto checking = findDownloaded(update);
    if (auto existing = co_await std::move(checking)) co_return *existing;
    auto downloading = _download(update, onProgress, isCancelled);
    co_return co_await std::move(downloading);
  };
  auto queued = downloads().run(std::move(work));
  co_return co_await std::move(queued);
}

// Writes to a ".part" file and renames it after the digest matched, so the final name never stands
// for a half-finished download. Every failure, cancelling included, removes the part and is thrown
// on.
QCoro::Task<QString> UpdateChecker::_download(AvailableUpdate update,
                                              std::function<void(qint64, std::optional<qint64>)> onProgress,
                                              std::function<bool()> isCancelled) {
  const QString target = installerFile(update);
  const QString partial = target + QStringLiteral(".part");
  if (!isTrustedOrigin(QUrl(update.url))) throw StateError(QStringLiteral("the installer address is not https"));
  try {
    QFile file(partial);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw StateError(file.errorString());

    Network network(new QNetworkAccessManager);
    QPointer<QNetworkReply> reply = network->get(QNetworkRequest(QUrl(update.url)));
    // Aborting from inside readyRead would finish the reply within its own signal.
    auto stop = [reply] { QMetaObject::invokeMethod(reply.data(), &QNetworkReply::abort, Qt::QueuedConnection); };
    // onData changes these through references; they live in this coroutine's frame, which stays in
    // place while the reply is awaited.
    qint64 received = 0;
    bool cancelled = false;
    bool writeFailed = false;
    bool statusChecked = false;
    int status = 0;
    auto onData = [&] {
      if (!statusChecked) {
        statusChecked = true;
        status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      }
      // The body of an error page never reaches the file. Data that still arrives between a stop
      // and the queued abort is ignored.
      if (status != 200 || cancelled || writeFailed) return;
      const QByteArray chunk = reply->readAll();
      // Asked when data arrives, so a cancel takes effect with the next chunk.
      if (isCancelled && isCancelled()) {
        cancelled = true;
        stop();
        return;
      }
      if (file.write(chunk) != chunk.size()) {
        writeFailed = true;
        stop();
        return;
      }
      received += chunk.size();
      const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
      if (onProgress) onProgress(received, length.isValid() ? std::optional<qint64>(length.toLongLong()) : std::nullopt);
    };
    QObject::connect(reply.data(), &QNetworkReply::readyRead, reply.data(), onData);
    co_await reply.data();
    if (!cancelled && !writeFailed) onData();  // the bytes that came with the end
    status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorString = reply->errorString();
    reply->deleteLater();

    // Tested first because the abort leaves an error on the reply too, and a cancel would
    // otherwise be reported as a failed download.
    if (cancelled) throw DownloadCancelled();
    // Status 0 passes on to the next test, which gives the network's own error text.
    if (status != 200 && status != 0) throw StateError(QStringLiteral("Download failed (%1)").arg(status));
    if (error != QNetworkReply::NoError) throw StateError(errorString);
    // Buffered bytes may fail to reach the disk only at the flush, after write() has accepted
    // them.
    if (writeFailed || !file.flush()) throw StateError(file.errorString());
    file.close();
    // Hashed from the closed file, so the digest covers what was stored and not just what was
    // received.
    auto hashing = runOnWorker([partial] { return sha256Hex(partial); });
    if (co_await std::move(hashing) != update.sha256) throw FormatError(l10n().updateIntegrityFailed());
    // QFile::rename does not overwrite, so an earlier file of that name has to go first.
    QFile::remove(target);
    if (!QFile::rename(partial, target)) throw StateError("cannot move the installer into place");
    co_return target;
  } catch (...) {
    // Leaving the try block has closed the file, which Windows needs before it can be deleted.
    QFile::remove(partial);
    throw;
  }
}

QCoro::Task<> UpdateChecker::installNow(QString file, QString sha256) {
  // Awaited so that the entry is written before the process ends.
  auto logged = AppLog::write(QStringLiteral("installing update ") + file);
  co_await std::move(logged);
  // The installer is read whole for its digest: on a worker, so the window stays live.
#ifdef _WIN32
  Q_UNUSED(_settings.launch);
  // The message text is fetched here, on the calling thread, and handed to the worker as a copy.
  auto launching = runOnWorker([file, sha256, failed = l10n().updateIntegrityFailed()] {
    hashAndLaunchLocked(file, sha256, failed);
    return true;
  });
  co_await std::move(launching);
#else
  // Hashed again although download() did so, because the file may have lain on disk for a while
  // since.
  auto hashing = runOnWorker([file] { return sha256Hex(file); });
  if (co_await std::move(hashing) != sha256) {
    QFile::remove(file);
    throw FormatError(l10n().updateIntegrityFailed());
  }
  _settings.launch(file, kInstallerSwitches);
#endif
  // Reached only after a successful start; a failed check or start throws above and leaves the app
  // running.
  _settings.exit(0);
}

QCoro::Task<> UpdateChecker::installPendingUpdate() {
  const PendingUpdate& pending = PendingUpdate::instance();
  // Without a complete pair, or when the file has gone meanwhile, this quietly does nothing.
  if (!pending.file() || !pending.update() || !QFileInfo::exists(*pending.file())) co_return;
  // Both arguments are copied into the coroutine, so a later PendingUpdate::set() cannot change
  // them midway.
  auto installing = installNow(*pending.file(), pending.update()->sha256);
  co_await std::move(installing);
}

}  // namespace bw
