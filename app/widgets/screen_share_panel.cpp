/*
 * Lets the user pick a screen or a window to share, and reports the pick or a cancel through the
 * two callbacks given to the constructor. `_known` holds the sources by id: `_load` fills it,
 * signals from the source list change it, and each change is followed by `_rebuild`, which makes
 * the tiles anew. The selection is kept as an id, so it outlives the tiles. A load is a coroutine,
 * so after its wait it checks that the panel still exists and still shows the kind it asked for.
 * `startScreenShareFrom` stands apart and uses no panel state.
 */
#include "app/widgets/screen_share_panel.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/l10n/tr.h"
#include "app/services/core/detached.h"
#include "app/utils/life_guard.h"
#include "app/widgets/call_icons.h"
#include "app/widgets/call_views.h"
#include "app/widgets/list_row.h"

namespace bw {
namespace {

constexpr int kGap = 10;
constexpr int kWidth = 720;
constexpr int kHeight = 520;

// One source: its thumbnail over its name; a tap selects it, a double tap picks it.
class SourceTile : public QAbstractButton {
 public:
  SourceTile(const ShareSource& source, bool selected, QWidget* parent)
      : QAbstractButton(parent), _source(source), _selected(selected) {
    setObjectName(QStringLiteral("shareSource:") + source.id);
    setAccessibleName(source.name);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  std::function<void()> onDoubleTap;
  // Multiplying first keeps the integer rounding below one pixel: a width of 220 gives 2420 / 16 =
  // 151, where 220 / 16 * 11 would give 143.
  int heightForWidth(int w) const override { return w * 11 / 16; }
  bool hasHeightForWidth() const override { return true; }

 protected:
  // Ties the height to the width the grid gave the tile. Fixing the height can bring a second
  // resize, but the same width yields the same height, so it settles.
  void resizeEvent(QResizeEvent* event) override {
    QAbstractButton::resizeEvent(event);
    setFixedHeight(heightForWidth(width()));
  }
  // The base handler is not called, because QWidget's would handle the second press of a double
  // tap as an ordinary press.
  void mouseDoubleClickEvent(QMouseEvent*) override {
    if (onDoubleTap) onDoubleTap();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 2 px pen is centred on the outline, so this 1 px inset keeps its outer half inside the
    // widget.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(QPen(_selected ? callColors::answer : QColor(Qt::transparent), 2));
    p.setBrush(QColor(255, 255, 255, 26));
    p.drawRoundedRect(box, 10, 10);
    const QFont font = callFont(12, _selected ? QFont::Bold : QFont::Normal);
    const int nameHeight = QFontMetrics(font).height() + 10;
    const QRectF picture = box.adjusted(8, 8, -8, -nameHeight);
    if (!_source.thumbnail.isNull()) {
      // Fits the whole thumbnail without distortion: 1920 × 1080 in a 200 × 100 box is limited by
      // the height and becomes about 178 × 100, then is centred.
      const QSizeF size = QSizeF(_source.thumbnail.size()).scaled(picture.size(), Qt::KeepAspectRatio);
      const QRectF target(picture.center() - QPointF(size.width() / 2, size.height() / 2), size);
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(target, _source.thumbnail);
    } else {
      const QRectF icon(picture.center() - QPointF(20, 20), QSizeF(40, 40));
      paintCallIcon(p, CallIcon::screenShare, icon, QColor(255, 255, 255, 138));
    }
    p.setFont(font);
    p.setPen(Qt::white);
    const QRectF name(box.left() + 8, box.bottom() - nameHeight, box.width() - 16, nameHeight - 4);
    p.drawText(name, Qt::AlignVCenter | Qt::AlignHCenter,
               QFontMetrics(font).elidedText(_source.name, Qt::ElideRight, int(name.width())));
  }

 private:
  ShareSource _source;
  bool _selected;
};

QPushButton* pill(const QString& text, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setCursor(Qt::PointingHandCursor);
  b->setFont(callFont(14, QFont::DemiBold));
  return b;
}

void setTabLook(QPushButton* tab, bool current) {
  tab->setStyleSheet(current ? QStringLiteral("QPushButton { background: white; color: black; border: none;"
                                              " border-radius: 16px; padding: 7px 16px; }")
                             : QStringLiteral("QPushButton { background: rgba(255,255,255,38); color: white;"
                                              " border: none; border-radius: 16px; padding: 7px 16px; }"));
}

}  // namespace

// Builds the widgets, then connects the source list, and loads last. `_rebuild` and `_load` use
// the tabs, grid, spinner, share button and timer without null checks, so these must exist before
// either is called. The first `_rebuild` runs on an empty `_known` and so shows the spinner while
// the load is under way.
ScreenSharePanel::ScreenSharePanel(DesktopSourceList* sources, std::function<void(QString)> onPick,
                                   std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent), _sources(sources), _onPick(std::move(onPick)), _onCancel(std::move(onCancel)) {
  setObjectName(QStringLiteral("screenSharePanel"));
  setFixedSize(kWidth, kHeight);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 22, 24, 20);
  column->setSpacing(14);
  auto* title = new QLabel(l10n().callChooseShare(), this);
  title->setFont(callFont(18, QFont::ExtraBold));
  title->setStyleSheet(QStringLiteral("color: white;"));
  column->addWidget(title);
  auto* tabs = new QHBoxLayout;
  tabs->setSpacing(8);
  _screens = pill(l10n().callEntireScreen(), this);
  _screens->setObjectName(QStringLiteral("shareScreens"));
  _windows = pill(l10n().callWindow(), this);
  _windows->setObjectName(QStringLiteral("shareWindows"));
  connect(_screens, &QPushButton::clicked, this, [this] { setKind(Kind::screen); });
  connect(_windows, &QPushButton::clicked, this, [this] { setKind(Kind::window); });
  tabs->addWidget(_screens);
  tabs->addWidget(_windows);
  tabs->addStretch();
  column->addLayout(tabs);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  _grid = new QWidget;
  _gridLayout = new QGridLayout(_grid);
  _gridLayout->setContentsMargins(0, 0, 0, 0);
  _gridLayout->setSpacing(kGap);
  // Keeps a few rows together at the top instead of spreading them over the height of the scroll
  // area.
  _gridLayout->setAlignment(Qt::AlignTop);
  scroll->setWidget(_grid);
  column->addWidget(scroll, 1);
  // Belongs to no layout, so `_rebuild` has to centre and raise it by hand.
  _spinner = new ProgressArc(36, this);
  _spinner->setObjectName(QStringLiteral("shareSpinner"));

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* cancel = pill(l10n().dialogCancel(), this);
  cancel->setObjectName(QStringLiteral("shareCancel"));
  cancel->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: white; border: none; padding: 8px 16px; }"));
  connect(cancel, &QPushButton::clicked, this, [this] {
    if (_onCancel) _onCancel();
  });
  buttons->addWidget(cancel);
  _share = pill(l10n().callShare(), this);
  _share->setObjectName(QStringLiteral("shareConfirm"));
  _share->setStyleSheet(QStringLiteral("QPushButton { background: #2EB67D; color: white; border: none; border-radius: 18px;"
                                       " padding: 8px 20px; } QPushButton:disabled { background: rgba(255,255,255,38);"
                                       " color: rgba(255,255,255,110); }"));
  connect(_share, &QPushButton::clicked, this, [this] {
    if (_selected && _onPick) _onPick(*_selected);
  });
  buttons->addWidget(_share);
  column->addLayout(buttons);

  // Changes count only for the kind shown.
  connect(_sources, &DesktopSourceList::added, this, [this](const ShareSource& s) {
    // Keyed by id, so a source reported twice replaces its entry and still has one tile.
    _known[s.id] = s;
    _rebuild();
  });
  connect(_sources, &DesktopSourceList::removed, this, [this](const QString& id) {
    _known.erase(id);
    // Clearing the selection here makes the `_rebuild` below disable the share button, so a source
    // that is gone cannot be confirmed.
    if (_selected == id) _selected.reset();
    _rebuild();
  });
  connect(_sources, &DesktopSourceList::thumbnailChanged, this, [this](const ShareSource& s) {
    // Without this check the assignment below would insert an unknown id, and a late thumbnail
    // would bring back a source already removed.
    if (!_known.count(s.id)) return;
    _known[s.id] = s;
    _rebuild();
  });
  // Created stopped; `_load` starts it after its first success. The timeout reads `_kind` when it
  // fires, so after a tab switch it refreshes the new kind.
  _timer = new QTimer(this);
  _timer->setInterval(kRefresh);
  connect(_timer, &QTimer::timeout, this, [this] { _sources->refresh(_kind); });
  _rebuild();
  detached(_load());
}

// Counterpart of the `LifeGuard` in `_load`, which may still be waiting when the panel is
// destroyed and must not touch members afterwards.
ScreenSharePanel::~ScreenSharePanel() { LifeGuard::end(this); }

// Choosing the current kind again does nothing, so it keeps the selection and starts no second
// load. Otherwise the old sources and selection are dropped at once, and a load still running for
// the other kind is discarded by the comparison in `_load`.
void ScreenSharePanel::setKind(Kind kind) {
  if (kind == _kind) return;
  _kind = kind;
  _selected.reset();
  _known.clear();
  _loading = true;
  _rebuild();
  detached(_load());
}

void ScreenSharePanel::select(const QString& id) {
  if (!_known.count(id)) return;
  _selected = id;
  _rebuild();
}

// The order is that of the map, by id as text, not the order in which the sources were loaded:
// "10" comes before "2". Tiles therefore keep their relative places when a source is added or
// refreshed.
QStringList ScreenSharePanel::shownIds() const {
  QStringList ids;
  for (const auto& [id, s] : _known)
    if (s.kind == _kind) ids << id;
  return ids;
}

QCoro::Task<> ScreenSharePanel::_load() {
  const LifeGuard alive(this);
  // A copy, because `_kind` can change while the load is awaited.
  const Kind asked = _kind;
  std::optional<std::vector<ShareSource>> list;
  try {
    auto loading = guarded(this, _sources->load(asked));
    list = co_await std::move(loading);
  } catch (...) {
    co_return;  // the panel stays as it was
  }
  // `alive` has to be tested first: the short circuit keeps `_kind` from being read on a destroyed
  // panel.
  if (!alive || !list || asked != _kind) co_return;
  // Drops entries that signals added during the wait, so the loaded list alone decides what is
  // shown.
  _known.clear();
  for (const ShareSource& s : *list) _known[s.id] = s;
  _loading = false;
  const QStringList shown = shownIds();
  // A lone screen leaves nothing to choose, so it is preselected; a lone window is not.
  if (_kind == Kind::screen && shown.size() == 1) _selected = shown.front();
  // Starting a running timer restarts it, so the next refresh comes a full interval after this
  // load.
  _timer->start();
  _rebuild();
}

// Brings all widgets in line with `_kind`, `_known` and `_selected`; call it after changing any of
// them.
void ScreenSharePanel::_rebuild() {
  setTabLook(_screens, _kind == Kind::screen);
  setTabLook(_windows, _kind == Kind::window);
  // `takeAt` gives up the layout item only. The tile stays a child of `_grid` and would remain
  // visible if it were not deleted as well.
  while (QLayoutItem* item = _gridLayout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const QStringList ids = shownIds();
  const int columns = _kind == Kind::screen ? 2 : 3;
  for (int i = 0; i < ids.size(); ++i) {
    const ShareSource& s = _known.at(ids[i]);
    auto* tile = new SourceTile(s, _selected == s.id, _grid);
    // Copied for the lambdas, since the entry `s` refers to may be erased from `_known` before a
    // tap comes.
    const QString id = s.id;
    connect(tile, &QAbstractButton::clicked, this, [this, id] { select(id); });
    tile->onDoubleTap = [this, id] {
      if (_onPick) _onPick(id);
    };
    // Fills row by row: with 3 columns, tile 5 goes to row 1, column 2.
    _gridLayout->addWidget(tile, i / columns, i % columns);
  }
  // Covers all three columns even when two are used: a stretch left from the windows tab would
  // keep an empty third column on the screens tab.
  for (int c = 0; c < 3; ++c) _gridLayout->setColumnStretch(c, c < columns ? 1 : 0);
  _spinner->setVisible(ids.isEmpty());
  _spinner->move((width() - _spinner->width()) / 2, (height() - _spinner->height()) / 2);
  _spinner->raise();
  _share->setEnabled(bool(_selected));
}

void ScreenSharePanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xFF1B1F24));
  p.drawRoundedRect(QRectF(rect()), 16, 16);
}

// Two optionals are nested in the result: the outer one is empty when the guarded wait gave no
// result, the inner one when the start reported no failure. A note is shown when both hold a value
// and `context` is still alive.
QCoro::Task<> startScreenShareFrom(QWidget* context, QString sourceId,
                                   std::function<QCoro::Task<std::optional<QString>>(QString)> start) {
  const LifeGuard alive(context);
  auto starting = guarded(context, start(std::move(sourceId)));
  const std::optional<std::optional<QString>> failure = co_await std::move(starting);
  if (!alive || !failure || !*failure) co_return;
  showCallError(context, **failure);
}

}  // namespace bw
