#pragma once
// The self-update: a signed manifest names the newest Windows build; an offer is made only for a
// newer build that passes every check, the installer is downloaded with a SHA-256 check, checked
// again right before it starts, started with its four switches, and the program ends.

#include <functional>
#include <optional>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "app/services/core/build_info.h"

namespace bw {

struct AvailableUpdate {
  QString version;
  QString url;
  std::optional<QString> notes;  // unsigned: show as plain text only
  QString sha256;                // lower-case hex
};

// The downloaded installer that waits to be installed; observable.
class PendingUpdate : public QObject {
  Q_OBJECT
 public:
  static PendingUpdate& instance();
  const std::optional<AvailableUpdate>& update() const { return _update; }
  const std::optional<QString>& file() const { return _file; }
  void set(std::optional<AvailableUpdate> update, std::optional<QString> file);
 signals:
  void changed();

 private:
  std::optional<AvailableUpdate> _update;
  std::optional<QString> _file;
};

struct UpdateSettings {
  QString apiOrigin;         // scheme, host and port of the API host, no trailing slash; https unless loopback
  QByteArray publicKey;      // the pinned 32-byte Ed25519 key; empty accepts nothing
  QString currentVersion = appVersionName();
  qint64 currentBuild = appBuildNumber();
  QString updateDir;         // empty: "Brindlewik-update" in the temporary folder
  int manifestTimeoutMs = 10000;
  // Starts the installer detached. The default: CreateProcessW on Windows; elsewhere it only logs,
  // since this program never runs a downloaded file there.
  std::function<void(const QString& program, const QStringList& arguments)> launch;
  // Ends the process; the default exits with the given code at once.
  std::function<void(int)> exit;

  // The build's settings: the API host and the update-signing key.
  static UpdateSettings fromBuild();
};

class UpdateChecker {
 public:
  explicit UpdateChecker(UpdateSettings settings);

  // Never fails: none when no update is offered.
  QCoro::Task<std::optional<AvailableUpdate>> checkForUpdate();
  // The manifest's checks and signature; throws FormatError for a member of the wrong type.
  std::optional<AvailableUpdate> verifiedUpdate(const nlohmann::ordered_json& manifest) const;

  // Removes every installer that is not newer than this version; failures are logged. Nothing of
  // the checker is read after the start, so it may be called on a temporary.
  QCoro::Task<> cleanupOldInstallers() const;
  bool isNewerThanCurrent(const QString& version) const;
  static QList<int> parseVersion(const QString& text);
  // Whether an address may serve the manifest or an installer: https, or http to a loopback host.
  static bool isTrustedOrigin(const QUrl& url);

  QString updateDir() const;  // created
  QString installerFile(const AvailableUpdate& update) const;
  static QString sha256Hex(const QString& file);
  std::optional<QString> alreadyDownloaded(const AvailableUpdate& update) const;
  // The same, with the digest taken on a worker.
  QCoro::Task<std::optional<QString>> findDownloaded(AvailableUpdate update) const;

  // One download at a time: a second waits for the first and reuses its verified file.
  // Throws StateError("Download failed (<status>)"), FormatError with the integrity text, or
  // DownloadCancelled; the ".part" file never survives a failure.
  QCoro::Task<QString> download(AvailableUpdate update, std::function<void(qint64, std::optional<qint64>)> onProgress,
                                std::function<bool()> isCancelled);

  // Hashes the installer again while holding it open, then starts it and ends the process.
  // A file that no longer matches is deleted and never started (throws FormatError).
  QCoro::Task<> installNow(QString file, QString sha256);
  QCoro::Task<> installPendingUpdate();

 private:
  QCoro::Task<QString> _download(AvailableUpdate update, std::function<void(qint64, std::optional<qint64>)> onProgress,
                                 std::function<bool()> isCancelled);
  UpdateSettings _settings;
};

class DownloadCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "download cancelled"; }
};

}  // namespace bw
