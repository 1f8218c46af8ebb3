/*
 * Turns an address found in a message into a preview card, from the request to the painted pixels.
 * layout() asks the shared store what is known of the address and picks nothing, a chip, a
 * placeholder or a full card; paint() and click() then act on that choice alone. The store marks a
 * page or picture as started before its request goes out, writes the outcome to its maps when it
 * ends, and then emits changed() so that cards are laid out again. Page and picture requests both
 * pass through fetchLimited(), and parsing and decoding are handed to runOnWorker().
 */
#include "app/widgets/link_preview_card.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTextLayout>
#include <QTimer>
#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorosignal.h>

#include "app/l10n/tr.h"
#include "app/services/core/detached.h"
#include "app/theme/app_colors.h"
#include "app/utils/og_tags.h"
#include "app/widgets/pixel_font.h"
#include "app/utils/worker.h"

namespace bw {
namespace {

// The width and picture height also set the size of stored pictures: decodePicture() aims at twice
// both, 560 by 260, so a change here changes the memory each picture takes.
constexpr double kMaxCardWidth = 280;
constexpr double kPictureHeight = 130;
constexpr double kPlaceholderHeight = 176;
constexpr double kRadius = 10;

QFont fontOf(double px, int weight = 400) { return pixelFont(px, weight); }

// Raised by fetchLimited() when there is no answer to hand back. The page and picture loaders here
// catch it and record an empty result or a failed picture, so its text goes no further than them.
class FetchRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Up to `maxLines` lines of `text` wrapped at `width`; the last one shown is cut with an ellipsis.
QStringList wrapLines(QString text, const QFont& font, double width, int maxLines) {
  // Page text may hold line breaks. Each becomes one space before the layout is built, so the
  // width decides where lines end and the offsets below index this same string.
  text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
  QStringList out;
  QTextLayout layout(text, font);
  layout.beginLayout();
  for (int i = 0; i < maxLines; ++i) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // The last allowed line is cut from all the remaining text, not from its wrapped piece, which
    // would fit and so get no ellipsis. With two lines and 100 characters, a second line starting
    // at 40 and holding 35 ends at 75, so everything from 40 on goes to elidedText().
    if (i == maxLines - 1 && line.textStart() + line.textLength() < text.size()) {
      out << QFontMetricsF(font).elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
    } else {
      out << text.mid(line.textStart(), line.textLength()).trimmed();
    }
  }
  layout.endLayout();
  return out;
}

// Decodes a fetched picture and scales it to cover the strip at twice its size.
QImage decodePicture(const QByteArray& bytes) {
  static const QList<QByteArray> kAllowed = {"png", "jpeg", "jpg", "gif", "webp", "bmp"};
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // The bytes decide the format, not a file name or the server's content type, and the list below
  // is checked against what was found.
  reader.setDecideFormatFromContent(true);
  if (!kAllowed.contains(reader.format().toLower())) return {};
  const QSize size = reader.size();
  // The size is tested before read(), so that a small file declaring huge dimensions is not
  // unpacked first. The product is taken in 64 bits because two int sides could overflow; 8000 by
  // 5000 is exactly the limit and still passes.
  if (size.isValid() && qint64(size.width()) * size.height() > 40'000'000) return {};
  QImage image = reader.read();
  if (image.isNull()) return {};
  const QSize target(int(kMaxCardWidth * 2), int(kPictureHeight * 2));
  // Expanding keeps the shape and lets one side overshoot: a 1000 by 1000 picture becomes 560 by
  // 560. The surplus is cropped in paint(), where the strip's real width is known.
  return image.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
}

// Drawn on a 24-unit grid around the centre of the box: two rounded links, from -10 to 1 and from
// -1 to 10, overlap by 2 units and are tilted by 45 degrees. In a 16-pixel box one unit is two
// thirds of a pixel.
void paintLinkIcon(QPainter& p, const QRectF& box, const QColor& color) {
  p.save();
  p.translate(box.center());
  p.rotate(-45);
  const double s = box.width() / 24.0;
  p.setPen(QPen(color, 2 * s, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(-10 * s, -3.5 * s, 11 * s, 7 * s), 3.5 * s, 3.5 * s);
  p.drawRoundedRect(QRectF(-1 * s, -3.5 * s, 11 * s, 7 * s), 3.5 * s, 3.5 * s);
  p.restore();
}

// Scales the alpha the colour already has instead of replacing it: 0.8 with a factor of 0.5 gives
// 0.4.
QColor withAlpha(QColor c, double a) {
  c.setAlphaF(c.alphaF() * a);
  return c;
}

}  // namespace

const QRegularExpression& linkPattern() {
  // The Unicode option lets \s match white space beyond ASCII, so a no-break space also ends a
  // link.
  static const QRegularExpression pattern(QStringLiteral("https?://[^\\s]+"), QRegularExpression::UseUnicodePropertiesOption);
  return pattern;
}

std::optional<QString> firstUrlIn(const QString& text) {
  const auto match = linkPattern().match(text);
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(0);
}

// Asked before each request, redirect targets included, and again before a page is opened from a
// click. QUrl lowers the scheme while parsing, so an upper-case one passes as well.
bool previewUrlAllowed(const QUrl& url) {
  return url.isValid() && (url.scheme() == u"http" || url.scheme() == u"https") && !url.host().isEmpty();
}

// Works from its arguments only, since it is run on a worker. A truncated body is accepted, and a
// page with none of the three tags counts as no result.
std::optional<_OgData> ogDataFromReply(const LimitedReply& reply, const QUrl& pageUrl) {
  if (reply.status < 200 || reply.status > 299) return std::nullopt;
  if (!reply.contentType.contains("text/html")) return std::nullopt;
  const QString page = QString::fromUtf8(reply.body);
  const OgTags tags = readOgTags(page);
  _OgData data{tags.title, tags.description, tags.image};
  if (data.image && !data.image->startsWith(QStringLiteral("http"))) {
    const QUrl reference(*data.image);
    if (!reference.isValid()) return std::nullopt;
    // Against the address the page came from, after any redirect.
    const QUrl base = reply.finalUrl.isValid() ? reply.finalUrl : pageUrl;
    // A relative image such as "pic.png" on a page at /b/c becomes /b/pic.png on the same host,
    // and a reference starting with two slashes takes over the page's scheme.
    data.image = base.resolved(reference).toString();
  }
  if (!data.title && !data.description && !data.image) return std::nullopt;
  return data;
}

LinkPreviewStore& LinkPreviewStore::instance() {
  static LinkPreviewStore* store = new LinkPreviewStore();  // lives for the run
  return *store;
}

LinkPreviewStore::LinkPreviewStore() : _network(std::make_unique<QNetworkAccessManager>()) {
  // Nothing of the user's goes with a preview's request, and nothing it answers is kept.
  _network->setCookieJar(nullptr);
  _network->setCache(nullptr);
}

// release() gives up ownership first, so the unique_ptr does not delete the manager a second time
// after deleteLater().
LinkPreviewStore::~LinkPreviewStore() { _network.release()->deleteLater(); }

void LinkPreviewStore::resetForTests() {
  // Replacing the token expires the weak copies held by suspended coroutines, so a fetch begun
  // before the reset cannot write into the cleared maps. This works only while _alive is the sole
  // strong reference.
  _alive = std::make_shared<bool>(true);
  _cache.clear();
  _resolved.clear();
  _pictureState.clear();
  _pictures.clear();
  _requestsSent = 0;
}

// The pointer leads into the map. Later inserts leave it valid, as std::map does not move its
// nodes, but resetForTests() does not.
const std::optional<_OgData>* LinkPreviewStore::resolved(const QString& url) const {
  const auto it = _resolved.find(url);
  return it == _resolved.end() ? nullptr : &it->second;
}

// Sends one request per pass of the loop and goes round again for each redirect. The clock starts
// once, so all passes share one budget: if the first takes 2000 of 6000 ms, the next gets a timer
// of 4000. After the wait the store's members are used again only once the token is known to be
// alive.
QCoro::Task<LimitedReply> LinkPreviewStore::fetchLimited(QUrl url) {
  const std::weak_ptr<bool> alive = _alive;
  QElapsedTimer clock;
  clock.start();
  for (int redirects = 0;; ++redirects) {
    if (!previewUrlAllowed(url)) throw FetchRefused("address refused");
    const qint64 left = timeout.count() - clock.elapsed();
    if (left <= 0) throw FetchRefused("timed out");
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", kUserAgent);
    // Without a value of its own Qt would send the system's language.
    request.setRawHeader("Accept-Language", "*");
    // Redirects are followed by this loop and not by Qt, so that each target passes the address
    // check at the top and is counted.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    QNetworkReply* reply = _network->get(request);
    ++_requestsSent;
    // Limits what Qt holds for the reply between reads; the limit on the whole answer is kept by
    // take().
    reply->setReadBufferSize(64 * 1024);
    struct Progress {
      QByteArray body;
      bool truncated = false;
      bool timedOut = false;
    };
    // Shared by the read and time-out handlers and by the coroutine. Each pass makes a new one, so
    // the body of a redirect answer never mixes with the final one.
    auto progress = std::make_shared<Progress>();
    const auto take = [reply, progress] {
      while (!progress->truncated && reply->bytesAvailable() > 0) {
        // The limit counts as exceeded only when bytes are waiting and no room is left. A body of
        // exactly kMaxBytes is therefore whole, while one more byte marks it truncated.
        const qint64 room = kMaxBytes - progress->body.size();
        if (room <= 0) {
          progress->truncated = true;
          // Not from inside the reply's own signal.
          QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
          break;
        }
        progress->body += reply->read(std::min<qint64>(room, reply->bytesAvailable()));
      }
    };
    connect(reply, &QNetworkReply::readyRead, reply, take);
    // The reply is the timer's context, so a reply deleted earlier takes its time-out with it. The
    // flag is set before abort(), because abort() finishes the reply and the code after the wait
    // has to tell a time-out from other endings.
    QTimer::singleShot(std::chrono::milliseconds(left), reply, [reply, progress] {
      progress->timedOut = true;
      reply->abort();
    });
    if (!reply->isFinished()) co_await reply;
    // Scheduled before the checks below, so the reply is freed on the paths that throw too.
    reply->deleteLater();
    if (alive.expired()) throw FetchRefused("gone");
    if (progress->timedOut) throw FetchRefused("timed out");
    // Collects what arrived after the last readyRead.
    take();
    // An answer just over the limit may end before the queued abort.
    if (!progress->truncated && reply->bytesAvailable() > 0) progress->truncated = true;
    const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means that no HTTP answer came at all. A 404 does have one and is returned to the
    // caller.
    if (!statusValue.isValid()) throw FetchRefused("no answer");
    const int status = statusValue.toInt();
    if (status >= 300 && status <= 399 && reply->hasRawHeader("Location")) {
      // The counter starts at 0, so redirects 0, 1 and 2 are followed and a fourth request may go
      // out; if that is answered with yet another redirect, the fetch gives up.
      if (redirects >= kMaxRedirects) throw FetchRefused("too many redirects");
      url = url.resolved(QUrl(QString::fromUtf8(reply->rawHeader("Location"))));
      continue;
    }
    LimitedReply out;
    out.status = status;
    out.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    if (out.contentType.isEmpty()) out.contentType = reply->rawHeader("Content-Type");
    out.body = std::move(progress->body);
    out.truncated = progress->truncated;
    out.finalUrl = url;
    co_return out;
  }
}

// Every failure, thrown or not, ends as an empty result. The reply is moved into the worker's
// lambda, so the parsing shares no data with the store.
QCoro::Task<std::optional<_OgData>> LinkPreviewStore::_fetchOgUncached(QString url) {
  const QUrl parsed(url);
  if (!previewUrlAllowed(parsed)) co_return std::nullopt;
  try {
    auto fetching = fetchLimited(parsed);
    LimitedReply reply = co_await std::move(fetching);
    // A long page is read for its start only: the tags stand in its head.
    auto reading = runOnWorker([reply = std::move(reply), parsed] { return ogDataFromReply(reply, parsed); });
    co_return co_await std::move(reading);
  } catch (...) {
    co_return std::nullopt;
  }
}

QCoro::Task<std::optional<_OgData>> LinkPreviewStore::_fetchOg(QString url) {
  if (!_cache.count(url)) {
    // Entered before the fetch begins: a QCoro task runs at once up to its first wait, and
    // started() must already be true for whoever asks meanwhile. The entry stays after a failure,
    // so a failed address is not tried again.
    _cache[url] = std::make_shared<Fetch>();
    // The values are passed as parameters because those live in the coroutine's frame, while
    // captures would die with the temporary lambda at the first wait.
    detached([](LinkPreviewStore* self, QString url, std::weak_ptr<bool> alive) -> QCoro::Task<> {
      auto fetching = self->_fetchOgUncached(url);
      std::optional<_OgData> result = co_await std::move(fetching);
      if (alive.expired()) co_return;
      self->_resolved[url] = result;
      if (auto it = self->_cache.find(url); it != self->_cache.end()) it->second->done = true;
      emit self->changed(url);
    }(this, url, _alive));
  }
  const std::weak_ptr<bool> alive = _alive;
  // changed() fires for other pages and for pictures too, so each wake-up only leads to another
  // look in the map. An address refused at once is already resolved here and needs no wait.
  while (!alive.expired() && !_resolved.count(url)) {
    auto next = qCoro(this, &LinkPreviewStore::changed);
    co_await std::move(next);
  }
  if (alive.expired()) co_return std::nullopt;
  co_return std::optional<_OgData>(_resolved.at(url));
}

LinkPreviewStore::Picture LinkPreviewStore::picture(const QString& imageUrl, QImage* image) {
  const auto it = _pictureState.find(imageUrl);
  if (it == _pictureState.end()) {
    // Must be written before the load starts, since a refused address fails inside the call below
    // and would otherwise have its failed state overwritten with loading.
    _pictureState[imageUrl] = Picture::loading;
    detached(_loadPicture(imageUrl));
    return Picture::loading;
  }
  if (it->second == Picture::ready && image) *image = _pictures.at(imageUrl);
  return it->second;
}

QCoro::Task<> LinkPreviewStore::_loadPicture(QString imageUrl) {
  const std::weak_ptr<bool> alive = _alive;
  QImage image;
  try {
    auto fetching = fetchLimited(QUrl(imageUrl));
    LimitedReply reply = co_await std::move(fetching);
    // A cut page is still useful, but a cut picture is not: truncated data leaves the image null
    // and is recorded as failed.
    if (reply.status >= 200 && reply.status <= 299 && !reply.truncated) {
      auto decoding = runOnWorker([bytes = std::move(reply.body)] { return decodePicture(bytes); });
      image = co_await std::move(decoding);
    }
  } catch (...) {
  }
  if (alive.expired()) co_return;
  // State and pixels are set with no wait between them, so picture() can rely on an entry in
  // _pictures whenever the state is ready.
  _pictureState[imageUrl] = image.isNull() ? Picture::failed : Picture::ready;
  if (!image.isNull()) _pictures[imageUrl] = image;
  emit changed(imageUrl);
}

QString LinkPreviewCard::hostOf(const QString& url) {
  const QUrl parsed(url);
  return parsed.isValid() && !parsed.host().isEmpty() ? parsed.host() : url;
}

LinkPreviewLayout LinkPreviewCard::layout(double maxWidth) const {
  LinkPreviewStore& store = LinkPreviewStore::instance();
  LinkPreviewLayout L;
  L.url = url;
  L.host = hostOf(url);
  const double w = std::min(kMaxCardWidth, maxWidth);
  // Only a received message whose page nobody has asked for stops here. Once any card of the
  // address has started the fetch, the others pass on to the placeholder or the result.
  if (!mine && !store.started(url)) {
    L.kind = LinkPreviewLayout::Kind::chip;
    const QFont f = fontOf(12);
    const QFontMetricsF fm(f);
    const QString text = l10n().linkPreviewClickToLoad(L.host);
    // At the full width of 280 this leaves 238 for the text: margins of 10 on both sides, the
    // 16-pixel icon and a gap of 6. paint() relies on the same sums when it starts the text at 32
    // and takes 42 off the width.
    const double textRoom = w - 10 - 16 - 6 - 10;
    L.chipText = fm.elidedText(text, Qt::ElideRight, textRoom);
    const double tw = std::min(textRoom, std::ceil(fm.horizontalAdvance(L.chipText)) + 1);
    L.size = QSizeF(10 + 16 + 6 + tw + 10, 7 + std::max(16.0, fm.height()) + 7);
    return L;
  }
  const std::optional<_OgData>* result = store.resolved(url);
  if (!result) {
    // Builds made during the fetch call this again, which adds a waiter but no request.
    auto fetching = store._fetchOg(url);  // runs on; the card looks again when it ends
    detached([](QCoro::Task<std::optional<_OgData>> t) -> QCoro::Task<> { co_await std::move(t); }(std::move(fetching)));
    L.kind = LinkPreviewLayout::Kind::placeholder;
    L.size = QSizeF(w, kPlaceholderHeight);
    return L;
  }
  // A description alone is not enough for a card; the layout then keeps its kind of none and its
  // empty size.
  if (!*result || (!(*result)->title && !(*result)->image)) return L;
  const _OgData& og = **result;
  L.kind = LinkPreviewLayout::Kind::card;
  double y = 0;
  // Asking also starts the load. The strip is reserved while it runs, so the height stays when the
  // picture arrives and shrinks by 130 only if it fails.
  if (og.image && store.picture(*og.image) != LinkPreviewStore::Picture::failed) {
    L.image = og.image;
    L.pictureRect = QRectF(0, 0, w, kPictureHeight);
    y = kPictureHeight;
  }
  y += 8;
  const double inner = w - 20;
  if (og.title) {
    const QFont f = fontOf(13, 700);
    L.titleLines = wrapLines(*og.title, f, inner, 2);
    const double h = L.titleLines.size() * QFontMetricsF(f).height();
    L.titleRect = QRectF(10, y, inner, h);
    y += h;
  }
  if (og.description) {
    const QFont f = fontOf(12);
    L.descriptionLines = wrapLines(*og.description, f, inner, 2);
    if (og.title) y += 2;
    const double h = L.descriptionLines.size() * QFontMetricsF(f).height();
    L.descriptionRect = QRectF(10, y, inner, h);
    y += h;
  }
  y += 2;
  const double hostH = QFontMetricsF(fontOf(11)).height();
  L.hostRect = QRectF(10, y, inner, hostH);
  y += hostH + 8;
  L.size = QSizeF(w, y);
  return L;
}

void LinkPreviewCard::paint(QPainter& p, const LinkPreviewLayout& L, QPointF origin, const AppColors& c) {
  if (L.kind == LinkPreviewLayout::Kind::none) return;
  p.save();
  p.translate(origin);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(QPointF(0, 0), L.size);
  QPainterPath shape;
  // Half a pixel inwards puts the one-pixel border on whole pixels and inside the card's size.
  shape.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
  p.setPen(QPen(c.divider, 1));
  p.setBrush(withAlpha(c.background, 0.5));
  p.drawPath(shape);
  switch (L.kind) {
    case LinkPreviewLayout::Kind::chip: {
      const QFont f = fontOf(12);
      paintLinkIcon(p, QRectF(10, (L.size.height() - 16) / 2, 16, 16), c.mutedText);
      p.setFont(f);
      p.setPen(c.mutedText);
      p.drawText(QRectF(32, 0, L.size.width() - 42, L.size.height()), Qt::AlignLeft | Qt::AlignVCenter, L.chipText);
      break;
    }
    case LinkPreviewLayout::Kind::card: {
      p.setClipPath(shape);
      if (L.image) {
        QImage picture;
        if (LinkPreviewStore::instance().picture(*L.image, &picture) == LinkPreviewStore::Picture::ready) {
          // Cover the strip: crop the picture's middle to the strip's shape.
          const QRectF& r = L.pictureRect;
          // The larger ratio fills both sides. For a 560 by 560 picture in a 280 by 130 strip the
          // scale is 0.5, so 560 by 260 is taken from 150 below the top.
          const double scale = std::max(r.width() / picture.width(), r.height() / picture.height());
          const QSizeF src(r.width() / scale, r.height() / scale);
          const QRectF source(QPointF((picture.width() - src.width()) / 2, (picture.height() - src.height()) / 2), src);
          p.drawImage(r, picture, source);
        } else {
          p.fillRect(L.pictureRect, withAlpha(c.mutedText, 0.12));
        }
      }
      // Draws the lines as layout() broke them, without wrapping again. The fonts given here must
      // match those used there, or the text will not fit its rectangles.
      const auto drawLines = [&](const QStringList& lines, const QRectF& rect, const QFont& f, const QColor& color) {
        p.setFont(f);
        p.setPen(color);
        const double lh = QFontMetricsF(f).height();
        for (int i = 0; i < lines.size(); ++i) {
          p.drawText(QRectF(rect.left(), rect.top() + i * lh, rect.width(), lh), Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
        }
      };
      drawLines(L.titleLines, L.titleRect, fontOf(13, 700), c.text);
      drawLines(L.descriptionLines, L.descriptionRect, fontOf(12), c.mutedText);
      const QFont hostFont = fontOf(11);
      drawLines({QFontMetricsF(hostFont).elidedText(L.host, Qt::ElideRight, L.hostRect.width())}, L.hostRect, hostFont,
                c.mutedText);
      break;
    }
    case LinkPreviewLayout::Kind::placeholder:
    case LinkPreviewLayout::Kind::none:
      break;
  }
  p.restore();
}

void LinkPreviewCard::click(const LinkPreviewLayout& L) {
  switch (L.kind) {
    case LinkPreviewLayout::Kind::chip: {
      // Comes before the signal: the cards ask started() when they look again and would remain
      // chips if the fetch were not yet entered.
      auto fetching = LinkPreviewStore::instance()._fetchOg(L.url);
      detached([](QCoro::Task<std::optional<_OgData>> t) -> QCoro::Task<> { co_await std::move(t); }(std::move(fetching)));
      // The cards of this address look again now: the chip gives way to the placeholder.
      emit LinkPreviewStore::instance().changed(L.url);
      break;
    }
    case LinkPreviewLayout::Kind::card: {
      const QUrl url(L.url);
      if (previewUrlAllowed(url)) QDesktopServices::openUrl(url);
      break;
    }
    case LinkPreviewLayout::Kind::placeholder:
    case LinkPreviewLayout::Kind::none:
      break;
  }
}

}  // namespace bw
