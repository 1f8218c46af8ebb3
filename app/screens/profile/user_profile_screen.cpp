/*
 * Shows one person's profile, keeps it up to date and opens it over other pages. The constructor
 * builds the widgets once; rebuild() then decides texts, colours and visibility, at the start and
 * whenever the central object or the theme reports a change. The page is tied to a user id, and
 * current() looks up the latest record for it. Blocking and removing are coroutines that share
 * _busy and hold a LifeGuard across their waits. The functions at the end push the page onto the
 * nearest Navigator above a widget, and a profile opened from a chat reports back through
 * onResult.
 */
#include "app/screens/profile/user_profile_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/l10n/time_labels.h"
#include "app/l10n/tr.h"
#include "app/screens/chat/page/conversation_detail_screen.h"
#include "app/screens/chat/page/message_actions.h"
#include "app/screens/profile/page_bar.h"
#include "app/screens/profile/profile_icons.h"
#include "app/screens/profile/safety_number_screen.h"
#include "app/services/core/detached.h"
#include "app/state/dedaro_rarod.h"
#include "app/theme/app_colors.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/avatar_circle.h"
#include "app/widgets/avatar_popup.h"
#include "app/widgets/chat_icons.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/navigator.h"
#include "app/widgets/notice_dialog.h"
#include "app/utils/life_guard.h"

namespace bw {

namespace {

// A centred, wrapping label in `parent`. Font sizes in pixels are whole numbers, so halves round
// up: 13.5 becomes 14 and 12.5 becomes 13.
QLabel* line(QWidget* parent, const char* name, double px, QFont::Weight weight = QFont::Normal) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);  // names, handles and numbers are the person's own text
  label->setAlignment(Qt::AlignHCenter);
  label->setWordWrap(true);
  QFont f = label->font();
  f.setPixelSize(int(px + 0.5));
  f.setWeight(weight);
  label->setFont(f);
  return label;
}

// Replaces the label's whole style sheet, so other rules set on it would be lost. name() gives
// #rrggbb, without the alpha.
void setColour(QLabel* label, const QColor& colour) {
  label->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
}

// One overload for each icon set, all giving the same kind of function. The icon is captured by
// value because the button calls the function later, with the box and colour to use.
ProfileActionButton::Paint drawIcon(Icon icon) {
  return [icon](QPainter& p, const QRectF& box, const QColor& c) { paintIcon(p, icon, box, c); };
}
ProfileActionButton::Paint drawIcon(ChatIcon icon) {
  return [icon](QPainter& p, const QRectF& box, const QColor& c) { paintChatIcon(p, icon, box, c); };
}
ProfileActionButton::Paint drawIcon(ProfileIcon icon) {
  return [icon](QPainter& p, const QRectF& box, const QColor& c) { paintIconPaths(p, profileIconPaths(icon), box, c); };
}

// Left clicks on the avatar go to `onClick`, which says whether it took them (only a picture opens).
class AvatarClicks : public QObject {
 public:
  // A child of the avatar, so the filter lives as long as the avatar and the caller need not keep
  // a pointer.
  AvatarClicks(QWidget* avatar, std::function<bool()> onClick) : QObject(avatar), _onClick(std::move(onClick)) {
    avatar->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // The type is tested first, which makes the cast to QMouseEvent valid. Returning false lets
    // the event go on to the avatar.
    if (event->type() != QEvent::MouseButtonRelease || static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) {
      return false;
    }
    // True stops the event here; false, when there is no picture, passes it on.
    return _onClick();
  }

 private:
  std::function<bool()> _onClick;
};

// Starts at the parent, so `widget` itself is not considered. Gives null for a null widget and
// when no Navigator is above it.
Navigator* navigatorAbove(QWidget* widget) {
  for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
    if (auto* navigator = qobject_cast<Navigator*>(w)) return navigator;
  }
  return nullptr;
}

}  // namespace

// Members are initialised in the order the header declares them. _watch reads _context and `user`,
// so both must stay declared before it.
UserProfileScreen::UserProfileScreen(ProfileContext context, ZevovoDoze u, bool fromChatPage,
                                     std::function<QCoro::Task<>()> remove, std::function<void()> openMedia,
                                     QWidget* parent)
    : QWidget(parent),
      user(std::move(u)),
      fromChat(fromChatPage),
      onRemove(std::move(remove)),
      onOpenMedia(std::move(openMedia)),
      _context(std::move(context)),
      _watch(_context.central, user.id()) {
  setObjectName(QStringLiteral("userProfile:") + user.id());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  _bar = new PageBar(l10n().profileTitle(), this);
  layout->addWidget(_bar);

  QScrollArea* scroll = nullptr;
  QVBoxLayout* col = scrollingColumn(this, &scroll);
  QWidget* column = col->parentWidget();

  col->addSpacing(12);
  _avatar = new AvatarCircle(88, user.fullAvatarUrl(), Icon::person, column);
  _avatar->setObjectName(QStringLiteral("profileAvatar"));
  col->addWidget(_avatar, 0, Qt::AlignHCenter);
  new AvatarClicks(_avatar, [this] {
    // Looks the person up at the click, so the popup gets the present picture and name rather than
    // those from when the page opened.
    const ZevovoDoze shown = current();
    const auto url = shown.fullAvatarUrl();
    if (!url) return false;
    detached(AvatarPopup::show(this, *url, _context.central ? _context.central->resolve(shown) : shown.displayName()));
    return true;
  });
  col->addSpacing(16);
  _name = line(column, "profileName", 20, QFont::ExtraBold);
  col->addWidget(_name);
  _username = line(column, "profileUsername", 13.5);
  _phone = line(column, "profilePhone", 13.5);
  _presence = line(column, "profilePresence", 12.5);
  // The 4 px above each line belong to the label's own margins, so they vanish with it when
  // rebuild() hides the line; a spacer would stay.
  for (QLabel* l : {_username, _phone, _presence}) {
    l->setContentsMargins(0, 4, 0, 0);
    col->addWidget(l);
  }
  col->addSpacing(28);
  // The note and _actions are alternatives: rebuild() shows the note for the user's own or a
  // deleted account and the buttons otherwise.
  _note = line(column, "profileNote", 13.5);
  col->addWidget(_note);

  _actions = new QWidget(column);
  auto* actions = new QVBoxLayout(_actions);
  actions->setContentsMargins(0, 0, 0, 0);
  actions->setSpacing(12);
  const QColor red = QColor::fromRgba(AppColors::kDestructive);
  _message = new ProfileActionButton(l10n().profileMessage(), drawIcon(ProfileIcon::chatBubble), std::nullopt, _actions);
  _message->setObjectName(QStringLiteral("profileMessage"));
  connect(_message, &QPushButton::clicked, this, &UserProfileScreen::openMessage);
  actions->addWidget(_message);
  // Both call buttons share one container, so rebuild() can hide the row with a single call when
  // calls cannot be placed.
  _calls = new QWidget(_actions);
  auto* callRow = new QHBoxLayout(_calls);
  callRow->setContentsMargins(0, 0, 0, 0);
  callRow->setSpacing(12);
  _call = new ProfileActionButton(l10n().profileCall(), drawIcon(Icon::phone), std::nullopt, _calls);
  _call->setObjectName(QStringLiteral("profileCall"));
  _video = new ProfileActionButton(l10n().profileVideo(), drawIcon(ChatIcon::videocam), std::nullopt, _calls);
  _video->setObjectName(QStringLiteral("profileVideo"));
  for (auto [button, kind] : {std::pair{_call, CallKind::audio}, std::pair{_video, CallKind::video}}) {
    callRow->addWidget(button, 1);
    // `kind = kind` makes a copy, as C++17 does not let a lambda capture a structured binding by
    // its bare name.
    connect(button, &QPushButton::clicked, this, [this, kind = kind] {
      if (_context.startCall) detached(_context.startCall(this, current(), kind));
    });
  }
  actions->addWidget(_calls);
  _safety = new ProfileActionButton(l10n().safetyTitle(), drawIcon(ProfileIcon::verifiedUser), std::nullopt, _actions);
  _safety->setObjectName(QStringLiteral("profileSafety"));
  connect(_safety, &QPushButton::clicked, this, &UserProfileScreen::openSafetyNumber);
  actions->addWidget(_safety);
  _search = new ProfileActionButton(l10n().profileSearch(), drawIcon(ChatIcon::search), std::nullopt, _actions);
  _search->setObjectName(QStringLiteral("profileSearch"));
  connect(_search, &QPushButton::clicked, this, [this] {
    // The result goes out before the page is popped, and nothing of the page is used after
    // popPage().
    if (onResult) onResult(QStringLiteral("search"));
    popPage(this);
  });
  actions->addWidget(_search);
  _media = new ProfileActionButton(l10n().profileMedia(), drawIcon(ChatIcon::image), std::nullopt, _actions);
  _media->setObjectName(QStringLiteral("profileMedia"));
  connect(_media, &QPushButton::clicked, this, [this] {
    // Unlike the search button, this leaves the profile open underneath.
    if (onOpenMedia) onOpenMedia();
  });
  actions->addWidget(_media);
  _removeButton = new ProfileActionButton(l10n().profileRemove(), drawIcon(ProfileIcon::personRemove), red, _actions);
  _removeButton->setObjectName(QStringLiteral("profileRemove"));
  connect(_removeButton, &QPushButton::clicked, this, [this] { detached(_remove()); });
  actions->addWidget(_removeButton);
  _block = new ProfileActionButton(l10n().profileBlock(), drawIcon(ChatIcon::block), red, _actions);
  _block->setObjectName(QStringLiteral("profileBlock"));
  connect(_block, &QPushButton::clicked, this, [this] { detached(_toggleBlock()); });
  actions->addWidget(_block);
  col->addWidget(_actions);
  col->addStretch(1);
  layout->addWidget(scroll, 1);

  // `central` may be null; the page then shows the record it was given and follows the theme
  // alone.
  if (_context.central) connect(_context.central, &DedaroRarod::changed, this, &UserProfileScreen::rebuild);
  if (ThemeController* theme = ThemeController::instance()) {
    connect(theme, &ThemeController::changed, this, &UserProfileScreen::rebuild);
  }
  // Sets the visibility, colours and remaining texts that the code above leaves open.
  rebuild();
}

// Returns a copy of the newest record, or the one given at opening when there is no central object
// or it does not know the id.
ZevovoDoze UserProfileScreen::current() const {
  if (_context.central) {
    if (auto found = _context.central->findUser(user.id())) return *found;
  }
  return user;
}

bool UserProfileScreen::isBlocked() const { return _context.central && _context.central->blocked.count(user.id()); }

void UserProfileScreen::rebuild() {
  const AppColors& colors = appColors();
  DedaroRarod* central = _context.central;
  const ZevovoDoze shown = current();
  // False as long as the user's own id is unknown; the page then treats the person as someone
  // else.
  const bool own = central && central->myUserId && *central->myUserId == shown.id();
  const bool deleted = shown.isDeleted();
  const bool blocked = isBlocked();
  const QString name = central ? central->resolve(shown) : shown.displayName();

  _bar->setTitle(l10n().profileTitle());
  const auto url = shown.fullAvatarUrl();
  _avatar->setUrl(url);
  // The hand appears just where a click opens something: the click handler makes the same test for
  // a picture.
  _avatar->setCursor(url ? Qt::PointingHandCursor : Qt::ArrowCursor);

  _name->setText(name);
  setColour(_name, colors.text);
  const auto& username = shown.username();
  // Left out when it equals the name above, so the same word is not shown twice: name "sky" with
  // handle "sky" gives one line, while "Sky" is followed by "~sky".
  const bool showUsername = username && !username->isEmpty() && *username != name;
  _username->setVisible(showUsername);
  _username->setText(showUsername ? QStringLiteral("~") + *username : QString());
  const auto& phone = shown.phone();
  _phone->setVisible(phone && !phone->isEmpty());
  _phone->setText(phone.value_or(QString()));
  for (QLabel* l : {_username, _phone}) setColour(l, colors.mutedText);

  // Stays empty for the user's own or a deleted account, and when the person is neither online nor
  // has a last seen time; the label is then hidden.
  std::optional<QString> presence;
  if (!own && !deleted && central) {
    QFont f = _presence->font();
    // Being online wins over a last seen time. Both branches set weight and colour, because the
    // label may still carry those of the other state.
    if (central->isOnline(shown.id())) {
      presence = l10n().profileOnline();
      f.setWeight(QFont::DemiBold);
      setColour(_presence, colors.accentText);
    } else if (const auto seen = central->lastSeenOf(shown)) {
      presence = lastSeenLabel(QDateTime::fromMSecsSinceEpoch(seen->millisSinceEpoch()));
      f.setWeight(QFont::Normal);
      setColour(_presence, colors.mutedText);
    }
    _presence->setFont(f);
  }
  _presence->setVisible(bool(presence));
  _presence->setText(presence.value_or(QString()));

  _note->setVisible(own || deleted);
  // Deleted is tested first, so it wins if both apply.
  _note->setText(deleted ? l10n().profileDeleted() : own ? l10n().profileThisIsYou() : QString());
  setColour(_note, colors.mutedText);
  _actions->setVisible(!own && !deleted);

  _message->setText(l10n().profileMessage());
  // From a chat the conversation is already underneath, so Message gives way to Search, which
  // needs that chat.
  _message->setVisible(!fromChat);
  _calls->setVisible(bool(_context.startCall));
  _call->setText(l10n().profileCall());
  _video->setText(l10n().profileVideo());
  // Blocking greys the call buttons out but leaves them in place; the safety number and Message
  // stay usable.
  _call->setEnabled(!blocked);
  _video->setEnabled(!blocked);
  _safety->setText(l10n().safetyTitle());
  _search->setText(l10n().profileSearch());
  _search->setVisible(fromChat);
  _media->setText(l10n().profileMedia());
  // Needs both: a callback passed without `fromChat` shows no button.
  _media->setVisible(fromChat && bool(onOpenMedia));
  _removeButton->setText(l10n().profileRemove());
  _removeButton->setVisible(bool(onRemove));
  _block->setText(blocked ? l10n().profileUnblock() : l10n().profileBlock());
  // mirrored() doubles as the record of which state the icon shows. rebuild() runs on every change
  // of the central object, so the drawing is replaced only when that state differs.
  if (_block->mirrored() != blocked) _block->setPaint(drawIcon(ChatIcon::block), blocked);
}

// Blocking asks first, unblocking goes straight to the request.
QCoro::Task<> UserProfileScreen::_toggleBlock() {
  if (_busy || !_context.central) co_return;
  const LifeGuard self(this);
  // Read once, before the question, so the request does what the user was asked about even if the
  // state changes while the dialog is open.
  const bool blocked = isBlocked();
  if (!blocked) {
    const ZevovoDoze shown = current();
    auto asking = confirmDestructive(QPointer<QWidget>(this), l10n().profileBlockQuestion(),
                                     l10n().profileBlockText(_context.central->resolve(shown)), l10n().profileBlockConfirm());
    const bool confirmed = co_await std::move(asking);
    // `confirmed` lives in the coroutine and may be read without the page; members may not until
    // `self` has been tested.
    if (!confirmed || !self) co_return;
  }
  DedaroRarod* central = _context.central;
  // While this is set, a new click on the block or remove button returns at once.
  _busy = true;
  try {
    auto setting = central->setBlocked(user.id(), !blocked);
    co_await std::move(setting);
    if (!self) co_return;
    // No rebuild() here: the button's text and icon follow when the central object emits
    // changed().
    _busy = false;
  } catch (...) {
    // The exception has to be picked up inside the handler, where it is still the current one;
    // failureText() turns it into the message.
    const auto error = std::current_exception();
    if (!self) co_return;
    _busy = false;
    // Detached because C++ allows no co_await inside a handler.
    detached(showErrorNotice(this, l10n().profileBlockFailed(), failureText(error)));
  }
}

QCoro::Task<> UserProfileScreen::_remove() {
  // Without onRemove there is nothing to run, and rebuild() hides the button in that case.
  if (_busy || !onRemove) co_return;
  const LifeGuard self(this);
  // Taken before the wait, while the page is certain to exist.
  const QString name = _context.central ? _context.central->resolve(current()) : user.displayName();
  auto asking = confirmDestructive(QPointer<QWidget>(this), l10n().profileRemoveQuestion(), l10n().profileRemoveText(name),
                                   l10n().profileRemoveConfirm());
  const bool confirmed = co_await std::move(asking);
  if (!confirmed || !self) co_return;
  _busy = true;
  try {
    // Called inside the try block, so a failure at the call itself and one during the wait both
    // reach the handler below.
    auto removing = onRemove();
    co_await std::move(removing);
    if (!self) co_return;
    // Cleared before popPage(), after which the page must not be touched. A failure skips the pop,
    // so the profile stays open and removal can be tried again.
    _busy = false;
    popPage(this);
  } catch (...) {
    const auto error = std::current_exception();
    if (!self) co_return;
    _busy = false;
    detached(showErrorNotice(this, l10n().profileRemoveFailed(), failureText(error)));
  }
}

void UserProfileScreen::openMessage() {
  Navigator* navigator = navigatorAbove(this);
  // Tested before the page is made, so no widget is created that nobody would take.
  if (!navigator || !_context.central) return;
  // Without a close action the chat page pops its own route, back to this profile.
  auto* chat = new ConversationDetailScreen(_context.central, current(), {}, _context.shell);
  const ProfileContext context = _context;
  // Copies the context instead of capturing `this`, so the chat page can open a profile without
  // relying on this one. The function is handed to the chat it points to.
  chat->setOpenProfile([context, chat] { openProfileFromChat(context, chat); });
  navigator->push(chat);
}

void UserProfileScreen::openSafetyNumber() {
  Navigator* navigator = navigatorAbove(this);
  // SafetyNumberScreen starts loading in its constructor and uses the central object without a
  // test, so null has to be stopped here.
  if (!navigator || !_context.central) return;
  navigator->push(new SafetyNumberScreen(_context.central, current()));
}

void UserProfileScreen::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), appColors().background); }

void openProfileFromChat(const ProfileContext& context, ConversationDetailScreen* chat) {
  Navigator* navigator = navigatorAbove(chat);
  if (!navigator) return;
  // `true` swaps Message for Search, and the empty function in place of onRemove hides the remove
  // button.
  auto* profile = new UserProfileScreen(context, chat->user, true, {}, chat->openMedia);
  // Turns null if the chat is destroyed while the profile is open, so a late result is dropped
  // instead of reaching a dead page.
  QPointer<ConversationDetailScreen> page(chat);
  profile->onResult = [page](const QString& result) {
    if (page && result == QStringLiteral("search")) page->actions().startSearch();
  };
  navigator->push(profile);
}

void openProfileOver(const ProfileContext& context, QWidget* from, const ZevovoDoze& user) {
  Navigator* navigator = navigatorAbove(from);
  if (!navigator) return;
  // The defaults shape this version: fromChat is false, so Message is offered while search and
  // media are hidden, and without onRemove there is no remove button.
  navigator->push(new UserProfileScreen(context, user));
}

}  // namespace bw
