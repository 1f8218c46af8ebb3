#pragma once
// The process-wide source of media plaintext. Given a message's media map ("mediaUrl", "key",
// "segmented", optional "fileName" and "mimeType") it serves the memory cache, else the encrypted
// copy in "media_enc", else a parted download from the media host; one load per URL however many
// callers ask. Plain copies for players and viewers go to a private per-process folder.
// Everything runs on the event loop but the decryption, which runs on a background worker.

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "app/services/media/transfer_timing.h"

namespace bw {

// The media host no longer has the blob. what() is the text in the language current when thrown.
class MediaGoneException : public std::exception {
 public:
  MediaGoneException();
  const char* what() const noexcept override { return _text.c_str(); }
  QString toString() const;

 private:
  std::string _text;
};

// The download fractions (0..1) of the URLs being downloaded now; changed() after each change.
class MediaProgress : public QObject {
  Q_OBJECT
 public:
  const QHash<QString, double>& value() const { return _value; }
  void set(const QString& url, std::optional<double> fraction);
 signals:
  void changed();

 private:
  QHash<QString, double> _value;
};

// Where the store keeps its files and which host it fetches from. The defaults are the build's
// media host, "media_enc" in the application-support folder and the temporary folder.
struct MediaStoreSettings {
  QUrl mediaHost;
  QString encDir;   // the encrypted copies
  QString tempDir;  // holds the per-process folder of plain copies
  TransferTiming timing;
};

class MediaStore {
 public:
  using Json = nlohmann::ordered_json;
  // Asked for media the host no longer has; gives the plaintext or none.
  using PhoneHook = std::function<QCoro::Task<std::optional<QByteArray>>(QString url)>;

  // Plaintext of the item. Fails with MediaGoneException, ApiException "Media download failed
  // (<status>)" ("network" without a status), a decryption error, a file error, or StateError
  // "Invalid media address" for a "mediaUrl" that does not name the media host.
  static QCoro::Task<QByteArray> bytes(Json media);
  // The memory cache's entry, at once; never loads and does not change the eviction order.
  static std::optional<QByteArray> peek(const Json& media);
  // A file holding the plaintext, in the private folder of plain copies.
  static QCoro::Task<QString> file(Json media);
  // One plain GET and decryption; nothing cached, written or reported.
  static QCoro::Task<QByteArray> bytesOnce(Json media);
  static void remember(const QString& url, const QByteArray& plaintext);
  static void clearAll();
  // Removes the decrypted folders of earlier runs, off the UI thread; never fails.
  static QCoro::Task<> wipeOldSessions();

  static MediaProgress& progress();
  static void setMediaFromPhone(PhoneHook hook);
  static QString extensionForMime(const std::optional<QString>& mimeType, const std::optional<QString>& fileName = {});

  // The absolute address of a media URL (a path on the media host, or an absolute address on
  // it). Throws StateError "Invalid media address" for anything else.
  static QUrl mediaAddress(const QUrl& mediaHost, const QString& mediaUrl);
  // A peer's file name made safe for a file: no folders, control or reserved characters, no
  // trailing dots or spaces, at most 100 characters; "file" when nothing is left.
  static QString cleanFileName(const QString& name);
  // URL-safe base64 of the URL without "=", its last 120 characters: the encrypted copy's name.
  static QString safeId(const QString& url);

  // Starts afresh with these settings, as after a restart: the memory cache is emptied.
  static void configure(MediaStoreSettings settings);
  // Fetches from `mediaHost` from now on; the folders, the cache and the loads running stay.
  static void setMediaHost(QUrl mediaHost);
  static qint64 memoryBytes();
};

}  // namespace bw
