#pragma once
// The link preview under a text message: the linked page's OpenGraph title, description and
// picture. Own messages fetch their page when first drawn; received ones show a chip and fetch
// nothing until it is clicked. Every page and picture is fetched at most once per run, whatever
// the result, and the results are shared by every card of the same address.
//
// What is fetched: only http and https addresses, at most 1 MiB of each answer, at most three
// redirects and each to http or https, within 6 s in all. The request carries the fixed
// User-Agent and nothing of the user's (no cookies, no language, no credentials). A picture is
// fetched under the same rules and decoded off the UI thread from PNG, JPEG, GIF, WebP or BMP only.

#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;
class QRegularExpression;
class QPainter;

namespace bw {

struct AppColors;

// The result of reading a page: `image` is an absolute address.
struct _OgData {
  std::optional<QString> title, description, image;
  bool operator==(const _OgData&) const = default;
};

// Links in text: "https?://[^\s]+", a lower-case scheme up to the next white space, trailing
// punctuation included. Compiled once for the run.
const QRegularExpression& linkPattern();
// The first link of the text, or none.
std::optional<QString> firstUrlIn(const QString& text);

// One answer read under the rules above.
struct LimitedReply {
  int status = 0;
  QByteArray contentType;
  QByteArray body;
  bool truncated = false;  // the answer was longer than the limit; `body` holds its start
  QUrl finalUrl;
};

// The run-wide maps and the fetches behind every card. UI thread only.
class LinkPreviewStore : public QObject {
  Q_OBJECT
 public:
  static LinkPreviewStore& instance();
  LinkPreviewStore();
  ~LinkPreviewStore() override;

  static constexpr qint64 kMaxBytes = 1 << 20;
  static constexpr int kMaxRedirects = 3;
  static constexpr const char* kUserAgent = "Mozilla/5.0 (compatible; BrindlewikLinkPreview/1.0)";
  std::chrono::milliseconds timeout{6000};

  // The shared fetch of a page: starts it unless one was started this run, then yields its result.
  QCoro::Task<std::optional<_OgData>> _fetchOg(QString url);
  // One request and the reading of its answer; none on any failure.
  QCoro::Task<std::optional<_OgData>> _fetchOgUncached(QString url);

  bool started(const QString& url) const { return _cache.count(url) > 0; }
  // The finished result (which may be none), or nullptr while it runs or before it started.
  const std::optional<_OgData>* resolved(const QString& url) const;

  enum class Picture { loading, ready, failed };
  // The picture of an image address; starts its one load when first asked.
  Picture picture(const QString& imageUrl, QImage* image = nullptr);

  // A GET under the rules above; throws on a refused address or redirect, a network error or the
  // time-out. Statuses are answered, not thrown.
  QCoro::Task<LimitedReply> fetchLimited(QUrl url);

  // Forgets everything (tests only: a run never forgets).
  void resetForTests();
  int requestsSent() const { return _requestsSent; }

 signals:
  // A page's fetch or a picture's load ended; cards of that address look again.
  void changed(const QString& url);

 private:
  QCoro::Task<> _loadPicture(QString imageUrl);

  struct Fetch {
    bool done = false;
  };
  std::unique_ptr<QNetworkAccessManager> _network;
  std::map<QString, std::shared_ptr<Fetch>> _cache;
  std::map<QString, std::optional<_OgData>> _resolved;
  std::map<QString, Picture> _pictureState;
  std::map<QString, QImage> _pictures;
  int _requestsSent = 0;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Only http and https addresses with a host are ever requested.
bool previewUrlAllowed(const QUrl& url);

// The content type holds "text/html" and the status is 2xx: the body is read for tags.
std::optional<_OgData> ogDataFromReply(const LimitedReply& reply, const QUrl& pageUrl);

// How the card stands in this build, in its own coordinates (0,0 at its top-left).
struct LinkPreviewLayout {
  enum class Kind { none, chip, placeholder, card };
  Kind kind = Kind::none;
  QSizeF size;
  QString url, host;
  QString chipText;
  QStringList titleLines, descriptionLines;
  std::optional<QString> image;  // the picture's address when the strip is shown
  QRectF pictureRect, titleRect, descriptionRect, hostRect;
};

// The card's two fields; every decision is made again on each build.
struct LinkPreviewCard {
  QString url;
  bool mine = false;

  // The host of `url`, or `url` itself when it does not parse.
  static QString hostOf(const QString& url);
  // Decides the card for this build (own messages start their fetch here), at most `maxWidth` wide.
  LinkPreviewLayout layout(double maxWidth) const;
  static void paint(QPainter& painter, const LinkPreviewLayout& layout, QPointF origin, const AppColors& colors);
  // A click inside the card: the chip starts the fetch, the card opens the page outside the app.
  static void click(const LinkPreviewLayout& layout);
};

}  // namespace bw
