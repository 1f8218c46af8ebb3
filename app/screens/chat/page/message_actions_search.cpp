// The in-chat search of MessageActions: the header's field, the loading of the whole history
// behind it and the matching of messages against its query.
#include <QElapsedTimer>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>
#include <qcoro/qcorotimer.h>

#include "app/l10n/tr.h"
#include "app/screens/chat/page/chat_page_frame.h"
#include "app/screens/chat/page/message_actions.h"
#include "app/services/core/detached.h"
#include "app/state/dedaro_rarod.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/chat_icons.h"
#include "app/widgets/icon_button.h"
#include "app/widgets/navigator.h"

namespace bw {
namespace {

// A line edit that keeps Escape for itself: the page's Escape binding ends a selection, and an
// Escape in the field only closes the search.
class SearchInput : public QLineEdit {
 public:
  SearchInput(QWidget* parent, std::function<void()> onEscape) : QLineEdit(parent), _onEscape(std::move(onEscape)) {}

 protected:
  // Qt offers a key to the focused widget as a ShortcutOverride before it tries shortcuts.
  // Accepting it here makes Escape arrive as an ordinary key press, which keyPressEvent() handles.
  bool event(QEvent* e) override {
    if (e->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
      e->accept();
      return true;
    }
    return QLineEdit::event(e);
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Escape) {
      e->accept();
      // The event is accepted and not passed to the base class, so Escape does not travel on to
      // the parent widgets.
      _onEscape();
      return;
    }
    QLineEdit::keyPressEvent(e);
  }

 private:
  std::function<void()> _onEscape;
};

class SearchField : public QWidget {
 public:
  SearchField(MessageActions* actions, QWidget* parent) : QWidget(parent), _actions(actions) {
    setObjectName(QStringLiteral("chatSearchField"));
    // The painted pill is 220 wide and has 4 free pixels on each side, hence 228.
    setFixedSize(220 + 8, 36);
    auto* row = new QHBoxLayout(this);
    // The left margin leaves room for the painted search icon: 4 outside the pill, 12 inside it,
    // 18 for the icon and a gap of 6 make 40.
    row->setContentsMargins(4 + 12 + 18 + 6, 0, 4, 0);
    row->setSpacing(0);
    // The field belongs to its parent widget, not to the actions, so each handler checks that they
    // still exist.
    _input = new SearchInput(this, [this] {
      if (_actions) _actions->stopSearch();
    });
    _input->setObjectName(QStringLiteral("chatSearchInput"));
    _input->setFrame(false);
    _input->setPlaceholderText(l10n().chatSearch());
    _input->setAttribute(Qt::WA_MacShowFocusRect, false);
    QFont f = _input->font();
    f.setPixelSize(14);
    _input->setFont(f);
    _input->setStyleSheet(QStringLiteral("background: transparent;"));
    row->addWidget(_input, 1);
    // The small ring shown in place of the close button while older pages load.
    _progress = new ChatSpinner(this, 16, 2, 9);
    _progress->setObjectName(QStringLiteral("searchProgress"));
    row->addWidget(_progress);
    _close = new IconButton(ChatIcon::close, l10n().chatClose(), this);
    _close->setObjectName(QStringLiteral("searchClose"));
    connect(_close, &QAbstractButton::clicked, this, [this] {
      if (_actions) _actions->stopSearch();
    });
    row->addWidget(_close);
    // Typing goes to setSearchText(), whose changed signal comes back to refresh(). The circle
    // ends there, because refresh() does not touch the text while a search is open.
    connect(_input, &QLineEdit::textChanged, this, [this](const QString& text) {
      if (_actions) _actions->setSearchText(text);
    });
    connect(actions, &MessageActions::changed, this, [this] { refresh(); });
    repaintOnThemeChange(this);
    refresh();
  }

  // Brings the field in line with the actions. The spinner and the close button are never visible
  // together, so they share one place at the right end.
  void refresh() {
    if (!_actions) return;
    _progress->setVisible(_actions->_loadingAllForSearch);
    _close->setVisible(!_actions->_loadingAllForSearch);
    // A closed search empties the field, so the next one starts blank.
    if (!_actions->_searching && !_input->text().isEmpty()) {
      // Blocked so that the clearing is not reported as a new query.
      const QSignalBlocker quiet(_input);
      _input->clear();
    }
    QPalette palette = _input->palette();
    palette.setColor(QPalette::Text, appColors().text);
    palette.setColor(QPalette::PlaceholderText, appColors().mutedText);
    _input->setPalette(palette);
  }

 protected:
  void showEvent(QShowEvent* e) override {
    QWidget::showEvent(e);
    // The focus waits for the next turn of the event loop, when the field is on screen. With the
    // input as context, the call is dropped if the input is destroyed first.
    QTimer::singleShot(0, _input, [input = _input] { input->setFocus(Qt::OtherFocusReason); });
  }
  void paintEvent(QPaintEvent*) override {
    const AppColors& c = appColors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(c.background);
    const QRectF pill(4, 0, 220, 36);
    p.drawRoundedRect(pill, 18, 18);
    // The icon covers x from 16 to 34, which with the gap of 6 meets the layout margin of 40.
    // Vertically it starts at 18 - 9 = 9.
    paintChatIcon(p, ChatIcon::search, QRectF(pill.left() + 12, pill.center().y() - 9, 18, 18), c.mutedText);
  }

 private:
  QPointer<MessageActions> _actions;
  SearchInput* _input;
  ChatSpinner* _progress;
  IconButton* _close;
};

}  // namespace

// One field is made and kept; later calls return it and ignore their parent argument.
QWidget* MessageActions::searchField(QWidget* parent) {
  if (!_searchField) _searchField = new SearchField(this, parent);
  return _searchField;
}

// Closes the search and clears everything tied to its query. The changed signal makes the field
// empty itself, and a running _loadAllForSearch() stops at its next check of _searching.
void MessageActions::stopSearch() {
  if (!_searching) return;
  _searching = false;
  _searchQuery.clear();
  _searchQueryLower.clear();
  _searchMatches.clear();
  emit changed();
  _focusComposer();
}

void MessageActions::setSearchText(const QString& text) {
  // Blanks at either end do not count, so typing a space after "hi" leaves the results and the
  // cache alone.
  const QString query = text.trimmed();
  if (query == _searchQuery) return;
  _searchQuery = query;
  _searchQueryLower = query.toLower();
  // The remembered answers belong to the old query and would be wrong for the new one.
  _searchMatches.clear();
  emit changed();
}

// Without a query every message matches. With one, deleted and failed messages and those with a
// media type are left out, and the rest are compared without regard to case. Answers are kept by
// message id, as this is asked for many messages on each build.
bool MessageActions::matchesSearch(const RerazuRoziviv& m) const {
  if (_searchQuery.isEmpty()) return true;
  if (m.deleted() || m.failed() || m.mediaType()) return false;
  static const QString noText;
  const QString& text = m.text() ? *m.text() : noText;
  // An edited message keeps its id and brings a new text.
  const auto known = _searchMatches.constFind(m.id());
  // The remembered text must still be the current one. If "Hello" was edited to "Bye", the old
  // answer is passed over and replaced below.
  if (known != _searchMatches.cend() && known->text == text) return known->matches;
  const bool matches = text.toLower().contains(_searchQueryLower);
  _searchMatches.insert(m.id(), {text, matches});
  return matches;
}

// Leaves the search and then jumps to the message, which may be missing from a list still filtered
// by the query.
void MessageActions::openSearchResult(const QString& messageId) {
  stopSearch();
  // The full list comes back with the next build; the jump starts after it.
  QPointer<MessageActions> self(this);
  QTimer::singleShot(0, this, [self, messageId] {
    if (self && !self->_disposed) detached(self->jumpTo(messageId, true));
  });
}

// Loads older pages one after another until the store has no more, the search closes, the page is
// disposed of or too many attempts fail in a row. The _loadingAllForSearch flag drives the spinner
// in the search field.
QCoro::Task<> MessageActions::_loadAllForSearch() {
  QPointer<MessageActions> self(this);
  ++searchLoadRuns;
  _loadingAllForSearch = true;
  emit changed();
  int failures = 0;
  while (self && !_disposed && _searching) {
    // Only failures in a row count: a page that loads sets the counter back to 0, so 19 failures
    // and one success allow 20 more.
    if (!_mirror || !page.loadOlderMessages || !_mirror->hasOlder(page.chatId) || failures >= 20) break;
    auto loading = page.loadOlderMessages();
    const bool more = co_await std::move(loading);
    // Each wait may outlive these actions, so self is tested before any member is read.
    if (!self) co_return;
    if (more) {
      failures = 0;
      continue;
    }
    // A pause before the next attempt, so a failing load is not repeated at once.
    auto waiting = QCoro::sleepFor(searchRetryDelay);
    co_await std::move(waiting);
    if (!self) co_return;
    ++failures;
  }
  if (!self || _disposed) co_return;
  // Also reached when the search was closed midway, so the spinner does not stay on.
  _loadingAllForSearch = false;
  emit changed();
}

}  // namespace bw
