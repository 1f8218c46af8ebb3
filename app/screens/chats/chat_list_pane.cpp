/*
 * Puts the chat list on screen and turns clicks and keys into opening, selecting, refreshing or
 * deleting chats. Each change of the state runs rebuild(), which renews the model first and then
 * the bar, banner and body that depend on its row count. Selection is a set of chat keys held
 * here; the delegate reads it through a pointer, while the mode and the open chat's key are copied
 * to it by repaintRows(). Code that changes any of these must call repaintRows(), and refreshBar()
 * too if the selection changed. Opening, menus and single deletions are left to callbacks that may
 * be unset.
 */
#include "app/screens/chats/chat_list_pane.h"

#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/l10n/tr.h"
#include "app/screens/chats/chat_list_delegate.h"
#include "app/screens/chats/chat_list_model.h"
#include "app/screens/chats/chat_list_parts.h"
#include "app/services/core/detached.h"
#include "app/services/prefs/drafts.h"
#include "app/state/dedaro_rarod.h"
#include "app/theme/theme_controller.h"
#include "app/utils/errors.h"
#include "app/utils/life_guard.h"
#include "app/widgets/avatar_image.h"
#include "app/widgets/icon_button.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/notice_dialog.h"

namespace bw {

ChatListPane::ChatListPane(DedaroRarod& state, ChatListHooks hooks, QWidget* parent)
    : QWidget(parent), _state(state), _hooks(std::move(hooks)) {
  setObjectName(QStringLiteral("chatListPane"));
  // Esc reaches the pane while selection mode holds its focus.
  setFocusPolicy(Qt::ClickFocus);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  _bar = new ChatListBar(this);
  const auto button = [this](Icon icon, const char* name) {
    auto* b = new IconButton(icon, QString(), _bar);
    b->setObjectName(QString::fromLatin1(name));
    return b;
  };
  _close = button(Icon::close, "chatListClose");
  // Close goes to the front of the bar's row; the others follow at its end in the order of the
  // loop below. refreshBar() decides which of them are visible.
  _bar->row()->insertWidget(0, _close);
  _selectChats = button(Icon::checklist, "chatListSelect");
  _refresh = button(Icon::refresh, "chatListRefresh");
  _newChat = button(Icon::pencil, "chatListNewChat");
  _selectAll = button(Icon::selectAll, "chatListSelectAll");
  _delete = button(Icon::bin, "chatListDelete");
  for (IconButton* b : {_selectChats, _refresh, _newChat, _selectAll, _delete}) _bar->row()->addWidget(b);
  connect(_close, &IconButton::clicked, this, &ChatListPane::toggleSelectMode);
  connect(_selectChats, &IconButton::clicked, this, &ChatListPane::toggleSelectMode);
  // A slot cannot await, so the task is handed to detached() to finish by itself.
  connect(_refresh, &IconButton::clicked, this, [this] { detached(refresh()); });
  connect(_newChat, &IconButton::clicked, this, [this] {
    if (_hooks.openSheet) _hooks.openSheet(*this);
  });
  // One button both selects and deselects. refreshBar() picks its icon and tooltip with the same
  // allSelected() test, so the two must stay in step.
  connect(_selectAll, &IconButton::clicked, this, [this] { allSelected() ? deselectAll() : selectAll(); });
  connect(_delete, &IconButton::clicked, this, [this] { detached(deleteSelected()); });
  layout->addWidget(_bar);

  _banner = new OfflineBanner(this);
  _banner->setObjectName(QStringLiteral("chatListBanner"));
  _banner->hide();
  layout->addWidget(_banner);

  _body = new QStackedWidget(this);
  _spinner = new Spinner(_body);
  _empty = new CentredNote(_body);
  _view = new QListView(_body);
  _view->setObjectName(QStringLiteral("chatListView"));
  _view->setFrameShape(QFrame::NoFrame);
  // Lets the view measure one row and reuse the size for all, which holds because the delegate's
  // height is constant. Rows of different heights would need this off.
  _view->setUniformItemSizes(true);
  _view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  _view->verticalScrollBar()->setSingleStep(24);
  _view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The view's own selection is off because it would be lost when the model resets; keys in
  // _selected survive that and any new order.
  _view->setSelectionMode(QAbstractItemView::NoSelection);
  _view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The view never takes the focus, so Esc reaches the pane's keyPressEvent().
  _view->setFocusPolicy(Qt::NoFocus);
  _view->setMouseTracking(true);
  _view->viewport()->setCursor(Qt::PointingHandCursor);
  // In a scroll area mouse events go to the viewport, so a filter on the view itself would miss
  // them.
  _view->viewport()->installEventFilter(this);
  _model = new ChatListModel(_state, this);
  _delegate = new ChatListDelegate(this);
  // The delegate sees later changes of the set without being told; they only need a repaint.
  _delegate->selected = &_selected;
  _view->setModel(_model);
  _view->setItemDelegate(_delegate);
  connect(_view, &QListView::clicked, this, [this](const QModelIndex& index) { tapRow(index.row()); });
  _body->addWidget(_spinner);
  _body->addWidget(_empty);
  _body->addWidget(_view);
  layout->addWidget(_body, 1);

  connect(&_state, &DedaroRarod::changed, this, &ChatListPane::rebuild);
  // Drafts are part of the stored row items, so a plain repaint would show the old text.
  connect(&DraftKeeper::all(), &DraftMap::changed, this, [this] { _model->refreshShown(); });
  // An avatar picture that arrives repaints the rows on screen; the delegate reads it from the cache.
  connect(&AvatarImages::instance(), &AvatarImages::loaded, this, [this] { _view->viewport()->update(); });
  if (ThemeController* theme = ThemeController::instance()) {
    connect(theme, &ThemeController::changed, this, [this] {
      // The scroll bar's style sheet contains the colours as text and must be made again for a new
      // theme. The rows read the colours as they paint.
      styleScrollBar();
      repaintRows();
    });
  }
  styleScrollBar();
  // Must come last: it uses the model, view, bar, banner and body made above.
  rebuild();
}

ChatListPane::~ChatListPane() = default;

void ChatListPane::rebuild() {
  // A reset lays the rows out later; lay them out now so the old position can be restored.
  const int scroll = _view->verticalScrollBar()->value();
  // The position is read before this call, since a model reset can lose it, and restored only
  // after the layout, when the scroll range is right again. A value past the new end is cut to the
  // range by the scroll bar.
  _model->rebuild();
  _view->doItemsLayout();
  _view->verticalScrollBar()->setValue(scroll);
  refreshBar();
  refreshBanner();
  refreshBody();
}

void ChatListPane::setSelectedKey(std::optional<QString> key) {
  // Setting the same key again costs no repaint.
  if (key == _selectedKey) return;
  _selectedKey = std::move(key);
  repaintRows();
}

void ChatListPane::onOpen(const ChatTarget& target) {
  if (_onOpen) _onOpen(target);
}

void ChatListPane::tapRow(int row) {
  // The model's accessors do not check the row, so it is checked here.
  if (row < 0 || row >= _model->rowCount()) return;
  if (_selectMode) {
    toggle(_model->key(row));
    return;
  }
  // There is no target when the state has dropped a direct chat since the last rebuild; the click
  // then does nothing.
  if (const auto target = _model->target(row)) onOpen(*target);
}

void ChatListPane::toggleSelectMode() {
  _selectMode = !_selectMode;
  // Cleared on the way in and on the way out, so each selection starts empty.
  _selected.clear();
  if (_selectMode) {
    // Without the focus the pane would get no key events, and Esc could not end the mode.
    setFocus(Qt::OtherFocusReason);
  } else {
    clearFocus();
  }
  refreshBar();
  repaintRows();
}

void ChatListPane::toggle(const QString& chatKey) {
  // QSet::remove() returns false when the key was absent, so one call both tests and unselects.
  if (!_selected.remove(chatKey)) _selected.insert(chatKey);
  setFocus(Qt::OtherFocusReason);
  refreshBar();
  repaintRows();
}

void ChatListPane::selectAll() {
  for (int i = 0; i < _model->rowCount(); ++i) _selected.insert(_model->key(i));
  refreshBar();
  repaintRows();
}

void ChatListPane::deselectAll() {
  _selected.clear();
  refreshBar();
  repaintRows();
}

bool ChatListPane::allSelected() const {
  // An empty list counts as not all selected; otherwise the loop would find nothing missing and
  // the button would offer to deselect.
  if (_model->rowCount() == 0) return false;
  for (int i = 0; i < _model->rowCount(); ++i) {
    if (!_selected.contains(_model->key(i))) return false;
  }
  return true;
}

QCoro::Task<> ChatListPane::refresh() {
  // Both loads keep the previous lists on failure and never fail outward.
  auto conversations = _state.loadConversations();
  // A QCoro task starts when it is called, so both loads are under way before the first wait and
  // can overlap.
  auto groups = _state.loadGroups();
  co_await std::move(conversations);
  co_await std::move(groups);
}

QCoro::Task<> ChatListPane::deleteSelected() {
  std::vector<RadizoVaroZovaRozez> entries;
  for (int i = 0; i < _model->rowCount(); ++i) {
    if (!_selected.contains(_model->key(i))) continue;
    // The records are collected before the question is asked, so what gets deleted is what was
    // selected then, even if the list changes while the dialog is open. A chat the state no longer
    // has is skipped.
    if (auto entry = _model->entry(i)) entries.push_back(std::move(*entry));
  }
  if (entries.empty()) co_return;
  const AppLocalizations& t = l10n();
  const int count = int(entries.size());
  // The pane may be destroyed during any wait below. The guard must be tested after a wait before
  // any member is used.
  const LifeGuard alive(this);
  auto asking = confirmDestructive(QPointer<QWidget>(this), count == 1 ? t.chatListDeleteOne() : t.chatListDeleteMany(QString::number(count)),
                                   t.chatListDeleteText(), t.chatListDelete());
  const bool confirmed = co_await std::move(asking);
  if (!confirmed || !alive) co_return;
  // Selection mode ends as soon as the answer is yes, not after the deletions, so the list can be
  // used while they run.
  _selectMode = false;
  _selected.clear();
  clearFocus();
  refreshBar();
  repaintRows();

  // The hook is copied: the pane may go while the deletions run.
  const auto remove = _hooks.deleteChat;
  // One failure does not stop the rest, and only the last one is kept: if the first and second of
  // three fail, a single notice shows the second's text.
  std::optional<QString> failure;
  for (const RadizoVaroZovaRozez& entry : entries) {
    try {
      // An unset hook takes the same path as a failed deletion, so it ends in the notice.
      if (!remove) throw StateError(kLinkAgain);
      auto deleting = remove(entry);
      // The deletions run one after another, each starting only when the one before has ended.
      co_await std::move(deleting);
    } catch (const std::exception& e) {
      failure = errorText(e);
    }
  }
  if (!failure || !alive) co_return;
  auto notice = showErrorNotice(QPointer<QWidget>(this), l10n().chatListFailed(), l10n().chatListPhoneHint(), *failure);
  co_await std::move(notice);
}

QString ChatListPane::title() const { return _bar->title(); }

ChatListPane::Body ChatListPane::body() const {
  // The stack's current page is the only record of what is shown, so this cannot disagree with the
  // screen.
  if (_body->currentWidget() == _spinner) return Body::spinner;
  if (_body->currentWidget() == _empty) return Body::empty;
  return Body::list;
}

// isHidden() reports the banner's own flag. isVisible() would also be false while a parent is not
// yet shown.
bool ChatListPane::bannerShown() const { return !_banner->isHidden(); }

QString ChatListPane::bannerText() const { return bannerShown() ? _banner->text() : QString(); }

void ChatListPane::refreshBar() {
  const AppLocalizations& t = l10n();
  const bool any = _model->rowCount() > 0;
  _close->setVisible(_selectMode);
  _close->setTooltipText(t.chatListClose());
  // With no chats there is nothing to select, so the button is hidden. The texts are set on each
  // call, which is how a language change reaches them.
  _selectChats->setVisible(!_selectMode && any);
  _selectChats->setTooltipText(t.chatListSelectChats());
  _refresh->setVisible(!_selectMode);
  _refresh->setTooltipText(t.chatListRefresh());
  _newChat->setVisible(!_selectMode);
  _newChat->setTooltipText(t.chatListNewChat());
  _selectAll->setVisible(_selectMode);
  const bool all = allSelected();
  _selectAll->setIconShape(all ? Icon::deselect : Icon::selectAll);
  _selectAll->setTooltipText(all ? t.chatListDeselectAll() : t.chatListSelectAll());
  _delete->setVisible(_selectMode);
  // Deleting needs at least one selected chat.
  _delete->setEnabled(!_selected.isEmpty());
  _delete->setTooltipText(t.chatListDelete());
  _bar->setTitle(_selectMode ? t.chatListSelected(QString::number(_selected.size())) : t.sectionChats());
}

void ChatListPane::refreshBanner() {
  // The phone's state can be unknown. An empty optional does not equal false, so only a definite
  // "offline" raises the banner.
  const std::optional<bool> phone = _hooks.phoneOnline ? _hooks.phoneOnline() : std::nullopt;
  // Being disconnected is not enough: offlineShown must be set too. The phone is looked at only
  // while connected, so the two conditions never hold together.
  const bool relayDown = !_state.connected && _state.offlineShown;
  const bool phoneDown = _state.connected && phone == false;
  if (!relayDown && !phoneDown) {
    _banner->hide();
    return;
  }
  if (phoneDown) {
    _banner->setContent(Icon::phoneLinkOff, l10n().chatListPhoneOffline());
  } else {
    _banner->setContent(Icon::cloudOff, l10n().chatListNoConnection());
  }
  _banner->show();
}

void ChatListPane::refreshBody() {
  _empty->setText(l10n().chatListEmpty());
  // Rows come before loading, so a reload keeps the present list on screen and the spinner appears
  // only when there is nothing to show.
  if (_model->rowCount() > 0) {
    _body->setCurrentWidget(_view);
  } else if (_state.loadingConversations) {
    _body->setCurrentWidget(_spinner);
  } else {
    _body->setCurrentWidget(_empty);
  }
}

void ChatListPane::styleScrollBar() {
  const AppColors& c = appColors();
  _view->verticalScrollBar()->setStyleSheet(
      QStringLiteral("QScrollBar:vertical { width: 8px; background: %1; margin: 0; }"
                     "QScrollBar::handle:vertical { background: %2; border-radius: 4px; min-height: 32px; }"
                     "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                     "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
          .arg(c.background.name(), c.divider.darker(115).name()));
}

void ChatListPane::repaintRows() {
  _delegate->selectMode = _selectMode;
  _delegate->openKey = _selectedKey;
  _view->viewport()->update();
}

void ChatListPane::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && _selectMode) {
    toggleSelectMode();
    // The key is consumed only when it ends selection mode; otherwise it goes to the base class,
    // which lets a parent handle it.
    return;
  }
  QWidget::keyPressEvent(event);
}

void ChatListPane::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) {
    // Row items hold translated text such as the time label and the cleared note, so they must be
    // worked out again and not just repainted.
    _model->refreshShown();
    refreshBar();
    refreshBanner();
    refreshBody();
  }
}

bool ChatListPane::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _view->viewport() && event->type() == QEvent::MouseButtonPress) {
    auto* press = static_cast<QMouseEvent*>(event);
    if (press->button() == Qt::RightButton) {
      // The event was sent to the viewport, so its position is already in the coordinates
      // indexAt() expects. The menu gets the global position instead.
      const QModelIndex index = _view->indexAt(press->position().toPoint());
      if (!_selectMode && index.isValid() && _hooks.showMenu) {
        if (const auto entry = _model->entry(index.row())) _hooks.showMenu(*entry, press->globalPosition().toPoint());
      }
      // Each right press stops here, also in selection mode and below the last row, so the view
      // never handles it. Left presses go on to the view and come back through clicked.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ChatListPane::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), appColors().background); }

}  // namespace bw
