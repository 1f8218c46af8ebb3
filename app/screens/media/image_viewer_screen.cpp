/*
 * Shows one picture at a time out of _items, with the arrows, the top bar and the reaction area
 * laid over it. Each change of picture goes through showCurrent(), which replaces the ZoomView,
 * raises _generation and either sets bytes already at hand or starts loadPage(). Reactions are not
 * stored in the viewer: message() looks the picture's message up by its media URL each time, and
 * refreshReactions() makes ReactionArea take its mode and size from that. Since the area can
 * change size, placeOverlays() runs after each refresh.
 */
#include "app/screens/media/image_viewer_screen.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include "app/l10n/tr.h"
#include "app/screens/chat/bubbles/bubble_paint.h"
#include "app/screens/chat/bubbles/media_actions.h"
#include "app/screens/chat/bubbles/media_views.h"
#include "app/screens/chat/bubbles/message_bubble.h"
#include "app/screens/media/viewer_page.h"
#include "app/screens/media/zoom_view.h"
#include "app/services/core/detached.h"
#include "app/state/dedaro_rarod.h"
#include "app/theme/theme_controller.h"
#include "app/utils/life_guard.h"
#include "app/utils/twemoji_text.h"
#include "app/widgets/pixel_font.h"

namespace bw {
namespace {

// The emoji's 26 px plus 8 px on both sides, 42 px in all.
constexpr double kCell = 26 + 2 * 8;
// The leading byte is alpha, 0xEE of 0xFF or about 93 %, so the colour is built with
// QColor::fromRgba; the plain QColor(QRgb) constructor would ignore it.
constexpr QRgb kBarColour = 0xEE1F2329;

// A round black button at 54 % with a white chevron; drawn not at all while disabled.
class ArrowButton : public QAbstractButton {
 public:
  ArrowButton(ViewerIcon icon, const QString& name, QWidget* parent) : QAbstractButton(parent), _icon(icon) {
    setFixedSize(48, 48);
    setCursor(Qt::PointingHandCursor);
    // Without focus of its own the button leaves the keyboard with the viewer, so the arrow keys
    // still reach keyPressEvent() after a click.
    setFocusPolicy(Qt::NoFocus);
    setToolTip(name);
    setAccessibleName(name);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!isEnabled()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, int(0.54 * 255)));
    p.drawEllipse(rect());
    paintViewerIcon(p, _icon, QRectF(12, 12, 24, 24), Qt::white);
  }

 private:
  ViewerIcon _icon;
};

std::shared_ptr<QTextDocument> emojiDocument(const QString& emoji) {
  return bubbleDocument(twemojiSpans(emoji, TextStyle{.fontSize = 26}), pixelFont(26), 200);
}

}  // namespace

ImageViewerScreen::ImageViewerScreen(std::optional<QByteArray> bytes, Json media, std::vector<Json> gallery,
                                     DedaroRarod* central, QWidget* parent)
    : QWidget(parent), _central(central), _openedBytes(std::move(bytes)), _openedUrl(mediaUrlOf(media)) {
  setObjectName(QStringLiteral("imageViewer"));
  setFocusPolicy(Qt::StrongFocus);
  // Pictures are matched by media URL. _openedUrl was read in the initializer list, before media
  // can be moved from.
  const auto found = std::find_if(gallery.begin(), gallery.end(), [&](const Json& m) { return mediaUrlOf(m) == _openedUrl; });
  if (found != gallery.end()) {
    // The position is worked out before the move empties gallery.
    _index = int(found - gallery.begin());
    _items = std::move(gallery);
  } else {
    // One item even without a gallery: current() indexes _items unchecked and relies on it not
    // being empty.
    _items = {std::move(media)};
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  _bar = new ViewerBar(this);
  _save = _bar->addAction(ViewerIcon::download, l10n().viewerSaveAs());
  _save->setObjectName(QStringLiteral("viewerSave"));
  _save->setFocusPolicy(Qt::NoFocus);
  _bar->closeButton()->setFocusPolicy(Qt::NoFocus);
  connect(_save, &QAbstractButton::clicked, this, [this] { detached(saveMediaAs(this, current())); });
  layout->addWidget(_bar);
  _body = new QWidget(this);
  layout->addWidget(_body, 1);
  _left = new ArrowButton(ViewerIcon::chevronLeft, l10n().viewerPrevious(), _body);
  _left->setObjectName(QStringLiteral("viewerPrevious"));
  _right = new ArrowButton(ViewerIcon::chevronRight, l10n().viewerNext(), _body);
  _right->setObjectName(QStringLiteral("viewerNext"));
  connect(_left, &QAbstractButton::clicked, this, [this] { go(-1); });
  connect(_right, &QAbstractButton::clicked, this, [this] { go(+1); });
  _reactions = new ReactionArea(this);
  if (_central) connect(_central, &DedaroRarod::changed, this, [this] { refreshReactions(); });
  showCurrent();
}

ImageViewerScreen::~ImageViewerScreen() = default;

// The index counts from 0 and the text from 1, so index 2 of 5 gives "3 / 5"; a lone picture has
// an empty title.
QString ImageViewerScreen::title() const {
  if (count() <= 1) return {};
  return QString::number(_index + 1) + QStringLiteral(" / ") + QString::number(count());
}

void ImageViewerScreen::go(int step) {
  const int next = _index + step;
  if (next < 0 || next >= count()) return;
  _index = next;
  // The bar belongs to the picture being left, so it closes before the next one is shown.
  _picking = false;
  showCurrent();
}

void ImageViewerScreen::setPicking(bool on) {
  if (_picking == on) return;
  // Picking stays off for a picture without a usable message, as there would be nothing to react
  // to.
  _picking = on && message().has_value();
  refreshReactions();
}

std::optional<RerazuRoziviv> ImageViewerScreen::message() const {
  if (!_central) return std::nullopt;
  std::optional<RerazuRoziviv> m = _central->findByMediaUrl(mediaUrlOf(current()));
  if (!m || m->deleted()) return std::nullopt;
  return m;
}

std::optional<QString> ImageViewerScreen::myReaction() const {
  const std::optional<RerazuRoziviv> m = message();
  if (!m || !_central || !_central->myUserId) return std::nullopt;
  const QString* emoji = m->reactions().find(*_central->myUserId);
  return emoji ? std::optional<QString>(*emoji) : std::nullopt;
}

// Takes the message and the own reaction first, then closes the bar, which happens even when there
// is no message to react to. The choice is compared with the own reaction: an equal one is sent as
// an empty optional, which clears it, and a different one is sent as it is. The coroutine works on
// its own copies and a QPointer, so it does not need the viewer to stay open.
void ImageViewerScreen::react(const QString& emoji) {
  const std::optional<RerazuRoziviv> m = message();
  const std::optional<QString> mine = myReaction();
  _picking = false;
  refreshReactions();
  if (!m || !_central) return;
  // The central state puts the old reactions back on a failure; nothing more to tell.
  detached([](QPointer<DedaroRarod> central, RerazuRoziviv m, std::optional<QString> emoji) -> QCoro::Task<> {
    if (!central) co_return;
    try {
      auto reacting = central->react(std::move(m), std::move(emoji));
      co_await std::move(reacting);
    } catch (...) {
    }
  }(_central, *m, mine == emoji ? std::nullopt : std::optional<QString>(emoji)));
}

void ImageViewerScreen::showCurrent() {
  // Marks this showing of a picture; a load started for an earlier one carries a smaller number
  // and is ignored when it ends.
  const int generation = ++_generation;
  if (_page) _page->deleteLater();
  _page = new ZoomView(_body);
  _page->setScaleRange(0.5, 4);
  // A new child is stacked on top of its siblings and would cover the arrows.
  _page->lower();
  connect(_page, &ZoomView::contextRequested, this, [this] { setPicking(true); });
  connect(_page, &ZoomView::tapped, this, [this] {
    if (_picking) setPicking(false);
  });
  const Json& media = current();
  const QString url = mediaUrlOf(media);
  MediaViews& views = MediaViews::instance();
  QImage standIn;
  // An image already decoded for this message is handed over together with the bytes.
  if (_central) {
    if (auto m = _central->findByMediaUrl(url)) standIn = views.lastDecoded(m->id());
  }
  // The opener's bytes belong to the opened URL alone, so another picture asks MediaViews for what
  // it holds.
  std::optional<QByteArray> atHand = url == _openedUrl && _openedBytes ? _openedBytes : views.bytesAtHand(media);
  if (atHand) {
    _page->setPicture(*atHand, standIn);
  } else {
    detached(loadPage(media, generation));
  }
  // A child added to a parent that is already visible stays hidden until it is shown.
  _page->show();
  _bar->title()->setText(title());
  _left->setVisible(count() > 1);
  _right->setVisible(count() > 1);
  // At either end one arrow is disabled and so paints nothing: with 3 pictures at index 0 just the
  // right one appears.
  _left->setEnabled(_index > 0);
  _right->setEnabled(_index < count() - 1);
  placeOverlays();
  refreshReactions();
}

// The media is taken by value because the coroutine outlives the caller's reference, and _index
// may move on during the wait.
QCoro::Task<> ImageViewerScreen::loadPage(Json media, int generation) {
  const LifeGuard alive(this);
  std::optional<QByteArray> bytes;
  try {
    auto loading = guarded(this, MediaViews::instance().loader(media));
    bytes = co_await std::move(loading);
  } catch (...) {
  }
  // The order matters: _generation may be read only if the viewer still exists. Pressing Right
  // twice, for example, makes the first load's number stale, and its bytes must not land on the
  // newer page.
  if (!alive || generation != _generation) co_return;
  if (bytes) {
    _page->setPicture(*bytes);
  } else {
    // Reached both when the load threw and when it ended without bytes.
    _page->setBroken();
  }
}

void ImageViewerScreen::refreshReactions() {
  _reactions->refresh();
  placeOverlays();
}

// Stretches the page over the body and puts the overlays above it. The arrows are 48 px, hence the
// 24 for centring and 12 + 48 from the right edge. The reaction area is a child of the viewer, not
// of the body, so it uses the viewer's size: in 800 x 600 the 226 x 50 bar lands at 287, 526.
void ImageViewerScreen::placeOverlays() {
  if (!_body) return;
  if (_page) _page->setGeometry(_body->rect());
  const int midY = _body->height() / 2 - 24;
  _left->move(12, midY);
  _right->move(_body->width() - 12 - 48, midY);
  _left->raise();
  _right->raise();
  const QSize area = _reactions->size();
  _reactions->move((width() - area.width()) / 2, height() - 24 - area.height());
  _reactions->raise();
}

void ImageViewerScreen::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Save)) {
    detached(saveMediaAs(this, current()));
  } else if (event->key() == Qt::Key_Escape) {
    closeMediaPage(this);
  } else if (event->key() == Qt::Key_Left) {
    go(-1);
  } else if (event->key() == Qt::Key_Right) {
    go(+1);
  } else {
    QWidget::keyPressEvent(event);
    // Returning here skips accept(), leaving the base class's decision on unknown keys in force.
    return;
  }
  event->accept();
}

void ImageViewerScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeOverlays();
}

void ImageViewerScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  placeOverlays();
  // Focus is asked for from the event loop, once the show has been processed.
  QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
}

void ImageViewerScreen::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Qt::black); }

ReactionArea::ReactionArea(ImageViewerScreen* screen) : QWidget(screen), _screen(screen) {
  setObjectName(QStringLiteral("viewerReactions"));
  setCursor(Qt::PointingHandCursor);
  hide();
}

// Takes a fresh copy of the reactions and derives the mode: without a message nothing shows,
// picking wins over pills, and pills need at least one reaction. Size, visibility and painting all
// follow from the mode, so this must run after each change to the message or to picking.
void ReactionArea::refresh() {
  const std::optional<RerazuRoziviv> m = _screen->message();
  _reactions = m ? m->reactions() : Reactions{};
  if (!m) {
    _mode = Mode::none;
  } else if (_screen->picking()) {
    _mode = Mode::bar;
  } else {
    _mode = _reactions.isEmpty() ? Mode::none : Mode::pills;
  }
  if (_mode == Mode::bar) {
    // With 42 px cells this is 226 x 50: five cells with 8 px left and right and 4 px above and
    // below.
    setFixedSize(int(5 * kCell + 16), int(kCell + 8));
  } else if (_mode == Mode::pills) {
    // Dereferenced unchecked because the mode guarantees that there are reactions. The 480 must
    // equal the one in paintEvent(), or the pills would be measured for another layout than the
    // one painted.
    const QSizeF chip = ReactionPills::of(_reactions, 480)->size;
    setFixedSize(int(std::ceil(chip.width())) + 1, int(std::ceil(chip.height())) + 1);
  }
  setVisible(_mode != Mode::none);
  update();
}

// Painting and hit testing both use this, so they cannot drift apart. Cell 4 spans x 176 to 218,
// leaving 8 px to the bar's edge.
QRectF ReactionArea::cellRect(int index) const { return QRectF(8 + index * kCell, 4, kCell, kCell); }

void ReactionArea::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (_mode == Mode::pills) {
    if (auto chip = ReactionPills::of(_reactions, 480)) chip->paint(p, QPointF(0, 0), appColors());
    return;
  }
  if (_mode != Mode::bar) return;
  const QRectF bar(rect());
  // At a height of 50 this is 25, which makes the ends half circles.
  const double radius = std::min(32.0, bar.height() / 2);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(kBarColour));
  p.drawRoundedRect(bar, radius, radius);
  const std::optional<QString> mine = _screen->myReaction();
  const QStringList& emoji = quickReactions();
  for (int i = 0; i < emoji.size(); ++i) {
    const QRectF cell = cellRect(i);
    if (mine && *mine == emoji[i]) {
      p.setBrush(QColor(255, 255, 255, int(0.24 * 255)));
      p.drawRoundedRect(cell, 24, 24);
    }
    const auto doc = emojiDocument(emoji[i]);
    const QSizeF size = doc->size();
    // Placed by its measured size, so emoji of different widths all sit in the middle of their
    // cells.
    paintDocument(p, *doc, cell.center() - QPointF(size.width() / 2, size.height() / 2), Qt::white);
  }
}

void ReactionArea::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (_mode == Mode::pills) {
    // A click on the pills opens the bar; refresh() then changes the mode from within this call.
    _screen->setPicking(true);
    return;
  }
  if (_mode != Mode::bar) return;
  for (int i = 0; i < quickReactions().size(); ++i) {
    if (cellRect(i).contains(event->position())) {
      _screen->react(quickReactions()[i]);
      // The reaction has already closed the bar, so the loop must not go on. A click between the
      // cells and the edge matches none and leaves the bar open.
      return;
    }
  }
}

}  // namespace bw
