/*
 * Shows a chat's media in four tabs, a grid of tiles and three lists of rows, all drawn from the
 * one MediaIndex that MediaScreen holds. The central state's notifications and the end of paging
 * lead to refresh(), which feeds the loaded messages to the index and updates the views if
 * something changed. The views keep no copy of the entries: they read the index by row number when
 * painting and when clicked. HistoryPager runs from construction on, so the tabs fill while the
 * screen is open. Spinning rings are kept moving by repaints that each frame asks for itself.
 */
#include "app/screens/media/media_screen.h"

#include <cmath>

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/l10n/tr.h"
#include "app/screens/chat/bubbles/bubble_media.h"
#include "app/screens/chat/bubbles/bubble_voice.h"
#include "app/screens/chat/bubbles/media_actions.h"
#include "app/screens/chat/bubbles/media_views.h"
#include "app/screens/media/history_pager.h"
#include "app/screens/media/media_screen_views.h"
#include "app/screens/media/viewer_page.h"
#include "app/services/core/detached.h"
#include "app/services/media/voice_player.h"
#include "app/state/dedaro_rarod.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/chat_icons.h"
#include "app/widgets/icon_button.h"
#include "app/widgets/navigator.h"
#include "app/widgets/pixel_font.h"

namespace bw {
namespace {

constexpr double kTileMax = 180, kTileGap = 3, kTilePad = 4;

// The fraction of the current second, from 0 up to but not including 1; 250 ms into a second gives
// 0.25. The clock is shared, so all rings turn in step.
double spinPhase() {
  static QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return (clock.elapsed() % 1000) / 1000.0;
}

// The app bar's spinner while history pages in: 18 px, stroke 2.
class BarSpinner : public QWidget {
 public:
  explicit BarSpinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(18, 18);
    // About 30 frames a second.
    _timer.setInterval(33);
    connect(&_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
  }
  void setSpinning(bool on) {
    setVisible(on);
    // The timer runs just while the spinner shows, so a hidden one causes no wake-ups.
    if (on) _timer.start(); else _timer.stop();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A stroke of 2 reaches 1 px outside its path, so the ring is drawn 1 px in from the edges to
    // avoid being cut off.
    paintRing(p, QRectF(rect()).adjusted(1, 1, -1, -1), appColors().accentText, 2, std::nullopt, spinPhase());
  }

 private:
  QTimer _timer;
};

}  // namespace

// The four tab labels, the selected one and its indicator in the accent text colour.
class TabStrip : public QWidget {
 public:
  explicit TabStrip(QWidget* parent) : QWidget(parent) {
    setFixedHeight(44);
    setCursor(Qt::PointingHandCursor);
    repaintOnThemeChange(this);
  }
  std::function<void(int)> onSelect;
  int selected = 0;
  QStringList labels;
  // Splits the width evenly: 400 px and four labels give cells of 100. The lower bound of 1 avoids
  // a division by zero before the labels are set.
  QRectF cell(int i) const {
    const double w = double(width()) / std::max<qsizetype>(1, labels.size());
    return QRectF(i * w, 0, w, height());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const AppColors& c = appColors();
    p.fillRect(rect(), c.surface);
    p.setFont(pixelFont(14, 600));
    for (int i = 0; i < labels.size(); ++i) {
      const QRectF r = cell(i);
      const QColor colour = i == selected ? c.accentText : c.mutedText;
      p.setPen(colour);
      p.drawText(r, Qt::AlignCenter, labels[i]);
      // The indicator is 3 px high and 12 px short of the cell on both sides, so 76 px wide in a
      // cell of 100.
      if (i == selected) p.fillRect(QRectF(r.left() + 12, r.bottom() - 3, r.width() - 24, 3), colour);
    }
    p.fillRect(QRectF(0, height() - 1, width(), 1), c.divider);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    for (int i = 0; i < labels.size(); ++i) {
      // The callback is tested because an empty std::function throws when called.
      if (cell(i).contains(event->position()) && onSelect) onSelect(i);
    }
  }
};

// Returns a reference to one shared function, so assigning to it changes how links open on all
// media screens.
std::function<bool(const QUrl&)>& MediaScreen::openLink() {
  static std::function<bool(const QUrl&)> open = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  return open;
}

// Builds the bar, the tabs and their pages, then connects the signals and starts the paging last.
// The parameters other and group have been moved from, so the body uses the members otherUserId
// and groupId.
MediaScreen::MediaScreen(DedaroRarod* central, std::optional<QString> other, std::optional<QString> group, QWidget* parent)
    : QWidget(parent), otherUserId(std::move(other)), groupId(std::move(group)), _central(central) {
  setObjectName(QStringLiteral("mediaScreen"));
  setFocusPolicy(Qt::StrongFocus);
  repaintOnThemeChange(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* bar = new QWidget(this);
  bar->setFixedHeight(56);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(8, 0, 18, 0);
  row->setSpacing(8);
  auto* back = new IconButton(Icon::arrowBack, l10n().viewerClose(), bar);
  back->setObjectName(QStringLiteral("mediaBack"));
  // Keeps the keyboard focus on the screen, whose keyPressEvent() handles Esc.
  back->setFocusPolicy(Qt::NoFocus);
  connect(back, &QAbstractButton::clicked, this, [this] { closeMediaPage(this); });
  auto* title = new QLabel(l10n().chatMedia(), bar);
  title->setObjectName(QStringLiteral("mediaTitle"));
  title->setFont(pixelFont(17, 600));
  auto* spinner = new BarSpinner(bar);
  _spinner = spinner;
  row->addWidget(back);
  row->addWidget(title, 1);
  row->addWidget(spinner);
  layout->addWidget(bar);
  _tabs = new TabStrip(this);
  // The order must match MediaIndex::Tab, because the position of a label is used as the tab's
  // number; the views array below follows it too.
  _tabs->labels = {l10n().mediaTabMedia(), l10n().mediaTabLinks(), l10n().mediaTabDocs(), l10n().mediaTabVoice()};
  _tabs->onSelect = [this](int i) { setTab(i); };
  layout->addWidget(_tabs);
  _pages = new QStackedWidget(this);
  layout->addWidget(_pages, 1);
  _grid = new MediaGrid(this);
  // The media tab has the grid, so the lists start at links and _lists is offset by one from the
  // tab number.
  _lists[0] = new MediaList(this, MediaIndex::Tab::links);
  _lists[1] = new MediaList(this, MediaIndex::Tab::docs);
  _lists[2] = new MediaList(this, MediaIndex::Tab::voice);
  QWidget* views[4] = {_grid, _lists[0], _lists[1], _lists[2]};
  for (int i = 0; i < 4; ++i) {
    // Each tab: its view, or its empty text in the same place.
    auto* page = new QStackedWidget(_pages);
    page->addWidget(views[i]);
    _empty[i] = new QLabel(emptyText(MediaIndex::Tab(i)), page);
    _empty[i]->setObjectName(QStringLiteral("mediaEmpty"));
    _empty[i]->setAlignment(Qt::AlignCenter);
    page->addWidget(_empty[i]);
    _pages->addWidget(page);
  }
  // Sets the palettes from the current theme. It is called once by hand and then on each theme
  // change, and it needs the four empty labels to exist, so it stands after the loop.
  const auto recolour = [this, bar, title] {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, appColors().background);
    pal.setColor(QPalette::WindowText, appColors().text);
    setPalette(pal);
    setAutoFillBackground(true);
    QPalette muted = pal;
    muted.setColor(QPalette::WindowText, appColors().mutedText);
    for (QLabel* label : _empty) label->setPalette(muted);
    title->setPalette(pal);
    bar->setPalette(pal);
  };
  recolour();
  if (ThemeController* theme = ThemeController::instance()) connect(theme, &ThemeController::changed, this, recolour);
  // The null scheduler makes the pager choose its default. As a child of the screen it goes with
  // it, which also stops the paging.
  _pager = new HistoryPager(central, otherUserId, groupId, nullptr, this);
  // Connected before start(), which emits runningChanged(true) from within the call; if there is
  // nothing older to load, false follows at once.
  connect(_pager, &HistoryPager::runningChanged, this, [this, spinner](bool on) {
    spinner->setSpinning(on);
    if (!on) refresh();  // the last page in, without waiting for the state's next notification
  });
  if (central) connect(central, &DedaroRarod::changed, this, [this] { refresh(); });
  spinner->setSpinning(false);
  // Shows what is already loaded before the first older page arrives.
  refresh();
  _pager->start();
}

MediaScreen::~MediaScreen() = default;

bool MediaScreen::loading() const { return _pager->running(); }

int MediaScreen::currentTab() const { return _tabs->selected; }

void MediaScreen::setTab(int tab) {
  // Out-of-range numbers go to the nearest tab, so 7 selects 3, and the strip and the stacked
  // pages stay on the same one.
  _tabs->selected = std::clamp(tab, 0, 3);
  _pages->setCurrentIndex(_tabs->selected);
  _tabs->update();
}

// Null for the media tab, which the grid shows. Links, docs and voice are tabs 1 to 3 and sit at 0
// to 2.
MediaList* MediaScreen::list(MediaIndex::Tab tab) const {
  return tab == MediaIndex::Tab::media ? nullptr : _lists[int(tab) - 1];
}

QString MediaScreen::emptyText(MediaIndex::Tab tab) const {
  switch (tab) {
    case MediaIndex::Tab::media: return l10n().mediaEmptyMedia();
    case MediaIndex::Tab::links: return l10n().mediaEmptyLinks();
    case MediaIndex::Tab::docs: return l10n().mediaEmptyDocs();
    case MediaIndex::Tab::voice: return l10n().mediaEmptyVoice();
  }
  return {};
}

// Finds the chat's messages, lets the index work out the difference and passes it on to the views.
// A group id takes precedence over a user id, both for the key and for the map searched.
void MediaScreen::refresh() {
  if (!_central) return;
  const QString key = groupId ? *groupId : otherUserId.value_or(QString());
  const auto& map = groupId ? _central->groupHistory : _central->history;
  // An unknown chat is treated as one without messages, so entries listed before are removed. A
  // static vector lets the pointer refer to it without copying any history.
  static const std::vector<RerazuRoziviv> none;
  const std::vector<RerazuRoziviv>* messages = &none;
  for (const auto& [chat, list] : map) {
    if (chat == key) {
      messages = &list;
      break;
    }
  }
  // The central state also notifies about other things; without a change in this chat's messages
  // the views are left alone.
  if (!_index.update(*messages)) return;
  // The views must hear of new counts after the index has changed, as their scroll ranges depend
  // on them.
  _grid->updateCount(int(_index.list(MediaIndex::Tab::media).size()));
  for (MediaList* list : _lists) list->refresh();
  for (int i = 0; i < 4; ++i) {
    // The cast holds because the constructor adds nothing but QStackedWidgets to _pages. In each,
    // index 0 is the view and 1 the empty text.
    auto* page = static_cast<QStackedWidget*>(_pages->widget(i));
    page->setCurrentIndex(_index.list(MediaIndex::Tab(i)).empty() ? 1 : 0);
  }
}

// Names appear just in groups; in a chat with one person the result is empty and subtitle() shows
// the time alone. The user's own messages get a fixed word, and a sender who is not found gets the
// unknown text.
std::optional<QString> MediaScreen::senderName(const RerazuRoziviv& m) const {
  if (!groupId || !_central) return std::nullopt;
  if (_central->myUserId && m.senderId() == *_central->myUserId) return l10n().youSelf();
  if (auto user = _central->findUser(m.senderId())) return _central->resolve(*user);
  return l10n().chatUnknown();
}

QString MediaScreen::when(const RerazuRoziviv& m) {
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(m.createdAt().millisSinceEpoch()).toLocalTime();
  const QString name = dateLocale();
  // The locale is given with its country here, while other names go to QLocale as they are.
  const QLocale locale(name == u"sr_Latn" ? QStringLiteral("sr_Latn_RS") : name);
  // English has the month before the day; the other languages have the day first, with dots.
  const QString pattern = name == u"en" ? QStringLiteral("MMM d, yyyy HH:mm") : QStringLiteral("d. MMM yyyy. HH:mm");
  return locale.toString(local, pattern);
}

QString MediaScreen::subtitle(const RerazuRoziviv& m) const {
  const std::optional<QString> name = senderName(m);
  return name ? *name + QStringLiteral(" · ") + when(m) : when(m);
}

void MediaScreen::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    closeMediaPage(this);
    return;
  }
  QWidget::keyPressEvent(event);
}

void MediaScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Deferred to the event loop so that the focus is set after the show has been handled; key
  // events such as Esc need it.
  QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
}

void MediaScreen::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), appColors().background); }

// The grid.

MediaGrid::MediaGrid(MediaScreen* screen) : SquareGridView(kTileMax, kTileGap, kTilePad, screen), _screen(screen) {
  setObjectName(QStringLiteral("mediaGrid"));
  setFrameShape(QFrame::NoFrame);
  viewport()->setCursor(Qt::PointingHandCursor);
  // Connected to the viewport because a scroll area paints there; updating the outer widget would
  // not redraw the tiles.
  connect(&MediaViews::instance(), &MediaViews::repaint, viewport(), qOverload<>(&QWidget::update));
  connect(&MediaViews::instance(), &MediaViews::contentChanged, viewport(), qOverload<>(&QWidget::update));
  onClickAt = [this](int i) { open(i); };
  onMoreAt = [this](int i) {
    const auto& items = _screen->index().list(MediaIndex::Tab::media);
    // The number is checked against the list as it is now, before the unchecked access.
    if (i >= 0 && i < int(items.size())) detached(saveMediaAs(_screen, *items[std::size_t(i)].message.media()));
  };
}

// Opens a video directly, but a picture just when its bytes are at hand. The media is dereferenced
// unchecked: a message gets into the media list only with a media URL, and so with media.
void MediaGrid::open(int i) {
  const auto& items = _screen->index().list(MediaIndex::Tab::media);
  if (i < 0 || i >= int(items.size())) return;
  const RerazuRoziviv& m = items[std::size_t(i)].message;
  const nlohmann::ordered_json& media = *m.media();
  MediaViews& views = MediaViews::instance();
  if (m.mediaType() == media_type::kVideo) {
    openVideo(_screen, media);
    return;
  }
  // A picture whose bytes are not there yet does not react.
  const std::optional<QByteArray> bytes = views.bytesAtHand(media);
  if (!bytes) return;
  // A viewer set on MediaViews takes precedence and receives the whole gallery; otherwise
  // openPicture() gets the central state instead.
  if (views.openImageViewer) {
    views.openImageViewer(_screen, *bytes, media, _screen->index().gallery());
  } else {
    detached(openPicture(_screen, media, bytes, _screen->central()));
  }
}

// Paints one tile from whatever is there: a video's thumbnail under a play sign, a picture, a
// broken sign or a ring. The painter's state is saved at the start, so both ways out after that
// have to restore it, or the clip would carry over to the next tile.
void MediaGrid::paintCell(QPainter& p, int i, const QRectF& cell, bool) {
  const auto& items = _screen->index().list(MediaIndex::Tab::media);
  if (i < 0 || i >= int(items.size())) return;
  const RerazuRoziviv& m = items[std::size_t(i)].message;
  const nlohmann::ordered_json& media = *m.media();
  const AppColors& c = appColors();
  MediaViews& views = MediaViews::instance();
  p.save();
  // A picture that covers the tile can be larger than it in one direction; the clip keeps it off
  // the neighbours.
  p.setClipRect(cell);
  if (m.mediaType() == media_type::kVideo) {
    // The dark ground stays visible when the video has no thumbnail or it gives no image.
    p.fillRect(cell, QColor(0, 0, 0, int(0.87 * 255)));
    if (const auto thumb = mediaText(media, "thumbnail")) {
      const QImage image = views.thumbnail(*thumb);
      if (!image.isNull()) paintCover(p, image, cell);
    }
    paintChatIcon(p, ChatIcon::playCircle, QRectF(cell.center() - QPointF(17, 17), QSizeF(34, 34)), Qt::white);
    p.restore();
    return;
  }
  // Loads start only for tiles being painted, that is on screen.
  const MediaViews::Load load = views.pictureLoad(media);
  const std::optional<QByteArray> bytes = load == MediaViews::Load::ready ? views.bytesAtHand(media) : std::nullopt;
  // The suffix gives the grid a cache key apart from the plain message id.
  const QString key = m.id() + QStringLiteral(":grid");
  QImage image;
  // Twice the largest tile in device pixels: a pixel ratio of 1.5 gives 180 * 2 * 1.5 = 540.
  if (bytes) image = views.decoded(key, *bytes, int(std::ceil(p.device()->devicePixelRatioF() * kTileMax * 2)));
  if (!image.isNull()) {
    // The image is tested before the load state, so a decoded picture is shown whatever that state
    // says. Bytes that arrived but cannot be decoded end in the broken branch through
    // brokenPicture().
    paintCover(p, image, cell);
  } else if (load == MediaViews::Load::failed || load == MediaViews::Load::gone || views.brokenPicture(key)) {
    p.fillRect(cell, c.surface);
    paintChatIcon(p, ChatIcon::brokenImage, QRectF(cell.center() - QPointF(14, 14), QSizeF(28, 28)), c.mutedText);
  } else {
    p.fillRect(cell, c.surface);
    // Leaves a mark that paintEvent() collects after all tiles are painted, to ask for the next
    // frame.
    views.markSpinning();
    paintRing(p, QRectF(cell.center() - QPointF(8, 8), QSizeF(16, 16)), c.mutedText, 2, std::nullopt, spinPhase());
  }
  p.restore();
}

void MediaGrid::paintEvent(QPaintEvent* event) {
  SquareGridView::paintEvent(event);
  // One repaint is queued per frame that had a ring, so the animation stops by itself once no
  // painted tile is loading.
  if (MediaViews::instance().takeSpun()) QTimer::singleShot(33, viewport(), qOverload<>(&QWidget::update));
}

// The lists.

MediaList::MediaList(MediaScreen* screen, MediaIndex::Tab tab) : QAbstractScrollArea(screen), _screen(screen), _tab(tab) {
  setObjectName(tab == MediaIndex::Tab::links ? QStringLiteral("mediaLinks")
                : tab == MediaIndex::Tab::docs ? QStringLiteral("mediaDocs")
                                               : QStringLiteral("mediaVoice"));
  setFrameShape(QFrame::NoFrame);
  viewport()->setCursor(Qt::PointingHandCursor);
  connect(&MediaViews::instance(), &MediaViews::repaint, viewport(), qOverload<>(&QWidget::update));
  // Only voice rows show the player's state, so the other lists need not repaint while it plays.
  if (_tab == MediaIndex::Tab::voice) {
    connect(&bubbleVoicePlayer(), &VoicePlayer::changed, viewport(), qOverload<>(&QWidget::update));
  }
}

int MediaList::count() const { return int(_screen->index().list(_tab).size()); }

// The fixed height of this tab's rows, which lets rowRect() and rowAt() calculate positions
// without walking the list. Documents and voice notes have their content, 10 px above and below,
// and 1 px for the divider, so a voice row is 61 px.
double MediaList::rowHeight() const {
  switch (_tab) {
    case MediaIndex::Tab::links: return 58;
    case MediaIndex::Tab::docs: return DocumentContent{std::nullopt, false}.size().height() + 20 + 1;
    default: return 40 + 20 + 1;
  }
}

// The row's place in the viewport after scrolling. It is 1 px shorter than the row height, and
// that last pixel holds the divider.
QRectF MediaList::rowRect(int i) const {
  return QRectF(0, kPad + i * rowHeight() - verticalScrollBar()->value(), viewport()->width(), rowHeight() - 1);
}

// The reverse of rowRect(): adds the scroll offset, takes off the top padding and divides. In the
// links tab 130 px below the padding is 130 / 58, so row 2. Points in the top padding or below the
// last row give -1.
int MediaList::rowAt(QPointF point) const {
  const double y = point.y() + verticalScrollBar()->value() - kPad;
  // Needed before the division, because the cast rounds toward zero and would turn a point just
  // above the first row into row 0.
  if (y < 0) return -1;
  const int i = int(y / rowHeight());
  return i < count() ? i : -1;
}

// Fits the scroll bar to the present number of rows and the viewport's height. It has to run when
// either changes, hence the calls from MediaScreen::refresh() and resizeEvent(). Ten links take
// 580 px plus the padding; content shorter than the viewport gets a range of 0.
void MediaList::refresh() {
  const int total = int(std::ceil(2 * kPad + count() * rowHeight()));
  verticalScrollBar()->setRange(0, std::max(0, total - viewport()->height()));
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setSingleStep(int(rowHeight()));
  viewport()->update();
}

void MediaList::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  refresh();
}

// The part of a document or voice row that reacts to clicks; painting uses the same rectangle. The
// 10 px at the top match the 20 px that rowHeight() adds.
QRectF MediaList::contentRect(const QRectF& row) const {
  const double h = _tab == MediaIndex::Tab::docs ? DocumentContent{std::nullopt, false}.size().height() : 40;
  const double w = _tab == MediaIndex::Tab::docs ? DocumentContent::kWidth : 240;
  return QRectF(row.left() + 16, row.top() + 10, w, h);
}

// Paints just the rows in view, from the one at the top edge until a row starts below the bottom,
// so the cost does not grow with the list. The member painted holds the number of rows drawn in
// the last pass.
void MediaList::paintEvent(QPaintEvent* event) {
  QPainter p(viewport());
  p.setRenderHint(QPainter::Antialiasing);
  const AppColors& c = appColors();
  p.fillRect(event->rect(), c.background);
  const auto& items = _screen->index().list(_tab);
  // While the top padding is in view rowAt() gives -1, which means starting at row 0.
  const int first = std::max(0, rowAt(QPointF(0, 0)));
  painted = 0;
  for (int i = first; i < int(items.size()); ++i) {
    const QRectF row = rowRect(i);
    if (row.top() > viewport()->height()) break;
    ++painted;
    const MediaIndex::Entry& e = items[std::size_t(i)];
    const QString subtitle = _screen->subtitle(e.message);
    if (_tab == MediaIndex::Tab::links) {
      paintViewerIcon(p, ViewerIcon::link, QRectF(row.left() + 16, row.center().y() - 11, 22, 22), c.accentText);
      const double x = row.left() + 16 + 22 + 16;
      // Text begins at 54 px and ends 16 px before the right edge, which leaves 330 px in a row of
      // 400.
      const double w = row.right() - 16 - x;
      const QFont main = pixelFont(14);
      p.setFont(main);
      p.setPen(c.text);
      p.drawText(QRectF(x, row.top() + 9, w, 20), Qt::AlignLeft | Qt::AlignVCenter,
                 QFontMetricsF(main).elidedText(e.link, Qt::ElideRight, w));
      const QFont small = pixelFont(12);
      p.setFont(small);
      p.setPen(c.mutedText);
      p.drawText(QRectF(x, row.top() + 30, w, 18), Qt::AlignLeft | Qt::AlignVCenter,
                 QFontMetricsF(small).elidedText(subtitle, Qt::ElideRight, w));
    } else {
      const QRectF content = contentRect(row);
      if (_tab == MediaIndex::Tab::docs) {
        paintDocumentContent(p, DocumentContent{e.message.media(), false}, content, c, spinPhase());
      } else {
        paintVoiceContent(p, VoiceContent::of(e.message.media(), false), bubbleVoicePlayer(), content, c, spinPhase());
      }
      // The space right of the content, with 16 px on both sides: for a voice note in a row of 400
      // it runs from 272 to 384, so 112 px.
      const QRectF rest(content.right() + 16, row.top(), row.right() - 16 - content.right() - 16, row.height());
      const QFont small = pixelFont(12);
      p.setFont(small);
      p.setPen(c.mutedText);
      // Cut at the left, so in a narrow row the sender's name is lost first and the time at the
      // end stays readable.
      p.drawText(rest, Qt::AlignRight | Qt::AlignVCenter, QFontMetricsF(small).elidedText(subtitle, Qt::ElideLeft, rest.width()));
    }
    p.fillRect(QRectF(row.left(), row.bottom(), row.width(), 1), c.divider);
  }
  // Collects the marks left by spinning content in this pass and asks for one more frame, as the
  // grid does.
  if (MediaViews::instance().takeSpun()) QTimer::singleShot(33, viewport(), qOverload<>(&QWidget::update));
}

// Decides by tab what a left click does: a link reacts on its whole row, documents and voice notes
// just on their content. The row number is valid for the unchecked access because rowAt() tests it
// against the current count.
void MediaList::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const int i = rowAt(event->position());
  if (i < 0) return;
  const MediaIndex::Entry& e = _screen->index().list(_tab)[std::size_t(i)];
  if (_tab == MediaIndex::Tab::links) {
    // A link that gives no acceptable address stays listed, but a click on it does nothing.
    if (const std::optional<QUrl> url = MediaIndex::linkAddress(e.link)) MediaScreen::openLink()(*url);
    return;
  }
  const QRectF content = contentRect(rowRect(i));
  if (_tab == MediaIndex::Tab::docs) {
    if (content.contains(event->position())) detached(openMediaFile(_screen, *e.message.media()));
    return;
  }
  double fraction = 0;
  const VoiceContent voice = VoiceContent::of(e.message.media(), false);
  VoicePlayer& player = bubbleVoicePlayer();
  // hitVoice() tells the button from the wave and receives fraction to fill in; the value is used
  // just for a hit on the wave, as the place to seek to.
  switch (hitVoice(voice, player, content, event->position(), &fraction)) {
    case VoiceHit::button: detached(player.toggle(*e.message.media())); break;
    case VoiceHit::wave: detached(player.seek(fraction)); break;
    case VoiceHit::none: break;
  }
}

}  // namespace bw
