/*
 * Searches GIFs as the user types and shows their previews in a grid that plays the animated ones.
 * An edit restarts the debounce timer, whose timeout runs _load; the answer fills _results and the
 * grid, and rebuild picks the page from _error and _results. Painting drives the previews: a cell
 * without a picture calls requestPreview, loadPreview fetches the bytes, and setPreview stores
 * them and repaints. Both coroutines test a QPointer after waiting, because the panel can be
 * destroyed meanwhile.
 */
#include "app/widgets/gif_panel.h"

#include <QBoxLayout>
#include <QBuffer>
#include <QImageReader>
#include <QMovie>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QStackedWidget>

#include "app/l10n/tr.h"
#include "app/services/core/detached.h"
#include "app/state/dedaro_rarod.h"
#include "app/theme/theme_controller.h"
#include "app/utils/errors.h"
#include "app/widgets/panel_icons.h"

namespace bw {
namespace {

QLabel* mutedLabel(const char* name) {
  auto* label = new QLabel();
  label->setObjectName(QString::fromLatin1(name));
  label->setAlignment(Qt::AlignCenter);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setProperty("role", QStringLiteral("muted"));
  return label;
}

}  // namespace

// ---- The grid ----

GifGridView::GifGridView(QWidget* parent) : SquareGridView(150, 6, 8, parent) { setObjectName(QStringLiteral("gifGrid")); }

// Cell numbers index _gifs when painting, clicking and showing tooltips, so the count has to
// follow the list. _previews and _requested are keyed by address and survive, so a GIF that
// returns in a later search needs no second download.
void GifGridView::setGifs(std::vector<GiphyGif> gifs) {
  _gifs = std::move(gifs);
  setCount(int(_gifs.size()));
}

void GifGridView::setPreview(const QString& previewUrl, const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // imageCount is 0 when the format cannot tell its length, so only an exact 1 rules animation
  // out.
  const bool animated = reader.supportsAnimation() && reader.imageCount() != 1;
  // A failed decode is stored as a null image: the entry marks the address as answered, and
  // paintCell then draws the icon instead of the cell's last picture.
  _previews.insert(previewUrl, reader.read());
  if (animated && !_previews.value(previewUrl).isNull()) _animated.insert(previewUrl, bytes);
  viewport()->update();
}

QImage GifGridView::frameOf(const QString& url) {
  _drawn.insert(url);
  const auto bytes = _animated.constFind(url);
  if (bytes == _animated.constEnd()) return _previews.value(url);
  QMovie*& movie = _playing[url];
  if (!movie) {
    auto* buffer = new QBuffer(this);
    buffer->setData(*bytes);
    movie = new QMovie(buffer, QByteArray(), this);
    // The movie owns its buffer, so deleting the movie frees both.
    buffer->setParent(movie);
    connect(movie, &QMovie::frameChanged, viewport(), qOverload<>(&QWidget::update));
    movie->start();
  }
  // The movie may have no frame yet just after starting; the still first frame fills in.
  const QImage frame = movie->currentImage();
  return frame.isNull() ? _previews.value(url) : frame;
}

// _drawn is emptied first, the base class's painting refills it through paintCell and frameOf, and
// only then can the sweep tell which movies are unused.
void GifGridView::paintEvent(QPaintEvent* event) {
  _drawn.clear();
  SquareGridView::paintEvent(event);
  // Previews that scrolled out of view stop playing.
  for (auto it = _playing.begin(); it != _playing.end();) {
    if (_drawn.contains(it.key())) {
      ++it;
      continue;
    }
    it.value()->deleteLater();
    it = _playing.erase(it);
  }
}

void GifGridView::paintCell(QPainter& p, int index, const QRectF& cell, bool) {
  const AppColors& c = appColors();
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(cell, 8, 8);
  p.save();
  p.setClipPath(clip);
  p.fillRect(cell, c.background);
  const QString& url = _gifs[std::size_t(index)].previewUrl;
  const auto it = _previews.constFind(url);
  if (it == _previews.constEnd() && !_requested.contains(url) && requestPreview) {
    // Loaded lazily: only cells that come into view ask for their picture.
    _requested.insert(url);
    requestPreview(url);
  }
  QImage image;
  if (it != _previews.constEnd()) {
    image = it->isNull() ? QImage() : frameOf(url);
    _lastDrawn.insert(index, image);
  } else {
    image = _lastDrawn.value(index);
  }
  if (it != _previews.constEnd() && image.isNull()) {
    paintPanelIcon(p, PanelIcon::gif, QRectF(cell.center() - QPointF(16, 16), QSizeF(32, 32)), c.mutedText);
  } else if (!image.isNull()) {
    // Cover the square, cropping the longer side.
    const QSizeF scaled = QSizeF(image.size()).scaled(cell.size(), Qt::KeepAspectRatioByExpanding);
    // A 200 x 100 picture in a 150 px cell scales to 300 x 150, so it hangs 75 px over the left
    // and right edges and the clip cuts that off.
    p.drawImage(QRectF(cell.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled), image);
  }
  p.restore();
}

// ---- The panel ----

GifPanel::GifPanel(DedaroRarod* state, QWidget* parent) : QWidget(parent), _state(state) {
  setObjectName(QStringLiteral("gifPanel"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 4, 8, 4);
  column->setSpacing(4);
  _search = new QLineEdit();
  _search->setObjectName(QStringLiteral("gifSearch"));
  _search->setFixedHeight(36);
  _search->setClearButtonEnabled(true);
  _search->addAction(panelIconImage(PanelIcon::search, appColors().mutedText), QLineEdit::LeadingPosition);
  column->addWidget(_search);

  _body = new QStackedWidget();
  _errorLabel = mutedLabel("gifError");
  auto* loadingBox = new QWidget();
  auto* loadingLayout = new QVBoxLayout(loadingBox);
  auto* bar = new QProgressBar();
  bar->setObjectName(QStringLiteral("gifLoading"));
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedSize(120, 4);
  loadingLayout->addWidget(bar, 0, Qt::AlignCenter);
  _loading = loadingBox;
  _empty = mutedLabel("gifEmpty");
  _grid = new GifGridView();
  _grid->requestPreview = [this](const QString& url) { detached(loadPreview(url)); };
  _grid->onClickAt = [this](int i) {
    if (onGif) onGif(_grid->gifs()[std::size_t(i)]);
  };
  _grid->tooltipAt = [this](int i) {
    const QString& title = _grid->gifs()[std::size_t(i)].title;
    return title.isEmpty() ? QStringLiteral("GIF") : title;
  };
  // The order must match Body, because rebuild and body() convert between the enum and the page
  // index by a plain cast.
  for (QWidget* w : {static_cast<QWidget*>(_errorLabel), _loading, static_cast<QWidget*>(_empty), static_cast<QWidget*>(_grid)}) {
    _body->addWidget(w);
  }
  column->addWidget(_body, 1);
  _powered = mutedLabel("gifPoweredBy");
  QFont small = _powered->font();
  small.setPointSizeF(10.5 * 0.75);  // 10.5 logical pixels
  _powered->setFont(small);
  column->addWidget(_powered);

  _debounce.setSingleShot(true);
  _debounce.setInterval(kDebounceMs);
  connect(&_debounce, &QTimer::timeout, this, [this] { detached(_load()); });
  // start() restarts a running timer, so edits at 0 and 300 ms lead to one search at 700 ms.
  connect(_search, &QLineEdit::textChanged, this, [this] { _debounce.start(); });
  retranslate();
  rebuild();
  detached(_load());
}

GifPanel::~GifPanel() { _debounce.stop(); }

GifPanel::Body GifPanel::body() const { return static_cast<Body>(_body->currentIndex()); }

// An error wins over results. _results survives while a new search runs, so the loading page shows
// only until a first search succeeds; later the old grid or empty page stays up.
void GifPanel::rebuild() {
  Body body = Body::grid;
  if (_error) {
    body = Body::error;
    _errorLabel->setText(*_error);
  } else if (!_results) {
    body = Body::loading;
  } else if (_results->empty()) {
    body = Body::empty;
  }
  _body->setCurrentIndex(int(body));
}

void GifPanel::retranslate() {
  _search->setPlaceholderText(l10n().gifSearch());
  _empty->setText(l10n().gifNone());
  _powered->setText(l10n().gifPoweredBy());
  if (_error) _error = l10n().gifFailed();
  rebuild();
}

void GifPanel::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QWidget::changeEvent(event);
}

std::optional<QString> GifPanel::token() {
  // Read from the central state the first time and kept for the life of the panel.
  if (!_token && _state && _state->api) _token = _state->api->token;
  return _token;
}

QCoro::Task<> GifPanel::_load() {
  const QPointer<GifPanel> self(this);
  const QString query = _search->text();
  ++_searches;
  _error.reset();
  rebuild();
  try {
    const std::optional<QString> bearer = token();
    // Caught below, so a missing client shows the same notice as a failed request.
    if (!bearer || !_state || !_state->network) throw StateError(QStringLiteral("Not connected"));
    // The service lives in this frame: the panel may be gone when the answer lands.
    GiphyService giphy(_state->network.get(), _state->options.apiHost);
    auto fetching = giphy.fetchGifs(*bearer, query);
    std::vector<GiphyGif> gifs = co_await std::move(fetching);
    // An answer whose query no longer matches the field is dropped: if "cat" became "cats"
    // meanwhile, the result for "cat" is ignored, even while the debounce still runs.
    if (!self || _search->text() != query) co_return;
    _results = gifs;
    _grid->setGifs(std::move(gifs));
    rebuild();
  } catch (...) {
    // The failure's own text is not shown and not logged.
    if (!self) co_return;
    _error = l10n().gifFailed();
    rebuild();
  }
}

// url is taken by value because paintCell passes a reference into _gifs, which a new search can
// replace during the download. Without a token or after a failure the bytes stay empty, so the
// cell gets the icon, and _requested prevents another attempt.
QCoro::Task<> GifPanel::loadPreview(QString url) {
  const QPointer<GifPanel> self(this);
  QByteArray bytes;
  try {
    const std::optional<QString> bearer = token();
    if (bearer && _state && _state->network) {
      // Through the proxy with the same bearer token as the search, and no redirect followed.
      GiphyService giphy(_state->network.get(), _state->options.apiHost);
      auto downloading = giphy.downloadGif(url, *bearer);
      bytes = co_await std::move(downloading);
    }
  } catch (...) {
  }
  if (self) _grid->setPreview(url, bytes);
}

}  // namespace bw
