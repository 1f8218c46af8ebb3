/*
 * Shows a whole album as a scrollable grid of square cells under a title bar. The screen keeps the
 * messages it was given and the grid asks it for their current versions at each paint and click,
 * so changes in the central store appear without rebuilding the page. Cell geometry follows from
 * the grid's width alone, and painting, hit testing and the height calculation must agree on it.
 * Tiles are painted and opened by the album bubble's functions. Signals from the store and from
 * MediaViews merely trigger a repaint.
 */
#include "app/screens/chat/bubbles/album_page.h"

#include <cmath>

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/l10n/tr.h"
#include "app/screens/chat/bubbles/album_bubble.h"
#include "app/screens/chat/bubbles/media_views.h"
#include "app/state/dedaro_rarod.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/icon_button.h"
#include "app/widgets/navigator.h"

namespace bw {

AlbumGalleryScreen::AlbumGalleryScreen(std::vector<RerazuRoziviv> given, const DedaroRarod* central, QWidget* parent)
    : QWidget(parent), items(std::move(given)), _central(central) {
  setObjectName(QStringLiteral("albumGallery"));
  setFocusPolicy(Qt::StrongFocus);
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(12, 8, 12, 8);
  _title = new QLabel(title(), header);
  _title->setObjectName(QStringLiteral("albumTitle"));
  _title->setTextFormat(Qt::PlainText);
  QFont f = _title->font();
  f.setPixelSize(16);
  f.setWeight(QFont::DemiBold);
  _title->setFont(f);
  auto* close = new IconButton(Icon::close, l10n().dialogCancel(), header);
  close->setObjectName(QStringLiteral("albumClose"));
  // The local button is also called close, so the method has to be named through this->.
  connect(close, &QAbstractButton::clicked, this, [this] { this->close(); });
  row->addWidget(_title, 1);
  row->addWidget(close);
  layout->addWidget(header);
  _scroll = new QScrollArea(this);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setWidgetResizable(true);
  _grid = new AlbumGrid(this);
  _scroll->setWidget(_grid);
  layout->addWidget(_scroll, 1);
  // Run once now and again on a theme change. The scroll area's viewport gets the palette
  // explicitly as well.
  const auto recolour = [this] {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, appColors().background);
    pal.setColor(QPalette::WindowText, appColors().text);
    setPalette(pal);
    _scroll->viewport()->setPalette(pal);
  };
  recolour();
  if (ThemeController* theme = ThemeController::instance()) connect(theme, &ThemeController::changed, this, recolour);
  // The store may be null; the page then stays with the messages it was given.
  if (central) connect(central, &DedaroRarod::changed, _grid, qOverload<>(&QWidget::update));
  connect(&MediaViews::instance(), &MediaViews::repaint, _grid, qOverload<>(&QWidget::update));
}

// Returns as many messages as `items`, in the same order, with the given copy where the store
// finds none. An index from cellAt therefore fits both lists.
std::vector<RerazuRoziviv> AlbumGalleryScreen::current() const {
  std::vector<RerazuRoziviv> out;
  out.reserve(items.size());
  for (const RerazuRoziviv& item : items) {
    std::optional<RerazuRoziviv> found;
    if (_central && item.albumId()) found = _central->findByAlbumId(*item.albumId());
    out.push_back(found ? *found : item);
  }
  return out;
}

QString AlbumGalleryScreen::title() const { return l10n().albumCount(int(items.size())); }

// Inside a Navigator the page is popped only while it is on top; if another page covers it,
// nothing happens. Without a Navigator among the parents it closes like a plain widget.
void AlbumGalleryScreen::close() {
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    if (auto* navigator = qobject_cast<Navigator*>(w)) {
      if (navigator->currentWidget() == this) navigator->pop();
      return;
    }
  }
  QWidget::close();
}

void AlbumGalleryScreen::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void AlbumGalleryScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Focus is taken one turn of the event loop after showing, so that Escape reaches keyPressEvent.
  // With `this` as context the call is dropped if the page is gone by then.
  QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
}

AlbumGrid::AlbumGrid(AlbumGalleryScreen* page) : QWidget(page), _page(page) {
  setObjectName(QStringLiteral("albumGrid"));
  setCursor(Qt::PointingHandCursor);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

int AlbumGrid::columns() const {
  const double inner = width() - 2 * kPadding;
  // The fewest columns whose cells stay at most 220 px wide.
  int n = 1;
  while ((inner - kSpacing * (n - 1)) / n > kMaxCell) ++n;
  // Each added column makes the cells narrower, so the loop ends; a grid narrower than its padding
  // gets one column.
  return n;
}

double AlbumGrid::cellSide() const {
  const int n = columns();
  // At least 1 px, so that a very narrow grid does not produce negative rects.
  return std::max(1.0, (width() - 2 * kPadding - kSpacing * (n - 1)) / n);
}

QRectF AlbumGrid::cellRect(int index) const {
  const int n = columns();
  const double side = cellSide();
  // The remainder is the column and the integer quotient the row: index 5 with three columns lies
  // in column 2, row 1, both counted from 0.
  return QRectF(kPadding + (index % n) * (side + kSpacing), kPadding + (index / n) * (side + kSpacing), side, side);
}

int AlbumGrid::cellAt(QPointF point) const {
  for (int i = 0; i < int(_page->items.size()); ++i) {
    if (cellRect(i).contains(point)) return i;
  }
  return -1;
}

// Repeats the arithmetic of columns and cellSide for a given width; if they drift apart, the last
// row is cut off or space is left below it.
int AlbumGrid::heightFor(int w) const {
  const double inner = w - 2 * kPadding;
  int n = 1;
  while ((inner - kSpacing * (n - 1)) / n > kMaxCell) ++n;
  const double side = std::max(1.0, (inner - kSpacing * (n - 1)) / n);
  const int count = int(_page->items.size());
  // Rounds up: seven items in three columns need (7 + 2) / 3 = 3 rows. No items give 0 rows and a
  // height of just the padding.
  const int rowsCount = (count + n - 1) / n;
  return int(std::ceil(2 * kPadding + rowsCount * side + std::max(0, rowsCount - 1) * kSpacing));
}

void AlbumGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The scroll area resizes its widget to fit, so the minimum height is what makes it scroll
  // instead of squeezing the rows.
  setMinimumHeight(heightFor(width()));
}

void AlbumGrid::paintEvent(QPaintEvent* event) {
  // One clock for all grids, started at the first paint, so the rings do not restart with each
  // repaint.
  static QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const AppColors& colors = appColors();
  p.fillRect(rect(), colors.background);
  const std::vector<RerazuRoziviv> items = _page->current();
  // The phase runs from 0 up to 1 once a second: 2500 ms gives 0.5.
  const double spin = (clock.elapsed() % 1000) / 1000.0;
  paintedCells = 0;
  const QRectF exposed = event->rect();
  for (int i = 0; i < int(items.size()); ++i) {
    const QRectF cell = cellRect(i);
    // Cells outside the exposed area are skipped, so their pictures are neither looked up nor
    // decoded in this paint.
    if (!cell.intersects(exposed)) continue;
    ++paintedCells;
    // `mine` and `last` keep their false defaults, so a tile here has the colours of a received
    // message and no time chip.
    AlbumTile tile{items[i]};
    tile.central = _page->central();
    paintAlbumTile(p, tile, cell, colors, spin);
  }
  // Animation runs by repainting: if takeSpun reports true, the next frame follows after 33 ms,
  // otherwise the grid rests until another update.
  if (MediaViews::instance().takeSpun()) QTimer::singleShot(33, this, qOverload<>(&QWidget::update));
}

void AlbumGrid::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const int i = cellAt(event->position());
  if (i < 0) return;
  const std::vector<RerazuRoziviv> items = _page->current();
  openAlbumItem(_page, items[i], _page->central());
}

}  // namespace bw
