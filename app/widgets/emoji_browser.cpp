/*
 * Runs the emoji browser: a tab or the search field chooses a list, the grid shows it, and clicks
 * go out as an emoji or a sticker. rebuild brings the tab buttons, the grid and the empty text in
 * line with `_tab`, the search and `_mostUsed`, so it has to follow a change to them. Opening
 * shows what the stores hold already, and loadStores brings in the rest. The tone chooser is a
 * dialog of its own that reports back through callbacks, which hold the browser by QPointer
 * because it may be gone by then.
 */
#include "app/widgets/emoji_browser.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>

#include <cmath>

#include "app/l10n/tr.h"
#include "app/services/core/detached.h"
#include "app/theme/theme_controller.h"
#include "app/utils/life_guard.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/emoji_grid.h"
#include "app/widgets/emoji_pixmap_cache.h"
#include "app/widgets/emoji_stores.h"
#include "app/widgets/icon_button.h"
#include "app/widgets/navigator.h"
#include "app/widgets/panel_icons.h"

namespace bw {
namespace {

IconButton::Painter panelIcon(PanelIcon icon) {
  return [icon](QPainter& p, const QRectF& box, const QColor& color) { paintPanelIcon(p, icon, box, color); };
}

}  // namespace

// `index` is the position in twemojiCategories(), so the cases must keep the catalogue's order;
// another index gives an empty name.
QString _categoryName(int index) {
  const AppLocalizations& t = l10n();
  switch (index) {
    case 0: return t.emojiCategorySmileys();
    case 1: return t.emojiCategoryPeople();
    case 2: return t.emojiCategoryNature();
    case 3: return t.emojiCategoryFood();
    case 4: return t.emojiCategoryTravel();
    case 5: return t.emojiCategoryActivities();
    case 6: return t.emojiCategoryObjects();
    case 7: return t.emojiCategorySymbols();
    case 8: return t.emojiCategoryFlags();
    default: return {};
  }
}

// ---- The tone chooser ----

ToneOptionsView::ToneOptionsView(QList<const StickerInfo*> options, QString markedKey, QWidget* parent)
    : QWidget(parent), _options(std::move(options)), _marked(std::move(markedKey)) {
  setObjectName(QStringLiteral("emojiOptions"));
  setCursor(Qt::PointingHandCursor);
  setFixedSize(sizeHint());
  repaintOnThemeChange(this);
}

// The last item has no gap after it, so one gap is added to the row's width. For example, items of
// 40 with gaps of 4 in a row of 260 give 264 / 44 = 6, where 260 / 44 would give 5. The row must
// hold at least one item, because the result is used as a divisor.
int ToneOptionsView::perRow() const { return int((kRowWidth + kSpacing) / (kItem + kSpacing)); }

QSize ToneOptionsView::sizeHint() const {
  // Rounds up: 7 options at 6 a row make (7 + 5) / 6 = 2 rows. The max below keeps an empty list
  // from getting a negative height.
  const int rows = int((_options.size() + perRow() - 1) / perRow());
  return QSize(int(kRowWidth), int(std::ceil(rows * kItem + std::max(0, rows - 1) * kSpacing)));
}

QRectF ToneOptionsView::optionRect(int index) const {
  const int n = perRow();
  const int row = index / n, column = index % n;
  // Each row is centred: the last one may hold fewer options.
  const int inRow = std::min<int>(n, int(_options.size()) - row * n);
  const double rowWidth = inRow * kItem + (inRow - 1) * kSpacing;
  // With the 7 options above, index 6 is alone in row 1: 40 wide, it starts at (260 - 40) / 2 =
  // 110.
  const double left = (kRowWidth - rowWidth) / 2;
  return QRectF(left + column * (kItem + kSpacing), row * (kItem + kSpacing), kItem, kItem);
}

void ToneOptionsView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const AppColors& c = appColors();
  const qreal dpr = devicePixelRatioF();
  for (int i = 0; i < _options.size(); ++i) {
    const QRectF r = optionRect(i);
    if (_options[i]->key == _marked) {
      QColor mark = c.accent;
      mark.setAlphaF(0.18);
      p.setPen(Qt::NoPen);
      p.setBrush(mark);
      p.drawRoundedRect(r, 8, 8);
    }
    const QRectF image = r.adjusted(6, 6, -6, -6);
    const QPixmap pixmap = EmojiPixmapCache::instance().pixmap(_options[i]->key, image.width(), dpr);
    // A null pixmap leaves the cell blank for this paint.
    if (!pixmap.isNull()) p.drawPixmap(image.topLeft(), pixmap);
  }
}

void ToneOptionsView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  for (int i = 0; i < _options.size(); ++i) {
    // Tests the same rectangles that paintEvent uses, so a release in the gap between two options
    // picks nothing.
    if (optionRect(i).contains(event->position())) {
      if (onPick) onPick(*_options[i]);
      // Nothing of the view is read after `onPick`, which closes the dialog around it.
      return;
    }
  }
}

// Returns as soon as the dialog is open; the answer arrives through `onPick` or `onSend`, and
// cancelling calls neither. The address of `base` is kept for the callbacks, so it must be an
// entry that outlives the dialog and not a temporary.
QDialog* showEmojiOptions(QWidget* context, const StickerInfo& base, std::function<void(const StickerInfo&)> onPick,
                          std::function<void(const StickerInfo&)> onSend) {
  QList<const StickerInfo*> options{&base};
  options += skinToneVariants(base);
  // The entry marked (and sent as a sticker) is the one preferred when the chooser opens.
  const StickerInfo* marked = &EmojiTonePrefs::preferred(base);

  auto* dialog = new QDialog();
  dialog->setObjectName(QStringLiteral("emojiOptionsDialog"));
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(20, 20, 20, 14);
  auto* view = new ToneOptionsView(options, marked->key);
  layout->addWidget(view, 0, Qt::AlignHCenter);
  layout->addSpacing(14);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  auto* cancel = new QPushButton(l10n().dialogCancel());
  cancel->setObjectName(QStringLiteral("emojiOptionsCancel"));
  cancel->setAutoDefault(false);
  row->addWidget(cancel);
  QPushButton* send = nullptr;
  // Without `onSend` there is no send button, which is why the click handler below calls it
  // untested.
  if (onSend) {
    send = new QPushButton(l10n().panelSendAsSticker());
    send->setObjectName(QStringLiteral("emojiOptionsSend"));
    const AppColors& c = appColors();
    send->setIcon(panelIconImage(PanelIcon::send, c.onAccent));
    send->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 6px; padding: 6px 14px; }")
                            .arg(c.accent.name(), c.onAccent.name()));
    send->setDefault(true);
    row->addWidget(send);
  }
  layout->addLayout(row);

  const StickerInfo* baseEntry = &base;
  view->onPick = [dialog, baseEntry, onPick](const StickerInfo& option) {
    dialog->accept();
    // Remembered before `onPick` runs, so that a caller who redraws there asks for the preferred
    // tone after the choice was passed on.
    EmojiTonePrefs::remember(*baseEntry, option);
    if (onPick) onPick(option);
  };
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  if (send) {
    QObject::connect(send, &QPushButton::clicked, dialog, [dialog, marked, onSend] {
      dialog->accept();
      onSend(*marked);
    });
  }
  // Nobody awaits this dialog and openDialogOver turns deletion on close off, so the deletion is
  // tied to `finished` here.
  QObject::connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
  openDialogOver(context, dialog);
  if (send) send->setFocus();
  return dialog;
}

// ---- The browser ----

EmojiBrowser::EmojiBrowser(bool sendsStickers, QWidget* parent) : QWidget(parent), _sendsStickers(sendsStickers) {
  setObjectName(QStringLiteral("emojiBrowser"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(6, 4, 8, 4);
  row->setSpacing(0);
  const auto addTab = [&](PanelIcon icon, int tab) {
    auto* button = new IconButton(panelIcon(icon), QString());
    button->setObjectName(QStringLiteral("emojiTab%1").arg(tab));
    button->setCheckable(true);
    button->setFixedSize(32, 32);
    connect(button, &QAbstractButton::clicked, this, [this, tab] {
      // A search takes precedence over the tab, so it has to go or the click would not change the
      // list. `_search` is created further down and read only at the click.
      _search->clear();
      selectTab(tab);
    });
    _tabButtons.append(button);
    row->addWidget(button);
  };
  // The order counts: button 0 is "Most used" and button i is category i - 1, as rebuild and
  // retranslate assume.
  addTab(PanelIcon::clock, kMostUsed);
  for (int i = 0; i < int(twemojiCategories().size()); ++i) addTab(categoryIcon(i), i);

  _search = new QLineEdit();
  _search->setObjectName(QStringLiteral("emojiSearch"));
  _search->setClearButtonEnabled(true);
  _search->setMinimumWidth(120);
  _search->setFixedHeight(36);
  _search->addAction(panelIconImage(PanelIcon::search, appColors().mutedText), QLineEdit::LeadingPosition);
  connect(_search, &QLineEdit::textChanged, this, [this] { rebuild(); });
  if (_sendsStickers) {
    row->addSpacing(6);
    row->addWidget(_search, 1);
    column->addLayout(row);
  } else {
    // The picker is narrow: the search takes a row of its own under the buttons.
    row->addStretch(1);
    column->addLayout(row);
    auto* searchRow = new QHBoxLayout();
    searchRow->setContentsMargins(8, 0, 8, 4);
    searchRow->addWidget(_search);
    column->addLayout(searchRow);
  }

  _body = new QStackedWidget();
  _grid = new EmojiGridView();
  // The grid keeps the listed base entries and gets the preferred tone through this function, so a
  // new preference needs a repaint and not a new list. A click therefore passes the shown entry,
  // while `onMore` passes the listed one.
  _grid->shownFor = [](const StickerInfo& listed) -> const StickerInfo& { return EmojiTonePrefs::preferred(listed); };
  _grid->tooltipFor = [](const StickerInfo& listed) { return tooltipFor(listed); };
  _grid->onClick = [this](const StickerInfo& shown) { _insert(shown); };
  _grid->onMore = [this](const StickerInfo& listed) { _more(listed); };
  _empty = new QLabel();
  _empty->setObjectName(QStringLiteral("emojiEmpty"));
  _empty->setAlignment(Qt::AlignCenter);
  _empty->setTextFormat(Qt::PlainText);
  _empty->setProperty("role", QStringLiteral("muted"));
  _body->addWidget(_grid);
  _body->addWidget(_empty);
  column->addWidget(_body, 1);

  // Both calls use the buttons, the search field and the stacked views, so they come last.
  retranslate();
  startOpening();
}

void EmojiBrowser::startOpening() {
  // The first category and no search; the most-used list as the stores hold it now (empty before
  // the first load of the run), and "Most used" first when it lists anything.
  _tab = 0;
  {
    // Keeps clear() from running rebuild through textChanged while the tab and the most-used list
    // are still the old ones; one rebuild follows below.
    const QSignalBlocker quiet(_search);
    _search->clear();
  }
  _mostUsed = FrequentEmoji::items();
  if (!_mostUsed.isEmpty()) _tab = kMostUsed;
  rebuild();
  // Not awaited: the browser can be used while the stores load.
  detached(loadStores());
}

QCoro::Task<> EmojiBrowser::loadStores() {
  const LifeGuard alive(this);
  auto tones = guarded(this, EmojiTonePrefs::load());
  // Ends here when the guarded load comes back false or the browser is gone; its members must not
  // be touched after that.
  if (!co_await std::move(tones) || !alive) co_return;
  // The tones change which variant a cell shows, not the list of the tab, so the scroll position
  // can stay.
  rebuild(true);
  auto frequent = guarded(this, FrequentEmoji::load());
  if (!co_await std::move(frequent) || !alive) co_return;
  const bool wasEmpty = _mostUsed.isEmpty();
  _mostUsed = FrequentEmoji::items();
  // Moves to "Most used" just when that list was empty before and the first category is still
  // selected; another tab chosen meanwhile is kept.
  if (wasEmpty && !_mostUsed.isEmpty() && _tab == 0) _tab = kMostUsed;
  _storesLoaded = true;
  rebuild();
}

void EmojiBrowser::selectTab(int tab) {
  _tab = tab;
  rebuild();
}

QList<const StickerInfo*> EmojiBrowser::currentList() const {
  // Blanks alone are no search. rebuild trims in the same way, so the tab buttons and the list
  // agree on whether one is running.
  const QString query = _search->text().trimmed();
  if (!query.isEmpty()) {
    // Base entries of every category whose English name holds the text, in catalogue order.
    QList<const StickerInfo*> found;
    for (const StickerCategory& category : twemojiCategories()) {
      for (const StickerInfo* entry : panelStickers(category)) {
        if (entry->name.contains(query, Qt::CaseInsensitive)) found.append(entry);
      }
    }
    return found;
  }
  if (_tab == kMostUsed) return _mostUsed;
  // Indexed without a check, so selectTab must be given kMostUsed or the number of an existing
  // category.
  return panelStickers(twemojiCategories()[_tab]);
}

QString EmojiBrowser::tooltipFor(const StickerInfo& listed) {
  const QString& name = EmojiTonePrefs::preferred(listed).name;
  // The name is that of the preferred tone, but the variants are looked up for the listed base
  // entry.
  return skinToneVariants(listed).isEmpty() ? l10n().panelTipSticker(name) : l10n().panelTipTones(name);
}

void EmojiBrowser::rebuild(bool keepScroll) {
  const bool searching = !_search->text().trimmed().isEmpty();
  for (int i = 0; i < _tabButtons.size(); ++i) {
    // Button 3, for example, stands for category 2.
    const int tab = i == 0 ? kMostUsed : i - 1;
    // A click toggles a checkable button by itself; setting each one again keeps the current tab
    // marked when it is clicked twice. During a search none is marked.
    _tabButtons[i]->setChecked(!searching && tab == _tab);
  }
  const QList<const StickerInfo*> list = currentList();
  if (list.isEmpty()) {
    _body->setCurrentWidget(_empty);
    // Emptied too, so the hidden grid does not hold on to the previous list.
    _grid->setEntries({});
    return;
  }
  _body->setCurrentWidget(_grid);
  // `keepScroll` has effect only if the list is unchanged; then a repaint is enough to show new
  // tones. A different list is always set anew.
  if (keepScroll && list == _grid->entries()) {
    _grid->viewport()->update();
  } else {
    _grid->setEntries(list);
  }
}

void EmojiBrowser::retranslate() {
  _tabButtons[0]->setTooltipText(l10n().panelMostUsed());
  for (int i = 1; i < _tabButtons.size(); ++i) _tabButtons[i]->setTooltipText(_categoryName(i - 1));
  _search->setPlaceholderText(l10n().panelSearchStickers());
  _empty->setText(l10n().panelNoStickers());
}

void EmojiBrowser::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QWidget::changeEvent(event);
}

void EmojiBrowser::_insert(const StickerInfo& entry) {
  // Recorded before the callback, which may close the browser. `_mostUsed` is not read again here,
  // so the cells keep their places until the next opening.
  FrequentEmoji::use(entry);
  if (onEmoji) onEmoji(entry.emoji());
}

void EmojiBrowser::_send(const StickerInfo& entry) {
  FrequentEmoji::use(entry);
  if (onSticker) onSticker(entry.key);
}

void EmojiBrowser::_more(const StickerInfo& entry) {
  // Without variants there is nothing to choose, so the entry is sent or inserted at once,
  // depending on what this browser is for.
  if (skinToneVariants(entry).isEmpty()) {
    const StickerInfo& shown = EmojiTonePrefs::preferred(entry);
    if (_sendsStickers) {
      _send(shown);
    } else {
      _insert(shown);
    }
    return;
  }
  const QPointer<EmojiBrowser> self(this);
  std::function<void(const StickerInfo&)> onSend;
  // Left empty otherwise, and the chooser then offers no send button.
  if (_sendsStickers) {
    onSend = [self](const StickerInfo& chosen) {
      if (self) self->_send(chosen);
    };
  }
  showEmojiOptions(this, entry,
                   [self](const StickerInfo& picked) {
                     if (!self) return;
                     // `self` is tested again after this call, because the `onEmoji` callback in
                     // it may take the browser away.
                     self->_insert(picked);
                     // The grid shows the new choice.
                     if (self) self->rebuild(true);
                   },
                   onSend);
}

}  // namespace bw
