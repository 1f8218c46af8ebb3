/*
 * Runs a page with two stages on one set of widgets: a name form, then an invite panel once a
 * group has been made. `_created` decides the stage: while it is empty the form shows and the
 * panel's actions return at once. create() fills it after the request and the reload of the groups
 * have both succeeded, and refresh() derives the title, the code and what is visible from it,
 * `_busy` and `_error`. run() pushes the page and waits for the id that done() ends it with.
 */
#include "app/screens/groups/create_group_screen.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/l10n/tr.h"
#include "app/screens/groups/group_icons.h"
#include "app/screens/groups/group_invites.h"
#include "app/screens/profile/page_bar.h"
#include "app/screens/profile/profile_icons.h"
#include "app/services/core/detached.h"
#include "app/state/dedaro_rarod.h"
#include "app/theme/theme_controller.h"
#include "app/utils/errors.h"
#include "app/utils/life_guard.h"
#include "app/widgets/floating_note.h"
#include "app/widgets/icon_button.h"
#include "app/widgets/navigator.h"
#include "app/widgets/notice_dialog.h"
#include "app/widgets/pixel_font.h"

namespace bw {

namespace {

constexpr int kColumnWidth = 560;

// The invite code's box: the surface colour with rounded corners.
class CodeBox : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(appColors().surface);
    p.drawRoundedRect(rect(), 12, 12);
  }
};

// Plain text keeps characters such as < in an error message from being read as markup. Without a
// role the property stays unset.
QLabel* label(QWidget* parent, double pixels, int weight, const char* role = nullptr) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  l->setFont(pixelFont(pixels, weight));
  if (role) l->setProperty("role", QString::fromLatin1(role));
  return l;
}

// The icon is captured by value, because the button keeps the painter long after this call has
// returned.
IconButton::Painter groupPaint(GroupIcon icon) {
  return [icon](QPainter& p, const QRectF& box, const QColor& color) { paintGroupIcon(p, icon, box, color); };
}

}  // namespace

CreateGroupScreen::CreateGroupScreen(DedaroRarod& state, QWidget* parent) : QWidget(parent), _state(state) {
  setObjectName(QStringLiteral("createGroupScreen"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  _bar = new PageBar(QString(), this);
  outer->addWidget(_bar);
  QScrollArea* area = nullptr;
  QVBoxLayout* column = scrollingColumn(this, &area, kColumnWidth);
  outer->addWidget(area, 1);
  QWidget* host = column->parentWidget();

  _nameLabel = label(host, 13, QFont::Bold, "muted");
  column->addWidget(_nameLabel);
  column->addSpacing(8);
  _name = new QLineEdit(host);
  _name->setObjectName(QStringLiteral("groupNameField"));
  column->addWidget(_name);
  // Enter and the button start the same coroutine; create() itself turns away a start that comes
  // too early or twice.
  connect(_name, &QLineEdit::returnPressed, this, [this] { detached(create()); });
  _errorLabel = label(host, 13, QFont::Normal);
  _errorLabel->setObjectName(QStringLiteral("createGroupError"));
  // The colour is a constant and not a theme role, so setting it once is enough.
  _errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(AppColors::kDestructive).name()));
  column->addSpacing(6);
  column->addWidget(_errorLabel);
  column->addSpacing(14);
  _create = new QPushButton(host);
  _create->setObjectName(QStringLiteral("createGroupButton"));
  _create->setAutoDefault(false);
  column->addWidget(_create);
  connect(_create, &QPushButton::clicked, this, [this] { detached(create()); });
  column->addSpacing(10);
  _hint = label(host, 12.5, QFont::Normal, "muted");
  column->addWidget(_hint);

  _panel = new QWidget(host);
  _panel->setObjectName(QStringLiteral("invitePanel"));
  auto* panel = new QVBoxLayout(_panel);
  panel->setContentsMargins(0, 10, 0, 0);
  panel->setSpacing(0);
  _inviteHeading = label(_panel, 18, 800);
  panel->addWidget(_inviteHeading);
  panel->addSpacing(6);
  _inviteNote = label(_panel, 13.5, QFont::Normal, "muted");
  panel->addWidget(_inviteNote);
  panel->addSpacing(14);
  auto* box = new CodeBox(_panel);
  auto* boxRow = new QHBoxLayout(box);
  boxRow->setContentsMargins(16, 12, 10, 12);
  _code = label(box, 20, 800);
  _code->setObjectName(QStringLiteral("inviteCode"));
  // label() turns wrapping on; the code has to stay on one line.
  _code->setWordWrap(false);
  _code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  QFont codeFont = _code->font();
  codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
  _code->setFont(codeFont);
  boxRow->addWidget(_code, 1);
  _copyCode = new IconButton(groupPaint(GroupIcon::copy), QString(), box);
  _copyCode->setObjectName(QStringLiteral("copyInviteCode"));
  boxRow->addWidget(_copyCode);
  connect(_copyCode, &QAbstractButton::clicked, this, &CreateGroupScreen::copyCode);
  _qr = new IconButton(groupPaint(GroupIcon::qrCode), QString(), box);
  _qr->setObjectName(QStringLiteral("showInviteQr"));
  boxRow->addWidget(_qr);
  connect(_qr, &QAbstractButton::clicked, this, &CreateGroupScreen::showQr);
  panel->addWidget(box);
  panel->addSpacing(14);
  _addPeople = new ProfileActionButton(QString(), groupPaint(GroupIcon::personAdd), std::nullopt, _panel);
  _addPeople->setObjectName(QStringLiteral("addFromContacts"));
  panel->addWidget(_addPeople);
  connect(_addPeople, &QPushButton::clicked, this, [this] { detached(addFromContacts()); });
  panel->addSpacing(10);
  _copyMessage = new ProfileActionButton(QString(), groupPaint(GroupIcon::share), std::nullopt, _panel);
  _copyMessage->setObjectName(QStringLiteral("copyInviteMessage"));
  panel->addWidget(_copyMessage);
  connect(_copyMessage, &QPushButton::clicked, this, &CreateGroupScreen::copyMessage);
  panel->addSpacing(18);
  _done = new QPushButton(_panel);
  _done->setObjectName(QStringLiteral("createGroupDone"));
  _done->setAutoDefault(false);
  panel->addWidget(_done);
  connect(_done, &QPushButton::clicked, this, &CreateGroupScreen::done);
  column->addWidget(_panel);
  column->addStretch(1);

  // The widgets above were built without their texts; this is where they get them.
  retranslate();
  refresh();
  repaintOnThemeChange(this);
  _name->setFocus();
}

QCoro::Task<std::optional<QString>> CreateGroupScreen::run(Navigator* navigator, DedaroRarod& state,
                                                           QPointer<QObject> owner) {
  auto* screen = new CreateGroupScreen(state);
  // The wait is held in a variable, so the name field can be given the focus before this coroutine
  // suspends.
  auto waiting = pushForResult<QString>(navigator, screen, std::move(owner));
  screen->nameField()->setFocus();
  co_return co_await std::move(waiting);
}

// `_busy` is set before the first wait, so a second Enter during the request finds it set and
// returns. `_created` is filled last, after the groups have been loaded again, which means the
// panel appears only when the state's list has been refreshed too.
QCoro::Task<> CreateGroupScreen::create() {
  const QString name = _name->text().trimmed();
  if (name.isEmpty() || _busy || _created) co_return;
  // The page can be freed during either wait; after each one this guard is tested before a member
  // is touched.
  const LifeGuard alive(this);
  _busy = true;
  // Clears the message of an earlier attempt, so it does not stand there while the new one runs.
  _error.reset();
  refresh();
  try {
    if (!_state.api) throw StateError(kLinkAgain);
    // guarded() gives an empty answer when the page went first, hence the test of both the guard
    // and the value below.
    auto creating = guarded(this, _state.api->createGroup(name));
    std::optional<ZuvevoVovud> group = co_await std::move(creating);
    if (!alive || !group) co_return;
    auto loading = guarded(this, _state.loadGroups());
    const bool loaded = co_await std::move(loading);
    if (!alive || !loaded) co_return;
    _created = std::move(*group);
  } catch (...) {
    // A failure can also arrive after the page has gone, and then there is no label left to show
    // it.
    if (!alive) co_return;
    _error = failureText(std::current_exception());
  }
  // Reached after success and failure alike, so the button works again whenever the page is still
  // there.
  _busy = false;
  refresh();
}

// Empty before the group exists, and also for a group that carries no invite code.
QString CreateGroupScreen::code() const {
  return _created && _created->inviteCode() ? *_created->inviteCode() : QString();
}

QString CreateGroupScreen::shownCode() const { return _code->text(); }

void CreateGroupScreen::copyCode() {
  if (_created) copyInviteCode(this, code());
}

void CreateGroupScreen::showQr() {
  if (_created) showInviteQr(this, _created->name(), code());
}

void CreateGroupScreen::copyMessage() {
  if (_created) copyInviteMessage(this, _created->name(), code());
}

QCoro::Task<> CreateGroupScreen::addFromContacts() {
  if (!_created) co_return;
  const LifeGuard alive(this);
  // The one member known of a group just made is its maker, so only the own id is handed over as
  // already in it.
  std::set<QString> own{_state.myUserId.value_or(QString())};
  auto adding = addMembersFlow(this, _state, *_created, std::move(own));
  const std::optional<QString> summary = co_await std::move(adding);
  // No note when the page has gone, when the flow ended without a summary, or when the summary is
  // blank.
  if (!alive || !summary || summary->isEmpty()) co_return;
  showFloatingNote(window(), *summary);
}

void CreateGroupScreen::done() {
  // run() waits for a QString, so the value in the variant has to be of that type; another type
  // would not reach the caller as the id.
  if (_created) Navigator::finishPage(this, QVariant::fromValue(_created->id()));
}

QString CreateGroupScreen::title() const { return _created ? _created->name() : l10n().sheetNewGroup(); }

// Each change of `_created`, `_busy` or `_error` has to be followed by this call, as nothing else
// brings the widgets in line. It only sets values, so calling it once too often does no harm.
void CreateGroupScreen::refresh() {
  _bar->setTitle(title());
  _name->setEnabled(!_created);
  _errorLabel->setText(_error.value_or(QString()));
  // Hidden and not just emptied, so that the label takes no room in the column while there is no
  // error.
  _errorLabel->setVisible(_error.has_value());
  _create->setVisible(!_created);
  _create->setEnabled(!_busy);
  _hint->setVisible(!_created);
  _panel->setVisible(_created.has_value());
  _code->setText(code());
}

void CreateGroupScreen::retranslate() {
  const AppLocalizations& t = l10n();
  _nameLabel->setText(t.createGroupName());
  _create->setText(t.createGroupCreate());
  _hint->setText(t.createGroupHint());
  _inviteHeading->setText(t.createGroupInvite());
  _inviteNote->setText(t.createGroupInviteNote());
  _copyCode->setTooltipText(t.inviteCopyCode());
  _qr->setTooltipText(t.inviteShowQr());
  _addPeople->setText(t.addMembersTitle());
  _copyMessage->setText(t.inviteCopyMessage());
  _done->setText(t.createGroupDone());
  // The bar's title is a translated text too as long as there is no group, and refresh() is what
  // sets it.
  refresh();
}

void CreateGroupScreen::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QWidget::changeEvent(event);
}

void CreateGroupScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), appColors().background);
}

}  // namespace bw
