#pragma once
// Avatar pictures: the on-disk cache "avatar_cache" (one file per URL, named by a 64-bit FNV-1a
// hash of the URL's UTF-16 code units), the shared in-memory pictures the circles draw, and the
// preparation of a chosen picture for upload.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace bw {

// The file name of a URL: the hash as signed lower-case hexadecimal, left-padded with "0" to 16.
QString avatarCacheName(const QString& url);

// Only http and https addresses with a host and without user information are fetched.
bool avatarUrlAllowed(const QString& url);

// A square JPEG (quality 88) of the centred square of the picture, at most 512 x 512. Throws
// FormatError "Not an image" for bytes the decoder does not recognise.
QByteArray processAvatar(const QByteArray& bytes);

// The open-file dialog for one picture, then processAvatar; none when cancelled.
QCoro::Task<std::optional<QByteArray>> pickAvatarJpeg(QWidget* parent);

// The pictures of avatar URLs, loaded once per run and shared by every view (DiskCachedImage).
// Loads read the folder first and download only what it lacks; a body is stored only when it
// decodes as a picture. UI thread only.
class AvatarImages : public QObject {
  Q_OBJECT
 public:
  static AvatarImages& instance();
  // `folder` empty: "avatar_cache" in the application-support folder.
  explicit AvatarImages(QString folder = {}, QObject* parent = nullptr);
  ~AvatarImages() override;

  // The picture when it is loaded; otherwise starts one load of it (unless one runs, or one failed
  // less than `retryAfter` ago) and answers none. `loaded` fires when a load ends with a picture.
  std::optional<QImage> image(const QString& url);
  // Loads the picture; fails with the load's error ("avatar HTTP <status>", a time-out, "Not an image").
  QCoro::Task<QImage> load(QString url);

  QString folder() const;
  QString pathFor(const QString& url) const { return folder() + QStringLiteral("/") + avatarCacheName(url); }
  std::chrono::milliseconds timeout{20000};
  // A failed address is asked again no sooner than this after its failure, by `clock` (tests set it).
  std::chrono::milliseconds retryAfter{60000};
  std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
  // Forgets the pictures held in memory and the failures of this run (tests).
  void clearMemory();

 signals:
  void loaded(const QString& url);

 private:
  QCoro::Task<QImage> _load(QString url);
  QString _folder;
  std::unique_ptr<QNetworkAccessManager> _network;
  std::map<QString, QImage> _images;
  std::set<QString> _running;
  std::map<QString, std::chrono::steady_clock::time_point> _failed;  // when each address last failed
};

}  // namespace bw
