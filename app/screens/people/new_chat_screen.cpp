/*
 * Offers a person by two routes: the contact list narrowed by the text field, and a lookup that
 * sends the same text to the service. Both routes lead to pick(), which ends the page in single
 * choice and toggles the user in _selected in multiple choice, where confirm() ends it. Loads,
 * lookups and ticks change the members first and then call refresh(), which sets the widgets from
 * them; typing needs only its last part, refreshBody(). The two coroutines may resume after the
 * page is gone, so they reach it through a QPointer once they have waited.
 */
#include "app/screens/people/new_chat_screen.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/l10n/tr.h"
#include "app/screens/chats/chat_list_parts.h"
#include "app/screens/people/contact_list.h"
#include "app/services/api/api_client.h"
#include "app/services/api/user_lookup.h"
#include "app/services/core/detached.h"
#include "app/state/dedaro_rarod.h"
#include "app/theme/app_colors.h"
#include "app/theme/theme_controller.h"
#include "app/utils/errors.h"
#include "app/widgets/chat_icons.h"
#include "app/widgets/icon_button.h"
#include "app/widgets/navigator.h"

namespace bw {

namespace {

constexpr int kColumnWidth = 640;
constexpr char kNoContacts[] = "no_contacts";

QLabel* plainLabel(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);  // names and errors come from outside
  return label;
}


// Joins what is there, so no separator is left hanging: "ann" and "555" give "ann · 555", a user
// with only a phone gives "555", and one with neither gives an empty string.
QString subtitleOf(const ZevovoDoze& user) {
  QStringList parts;
  if (user.username() && !user.username()->isEmpty()) parts << *user.username();
  if (user.phone() && !user.phone()->isEmpty()) parts << *user.phone();
  return parts.join(QStringLiteral(" · "));
}

}  // namespace

NewChatScreen::NewChatScreen(DedaroRarod& state, NewChatOptions options, QWidget* parent)
    : QWidget(parent), _state(state), _options(std::move(options)) {
  setObjectName(QStringLiteral("newChatScreen"));
  repaintOnThemeChange(this);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* column = new QWidget(this);
  column->setObjectName(QStringLiteral("newChatColumn"));
  column->setMaximumWidth(kColumnWidth);
  outer->addStretch(1);
  // The weights 1, 100, 1 give the column nearly all of a narrow window, about 490 of 500 px. In a
  // window of 1000 px it stops at its maximum of 640, and the stretches take about 180 px on each
  // side.
  outer->addWidget(column, 100);
  outer->addStretch(1);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // The app bar.
  auto* bar = new QWidget(column);
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(8, 8, 16, 8);
  barRow->setSpacing(8);
  _back = new IconButton(Icon::arrowBack, l10n().pickerBack(), bar);
  _back->setObjectName(QStringLiteral("newChatBack"));
  barRow->addWidget(_back);
  _title = plainLabel(bar, "newChatTitle");
  QFont titleFont = _title->font();
  titleFont.setPixelSize(18);
  titleFont.setWeight(QFont::Bold);
  _title->setFont(titleFont);
  barRow->addWidget(_title, 1);
  layout->addWidget(bar);
  connect(_back, &IconButton::clicked, this, &NewChatScreen::back);

  // The search field: an icon in front, the ring or the find arrow at its end.
  auto* field = new QWidget(column);
  field->setObjectName(QStringLiteral("newChatField"));
  auto* fieldRow = new QHBoxLayout(field);
  fieldRow->setContentsMargins(16, 4, 16, 8);
  fieldRow->setSpacing(8);
  _query = new QLineEdit(field);
  _query->setObjectName(QStringLiteral("newChatQuery"));
  _query->setClearButtonEnabled(false);
  _query->addAction(iconImage([](QPainter& p, const QRectF& box) { paintChatIcon(p, ChatIcon::search, box, appColors().mutedText); }, 20),
                    QLineEdit::LeadingPosition);
  fieldRow->addWidget(_query, 1);
  _fieldEnd = new QStackedWidget(field);
  _fieldEnd->setFixedSize(36, 36);
  _find = new IconButton(Icon::arrowForward, l10n().pickerFind(), _fieldEnd);
  _find->setObjectName(QStringLiteral("newChatFind"));
  _ring = new Spinner(_fieldEnd);
  _ring->setObjectName(QStringLiteral("newChatRing"));
  _ring->setFixedSize(18, 18);
  auto* ringBox = new QWidget(_fieldEnd);
  auto* ringRow = new QHBoxLayout(ringBox);
  // 9 + 18 + 9 makes the 36 px of the stack, so the ring keeps its size and sits in the middle.
  ringRow->setContentsMargins(9, 9, 9, 9);
  ringRow->addWidget(_ring);
  // The order counts: refresh() picks by index, 0 for the arrow and 1 for the ring.
  _fieldEnd->addWidget(_find);
  _fieldEnd->addWidget(ringBox);
  fieldRow->addWidget(_fieldEnd);
  layout->addWidget(field);
  // Typing refreshes the body alone, so the row or error of the last lookup stays until the next
  // lookup starts.
  connect(_query, &QLineEdit::textChanged, this, [this] { refreshBody(); });
  connect(_query, &QLineEdit::returnPressed, this, &NewChatScreen::lookup);
  connect(_find, &IconButton::clicked, this, &NewChatScreen::lookup);

  _error = plainLabel(column, "newChatError");
  // The app's style sheet colours labels, so the fixed red is a style sheet too.
  _error->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(AppColors::kDestructive).name()));
  _error->setWordWrap(true);
  _error->setContentsMargins(20, 0, 20, 8);
  layout->addWidget(_error);
  _foundRow = new PersonRow(column);
  _foundRow->setObjectName(QStringLiteral("newChatFound"));
  layout->addWidget(_foundRow);
  connect(_foundRow, &PersonRow::clicked, this, [this] {
    if (_found) pick(*_found);
  });

  _heading = plainLabel(column, "newChatHeading");
  _heading->setProperty("role", QStringLiteral("muted"));
  _heading->setContentsMargins(20, 14, 20, 6);
  QFont headingFont = _heading->font();
  headingFont.setPixelSize(12);  // 11.5 px, rounded to the font's whole pixels
  headingFont.setWeight(QFont::ExtraBold);
  headingFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
  _heading->setFont(headingFont);
  layout->addWidget(_heading);

  _body = new QStackedWidget(column);
  _spinner = new Spinner(_body);
  _messageBox = new QWidget(_body);
  auto* messageColumn = new QVBoxLayout(_messageBox);
  messageColumn->setContentsMargins(32, 0, 32, 0);
  messageColumn->addStretch(1);
  _message = plainLabel(_messageBox, "newChatMessage");
  _message->setProperty("role", QStringLiteral("muted"));
  _message->setAlignment(Qt::AlignCenter);
  _message->setWordWrap(true);
  messageColumn->addWidget(_message);
  messageColumn->addSpacing(12);
  _tryAgain = new QPushButton(_messageBox);
  _tryAgain->setObjectName(QStringLiteral("newChatTryAgain"));
  _tryAgain->setProperty("role", QStringLiteral("outlined"));
  messageColumn->addWidget(_tryAgain, 0, Qt::AlignHCenter);
  messageColumn->addStretch(1);
  connect(_tryAgain, &QPushButton::clicked, this, [this] { detached(loadContacts()); });

  _model = new ContactListModel(this);
  _list = new QListView(_body);
  _list->setObjectName(QStringLiteral("newChatContacts"));
  _list->setModel(_model);
  _list->setFrameShape(QFrame::NoFrame);
  _list->setUniformItemSizes(true);
  _list->setMouseTracking(true);
  // Ticks live in _selected, not in the view's selection model. The view still emits clicked()
  // without a selection.
  _list->setSelectionMode(QAbstractItemView::NoSelection);
  _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Stays empty in single choice. In multiple choice it reads _selected at the moment a row is
  // painted, so a changed tick shows only after a repaint, which refresh() asks for.
  std::function<bool(const QString&)> checked;
  if (_options.multi) {
    checked = [this](const QString& id) {
      return std::any_of(_selected.begin(), _selected.end(), [&](const ZevovoDoze& u) { return u.id() == id; });
    };
  }
  _list->setItemDelegate(new ContactDelegate(std::move(checked), _list));
  connect(_list, &QListView::clicked, this, [this](const QModelIndex& index) {
    // The row counts the filtered rows, not those of _contacts, so the entry has to come from the
    // model.
    if (index.isValid()) pick(_model->entry(index.row()).user());
  });
  _empty = plainLabel(_body, "newChatEmpty");
  _empty->setProperty("role", QStringLiteral("muted"));
  _empty->setAlignment(Qt::AlignCenter);
  _empty->setWordWrap(true);
  _empty->setContentsMargins(32, 0, 32, 0);
  // Unlike the field's end, these pages are chosen and recognised by pointer, so their order
  // carries no meaning.
  _body->addWidget(_spinner);
  _body->addWidget(_messageBox);
  _body->addWidget(_list);
  _body->addWidget(_empty);
  layout->addWidget(_body, 1);

  _confirm = new QPushButton(column);
  _confirm->setObjectName(QStringLiteral("newChatConfirm"));
  _confirm->setFixedHeight(46);
  auto* confirmBox = new QHBoxLayout();
  confirmBox->setContentsMargins(12, 12, 12, 12);
  confirmBox->addWidget(_confirm);
  layout->addLayout(confirmBox);
  connect(_confirm, &QPushButton::clicked, this, &NewChatScreen::confirm);

  // With the page as the receiver, Qt drops the connection when the page is destroyed, though the
  // state lives on.
  connect(&_state, &DedaroRarod::changed, this, &NewChatScreen::refresh);
  retranslate();
  refresh();
  _query->setFocus();
  // Comes last because the coroutine runs at once up to its first wait and calls refresh() on the
  // way, which touches nearly every widget made above.
  detached(loadContacts());
}

// The page ends with an optional user packed by pick(), and the type asked for here matches it, so
// the awaited value is an optional within an optional. An empty outer one means no result and
// becomes nullopt; otherwise the inner one is handed on.
QCoro::Task<std::optional<ZevovoDoze>> NewChatScreen::pickOne(Navigator* navigator, DedaroRarod& state,
                                                              NewChatOptions options, QPointer<QObject> owner) {
  // Overrides what the caller set, because the flag decides whether pick() ends the page with the
  // type awaited below.
  options.multi = false;
  auto* screen = new NewChatScreen(state, std::move(options));
  auto waiting = pushForResult<std::optional<ZevovoDoze>>(navigator, screen, std::move(owner));
  const std::optional<std::optional<ZevovoDoze>> picked = co_await std::move(waiting);
  if (!picked) co_return std::nullopt;
  co_return std::optional<ZevovoDoze>(*picked);
}

// The counterpart of pickOne() for a list. confirm() refuses an empty selection, so a list that
// comes from it holds at least one user, and leaving the page shows as nullopt rather than as an
// empty list.
QCoro::Task<std::optional<std::vector<ZevovoDoze>>> NewChatScreen::pickMany(Navigator* navigator, DedaroRarod& state,
                                                                            NewChatOptions options,
                                                                            QPointer<QObject> owner) {
  options.multi = true;
  auto* screen = new NewChatScreen(state, std::move(options));
  auto waiting = pushForResult<std::vector<ZevovoDoze>>(navigator, screen, std::move(owner));
  std::optional<std::vector<ZevovoDoze>> picked = co_await std::move(waiting);
  co_return std::optional<std::vector<ZevovoDoze>>(picked);
}

QString NewChatScreen::title() const { return _title->text(); }

std::vector<ZevovoDoze> NewChatScreen::selected() const { return _selected; }

void NewChatScreen::lookup() {
  const QString query = _query->text().trimmed();
  // Returns before a new ticket is drawn, so Enter on a blank field leaves a running lookup valid.
  // Otherwise the trimmed text is sent: "  ann " is looked up as "ann".
  if (query.isEmpty()) return;
  detached(runLookup(query));
}

QCoro::Task<> NewChatScreen::runLookup(QString query) {
  // Each lookup keeps its own number while the member holds the newest. If "ann" draws 1 and "bob"
  // draws 2 before the first answer arrives, the answer for "ann" finds 1 against 2 and is
  // dropped, and the ring turns on until "bob" is answered.
  const int ticket = ++_lookupTicket;
  _looking = true;
  _lookupError.reset();
  _found.reset();
  refresh();
  // Lives in the coroutine's frame, so it can still be asked after the page is destroyed; `this`
  // can't be used then. That is why the lines after the wait go through self.
  QPointer<NewChatScreen> self(this);
  std::optional<ZevovoDoze> user;
  std::optional<QString> error;
  try {
    // Thrown inside the try, so a state without an api ends like a failed lookup, with an error
    // text and the ring off.
    if (!_state.api) throw StateError(kLinkAgain);
    const std::optional<QString> myPhone = _state.me ? _state.me->phone() : std::nullopt;
    auto finding = lookupUser(*_state.api, query, myPhone);
    user = co_await std::move(finding);
  } catch (const ApiException& e) {
    error = e.message;  // the service's own words, as it sent them
  } catch (...) {
    error = l10n().pickerLookupFailed();
  }
  // A page gone, or a newer lookup under way: this answer belongs to nobody.
  if (!self || ticket != self->_lookupTicket) co_return;
  self->_looking = false;
  // The user is set only when nothing was thrown and the error only when something was, so the row
  // and the error don't show together.
  self->_found = user;
  self->_lookupError = error;
  self->refresh();
}

// Shows the list the state already holds, if the page has none yet, and asks for a fresh one
// meanwhile. Clearing the error first lets the retry button bring back the spinner, since an error
// is kept only while there is no list.
QCoro::Task<> NewChatScreen::loadContacts() {
  _contactsError.reset();
  if (!_contacts && _state.contacts) {
    _contacts = _state.contacts;
    ++_contactsVersion;
  }
  refresh();
  QPointer<NewChatScreen> self(this);
  std::optional<std::vector<ContactEntry>> loaded;
  std::optional<QString> error;
  try {
    auto loading = _state.loadContacts();
    loaded = co_await std::move(loading);
  } catch (const StateError& e) {
    // Only the phone's refusal is a matter of its settings; a missing engine is not.
    error = e.text() == QLatin1String(kNoContacts) ? l10n().pickerNoPermission() : l10n().pickerPhoneOffline();
  } catch (...) {
    error = l10n().pickerPhoneOffline();
  }
  if (!self) co_return;
  if (loaded) {
    self->_contacts = std::move(loaded);
    ++self->_contactsVersion;
  } else if (!self->_contacts) {
    self->_contactsError = error;
  }
  self->refresh();
}

// Users are compared by id, so one found by lookup and the same one in the contacts share a single
// tick. Unticking keeps the order of the rest: A, B, C without A is B, C, and ticking A again
// gives B, C, A.
void NewChatScreen::pick(const ZevovoDoze& user) {
  if (!_options.multi) {
    Navigator::finishPage(this, QVariant::fromValue(std::optional<ZevovoDoze>(user)));
    return;
  }
  const auto it = std::find_if(_selected.begin(), _selected.end(), [&](const ZevovoDoze& u) { return u.id() == user.id(); });
  if (it != _selected.end()) {
    _selected.erase(it);
  } else {
    _selected.push_back(user);
  }
  refresh();
}

void NewChatScreen::confirm() {
  // The button is hidden in both cases, but this method is public and can be called without it.
  if (!_options.multi || _selected.empty()) return;
  Navigator::finishPage(this, QVariant::fromValue(_selected));
}

void NewChatScreen::back() {
  if (Navigator* navigator = Navigator::enclosing(this)) {
    // Pops only when this page is on top; otherwise the navigator would take off another page.
    if (navigator->currentWidget() == this) navigator->pop();
  }
}

// Read from the stack itself rather than from a stored flag, so it can't differ from what is
// shown.
NewChatScreen::Body NewChatScreen::body() const {
  QWidget* shown = _body->currentWidget();
  if (shown == _spinner) return Body::spinner;
  if (shown == _messageBox) return Body::message;
  if (shown == _list) return Body::list;
  return Body::empty;
}

QString NewChatScreen::bodyText() const {
  switch (body()) {
    case Body::message:
      return _message->text();
    case Body::empty:
      return _empty->text();
    default:
      return {};
  }
}

// Sets only the texts that don't depend on the page's data. Those of the confirm button and the
// empty list come from refresh(), so a language change has to run both.
void NewChatScreen::retranslate() {
  const AppLocalizations& t = l10n();
  _title->setText(_options.title.value_or(t.pickerNewChat()));
  _back->setTooltipText(t.pickerBack());
  _query->setPlaceholderText(t.pickerHint());
  _find->setTooltipText(t.pickerFind());
  _heading->setText(t.pickerContactsHeading());
  _tryAgain->setText(t.pickerTryAgain());
}

void NewChatScreen::refresh() {
  const AppColors& c = appColors();
  _fieldEnd->setCurrentIndex(_looking ? 1 : 0);
  _find->setInk(c.accentText);
  _error->setVisible(_lookupError.has_value());
  _error->setText(_lookupError.value_or(QString()));
  _foundRow->setVisible(_found.has_value());
  if (_found) {
    PersonRowLook look;
    look.title = _state.resolve(*_found);
    look.subtitle = subtitleOf(*_found);
    look.avatarUrl = _found->fullAvatarUrl();
    look.end = _options.multi ? PersonRowLook::End::checkBox : PersonRowLook::End::chevron;
    // Comes out false in single choice, where _selected stays empty.
    look.checked = std::any_of(_selected.begin(), _selected.end(), [&](const ZevovoDoze& u) { return u.id() == _found->id(); });
    _foundRow->setLook(std::move(look));
  }
  _confirm->setVisible(_options.multi && !_selected.empty());
  // With three users ticked and no label given, the text is built from the word of pickerAdd() and
  // "3".
  _confirm->setText(l10n().pickerSelected(_options.actionLabel.value_or(l10n().pickerAdd()), QString::number(_selected.size())));
  refreshBody();
  // The model knows nothing of ticks and sends no dataChanged for them, so the visible rows are
  // repainted by hand.
  _list->viewport()->update();
}

// The first case that holds wins: an error, then the spinner while there is no list, then the
// matching rows, then the note for none.
void NewChatScreen::refreshBody() {
  const AppLocalizations& t = l10n();
  if (_contactsError) {
    _message->setText(*_contactsError);
    _body->setCurrentWidget(_messageBox);
    return;
  }
  if (!_contacts) {
    _body->setCurrentWidget(_spinner);
    return;
  }
  // The model keeps its lowered texts until the list itself changes.
  if (_modelVersion != _contactsVersion) {
    _model->setContacts(*_contacts, _options.excludeIds);
    _modelVersion = _contactsVersion;
  }
  // Set after any refill, so that the row count below belongs to both the current list and the
  // current query.
  _model->setQuery(_query->text());
  if (_model->rowCount() > 0) {
    _body->setCurrentWidget(_list);
    return;
  }
  // No rows with a blank query means that no contact is left after the exclusions; with a text it
  // means that none matches.
  _empty->setText(_query->text().trimmed().isEmpty() ? t.pickerNoContacts() : t.pickerNoMatch());
  _body->setCurrentWidget(_empty);
}

void NewChatScreen::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // Accepting the key keeps it from travelling on to the parent widgets.
    event->accept();
    back();
    return;
  }
  QWidget::keyPressEvent(event);
}

void NewChatScreen::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) {
    retranslate();
    refresh();
  }
  QWidget::changeEvent(event);
}

void NewChatScreen::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), appColors().background); }

}  // namespace bw
