#pragma once
// MediaViews: the live state behind the media painted inside bubbles, kept outside the bubble
// structs (which the list rebuilds on every change) and keyed by media URL or message id:
// - the load of each picture's plain bytes (one per URL, started when its row is first laid out);
// - the natural sizes read from picture headers, so a picture seen before keeps its size;
// - decoded pictures at the size they are drawn, decoded on a worker and kept in a cache bounded
//   by bytes (least recently drawn first out);
// - decoded base64 thumbnails;
// - the documents being opened.
// The list repaints on repaint() and lays out again the rows of a URL on contentChanged().

#include <functional>
#include <list>
#include <map>
#include <optional>
#include <set>

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

class QWidget;

namespace bw {

class MediaViews : public QObject {
  Q_OBJECT
 public:
  using Json = nlohmann::ordered_json;
  using Loader = std::function<QCoro::Task<QByteArray>(Json media)>;

  static MediaViews& instance();

  enum class Load { none, loading, ready, failed, gone };

  // The load of a picture's bytes; starts it when none ran yet. Bytes already in the media cache
  // count as ready at once.
  Load pictureLoad(const Json& media);
  // Starts the load again after a failure (nothing while one runs).
  void retry(const Json& media);
  // The bytes at hand for the picture (the media cache), or none.
  std::optional<QByteArray> bytesAtHand(const Json& media) const;

  // The natural size remembered for a URL (none inside: the header was unreadable).
  std::optional<std::optional<QSizeF>> shapeOf(const QString& mediaUrl) const;
  std::optional<QSizeF> rememberShape(const QString& mediaUrl, const QByteArray& bytes);

  // The picture decoded `widthPx` wide, from `bytes`, under `key` (message id and use). While it
  // decodes, the last picture decoded under the key at any width stands in; a null image when
  // there is none yet. Bytes that do not decode give a null image and brokenPicture(key).
  QImage decoded(const QString& key, const QByteArray& bytes, int widthPx);
  bool brokenPicture(const QString& key) const { return _broken.count(key) > 0; }
  // The last picture decoded under `key` at any width, without starting a decode; null when none.
  QImage lastDecoded(const QString& key) const;
  // The decoded base64 thumbnail, cached by its text; null when it is not a picture.
  QImage thumbnail(const QString& base64);

  // Documents being opened, by media URL.
  bool opening(const QString& mediaUrl) const { return _opening.count(mediaUrl) > 0; }
  void setOpening(const QString& mediaUrl, bool on);

  // Painting marks what needs a running animation (an indeterminate ring); the list asks after
  // each frame whether anything spun.
  void markSpinning() { _spun = true; }
  bool takeSpun() { return std::exchange(_spun, false); }

  // Seams for tests and the benchmark; the defaults are the media store and the platform.
  Loader loader;
  // A file holding the plain bytes (the media store's private copy).
  std::function<QCoro::Task<QString>(Json media)> fileLoader;
  // Opens a file in its default application; false when nothing took it.
  std::function<bool(const QString& path)> openFile;
  // The save dialog: the chosen path, or none when cancelled.
  std::function<QCoro::Task<std::optional<QString>>(QWidget* context, QString title, QString suggestedName)> pickSaveFile;
  // Shows a saved file in the system's file manager.
  std::function<void(const QString& path)> revealFile;
  // The picture and video viewers of the shell; without them the file opens in its default
  // application (through the same checks as a document).
  std::function<void(QWidget* context, QByteArray bytes, Json media, std::vector<Json> gallery)> openImageViewer;
  std::function<void(QWidget* context, Json media)> openVideoViewer;
  // Shows a page over `context` (the album page); the default pushes it on the context's
  // navigator, or shows it as a window of its own.
  std::function<void(QWidget* context, QWidget* page)> showPage;

  // Bytes of decoded pictures the cache may hold.
  qint64 decodedBudget = 96ll * 1024 * 1024;
  qint64 decodedBytes() const { return _decodedBytes; }
  // Forgets every load, size and decoded picture (tests, benchmark).
  void reset();
  // Forgets the decoded pictures only, as after they were all evicted (benchmark).
  void dropDecoded();
  std::size_t decodesRunning() const { return _decoding.size(); }
  // Told of each picture handed to a worker for decoding, with the width it is decoded at (benchmark).
  std::function<void(const QByteArray& bytes, int widthPx)> onDecodeStarted;

 signals:
  void repaint();
  // A picture's load changed its state: rows drawing that URL change size.
  void contentChanged(const QString& mediaUrl);

 private:
  MediaViews();
  QCoro::Task<> runLoad(Json media, QString url);
  QCoro::Task<> runDecode(QString cacheKey, QString key, QByteArray bytes, int widthPx);
  void insertDecoded(const QString& cacheKey, const QString& key, QImage image);

  struct PictureLoad {
    Load state = Load::none;
  };
  QHash<QString, PictureLoad> _loads;
  QHash<QString, std::optional<QSizeF>> _shapes;
  struct Decoded {
    QImage image;
    std::list<QString>::iterator age;
  };
  QHash<QString, Decoded> _decoded;      // "<key>@<width>" -> picture
  std::list<QString> _ages;              // least recently drawn first
  QHash<QString, QString> _lastOfKey;    // key -> its last decoded cache key
  std::set<QString> _decoding;
  std::set<QString> _broken;
  QHash<QString, QImage> _thumbs;
  std::set<QString> _opening;
  qint64 _decodedBytes = 0;
  bool _spun = false;
  int _generation = 0;
};

// The "mediaUrl" text of a media map, or an empty text.
QString mediaUrlOf(const nlohmann::ordered_json& media);
std::optional<QString> mediaText(const nlohmann::ordered_json& media, const char* key);

// Decodes a picture no wider than `widthPx` (its own width when smaller), honouring its EXIF
// orientation; a null image when the bytes are no picture or claim an unreasonable size.
QImage decodePicture(const QByteArray& bytes, int widthPx);

}  // namespace bw
