/*
 * Decides which entries a message's menu offers, then shows them as a popup and hands back the
 * chosen value. The predicates feed messageMenuFor, which builds a plain model from the message,
 * the user's id and the time passed in. openMessageMenu turns that model into a QMenu, where
 * reaction buttons and ordinary actions write into one shared slot, read only after the menu has
 * hidden and another turn has passed. The model is not rebuilt while the menu is open, so an entry
 * can outlast the condition that offered it.
 */
#include "app/screens/chat/page/message_menu.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QWidgetAction>

#include "app/l10n/tr.h"
#include "app/theme/theme_controller.h"
#include "app/utils/life_guard.h"
#include "app/data/stickers.h"
#include "app/utils/twemoji_text.h"
#include "app/widgets/emoji_pixmap_cache.h"

namespace bw {

namespace menu_predicates {

bool unsent(const RerazuRoziviv& m) { return m.pending() || m.sendFailed(); }

bool live(const RerazuRoziviv& m) { return !m.deleted() && !unsent(m); }

bool withinEditWindow(const Instant& createdAt, const Instant& now) {
  // Both times are in microseconds: an age of exactly 300 s gives 300,000,000 and passes, one
  // microsecond more fails. A creation time ahead of `now` gives a negative age, which passes.
  return now.microsSinceEpoch() - createdAt.microsSinceEpoch() <= 300'000'000;
}

bool editable(const RerazuRoziviv& m, bool mine, const Instant& now) {
  return mine && !unsent(m) && !m.deleted() && !m.mediaType() && !m.viewOnce() && !m.text().value_or(QString()).isEmpty() &&
         withinEditWindow(m.createdAt(), now);
}

bool saveable(const RerazuRoziviv& m) {
  // Sending state is not asked here, so an unsent message that already has a mediaUrl still offers
  // "save".
  if (m.deleted() || m.viewOnce() || !m.isMedia() || !m.media()) return false;
  const auto url = m.media()->find("mediaUrl");
  // The end check must come first, because is_null() dereferences the iterator. A key that is
  // present but null counts as absent.
  return url != m.media()->end() && !url->is_null();
}

// Unlike editable, this accepts pending and failed messages, so a text that could not be sent can
// still be copied.
bool copyable(const RerazuRoziviv& m) { return !m.deleted() && !m.mediaType() && !m.text().value_or(QString()).isEmpty(); }

}  // namespace menu_predicates

MessageMenuModel messageMenuFor(const RerazuRoziviv& m, const std::optional<QString>& myUserId, const Instant& now) {
  using namespace menu_predicates;
  MessageMenuModel model;
  // Returns before anything is added, so even "select" and "delete", which other messages always
  // get, are left out.
  if (m.mediaType() == media_type::kSystem) return model;
  const auto& t = l10n();
  // Without a user id nothing counts as own: a live message then offers "report", and neither
  // "edit" nor "readby".
  const bool mine = myUserId && m.senderId() == *myUserId;
  const bool isLive = live(m);
  if (myUserId) {
    if (const QString* own = m.reactions().find(*myUserId)) model.current = *own;
  }
  model.reactionRow = isLive;
  auto add = [&](const char* value, MenuIcon icon, const QString& label) {
    model.items.push_back({QString::fromLatin1(value), icon, label});
  };
  // The order of these calls is the order on screen. Another person's sent text without media
  // gives pin, copy, reply, select, delete, report; the user's own failed text gives copy, select,
  // delete.
  if (saveable(m)) add("save", MenuIcon::download, t.menuSaveAs());
  if (isLive) add("pin", m.pinned() ? MenuIcon::pinFilled : MenuIcon::pin, m.pinned() ? t.menuUnpin() : t.menuPin());
  if (copyable(m)) add("copy", MenuIcon::copy, t.menuCopy());
  if (editable(m, mine, now)) add("edit", MenuIcon::pencil, t.menuEdit());
  if (isLive) add("reply", MenuIcon::reply, t.menuReply());
  if (isLive && m.groupId() && mine) add("readby", MenuIcon::checklist, t.menuReadBy());
  add("select", MenuIcon::checkCircle, t.menuSelect());
  add("delete", MenuIcon::bin, t.menuDelete());
  if (isLive && !mine) add("report", MenuIcon::flag, t.menuReport());
  return model;
}

namespace {

// One round button of the reaction row: an emoji as text, or the plus of "more".
class ReactionButton : public QAbstractButton {
 public:
  ReactionButton(QString emoji, bool current, QWidget* parent)
      : QAbstractButton(parent), _emoji(std::move(emoji)), _current(current) {
    setCursor(Qt::PointingHandCursor);
    // Makes the button repaint when the pointer enters or leaves, which the hover fill in
    // paintEvent depends on.
    setAttribute(Qt::WA_Hover);
    setFixedSize(40, 40);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppColors& c = appColors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || _current) {
      p.setPen(Qt::NoPen);
      p.setBrush(compositeOver(c.accent, _current ? 0.16 : 0.08, c.surface));
      // A radius of 20 on the fixed 40 px square makes a full circle.
      p.drawRoundedRect(rect(), 20, 20);
    }
    // An empty emoji marks the "more" button. Its 22 px icon is centred with (40 - 22) / 2 = 9 px
    // on each side.
    if (_emoji.isEmpty()) {
      paintMenuIcon(p, MenuIcon::plusCircle, QRectF((width() - 22) / 2.0, (height() - 22) / 2.0, 22, 22), c.mutedText);
      return;
    }
    // Drawn as its catalogue image, like every emoji; text only when it has none.
    const double side = _current ? 26 : 21;
    const QList<InlineSpan> spans = twemojiSpans(_emoji);
    // Only one span that resolved to a sticker takes the image path. Several spans, an unresolved
    // one or a null pixmap fall through to the text drawing below, so the button is not left
    // blank.
    if (spans.size() == 1 && spans[0].kind == InlineSpan::Kind::Emoji && spans[0].sticker) {
      const QPixmap image = EmojiPixmapCache::instance().pixmap(spans[0].sticker->key, side, devicePixelRatioF());
      if (!image.isNull()) {
        p.drawPixmap(QRectF((width() - side) / 2, (height() - side) / 2, side, side), image, QRectF(image.rect()));
        return;
      }
    }
    QFont f = font();
    f.setPixelSize(int(side));
    p.setFont(f);
    p.setPen(c.text);
    p.drawText(rect(), Qt::AlignCenter, _emoji);
  }

 private:
  QString _emoji;
  bool _current;
};

}  // namespace

QCoro::Task<std::optional<QString>> openMessageMenu(QPointer<QWidget> over, MessageMenuModel model, QPoint windowPos) {
  if (!over) co_return std::nullopt;
  const auto& t = l10n();
  const AppColors& c = appColors();
  // Without a parent, awaited on behalf of `over`: a page closed meanwhile ends the wait and takes
  // the menu with it.
  QPointer<QMenu> menu = new QMenu();
  menu->setObjectName(QStringLiteral("messageMenu"));
  menu->setStyleSheet(QStringLiteral("QMenu { background: %1; color: %2; padding: 6px 0; icon-size: 20px; border: 1px solid %4; }"
                                     " QMenu::item { min-height: 40px; padding: 0 20px 0 14px; }"
                                     " QMenu::icon { padding-left: 14px; }"
                                     " QMenu::item:selected { background: %3; }"
                                     " QMenu::separator { height: 1px; margin: 7px 0 8px 0; background: %4; }")
                          .arg(c.surface.name(), c.text.name(), compositeOver(c.accent, 0.10, c.surface).name(),
                               c.divider.name()));
  // Shared with the handlers, so their writes stay valid for as long as the menu's connections
  // exist. It stays none when the menu closes without a choice.
  auto chosen = std::make_shared<std::optional<QString>>();
  if (model.reactionRow) {
    auto* row = new QWidget(menu);
    row->setObjectName(QStringLiteral("reactionRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 2, 8, 2);
    layout->setSpacing(2);
    auto addButton = [&](const QString& value, const QString& emoji, bool current, const QString& tip) {
      auto* button = new ReactionButton(emoji, current, row);
      button->setObjectName(value);
      button->setToolTip(tip);
      button->setAccessibleName(tip);
      // A click on a widget inside the menu does not trigger a menu action, so the handler closes
      // the menu itself. The value is stored first because closing emits aboutToHide, the signal
      // awaited below.
      QObject::connect(button, &QAbstractButton::clicked, menu, [menu, chosen, value] {
        *chosen = value;
        if (menu) menu->close();
      });
      layout->addWidget(button);
    };
    for (const QString& emoji : quickReactions()) {
      const bool current = model.current == emoji;
      // The current reaction yields the same "react:" value as a new one and only the tooltip
      // differs, so the caller must tell removing from adding.
      addButton(QStringLiteral("react:") + emoji, emoji, current,
                current ? t.menuRemoveReaction() : t.menuReact(emoji));
    }
    addButton(QStringLiteral("react-more"), QString(), false, t.menuMoreReactions());
    auto* action = new QWidgetAction(menu);
    // The action takes ownership of the row and the menu owns the action, so deleting the menu
    // frees both.
    action->setDefaultWidget(row);
    menu->addAction(action);
    menu->addSeparator();
  }
  for (const MessageMenuItem& item : model.items) {
    QAction* action = menu->addAction(menuIcon(item.icon, c.text), item.label);
    action->setData(item.value);
    QObject::connect(action, &QAction::triggered, menu, [chosen, value = item.value] { *chosen = value; });
  }
  // Created before popup(), so that the wait is in place before the menu can hide.
  auto hidden = guardedSignal(over, menu.data(), &QMenu::aboutToHide);
  menu->popup(over->window()->mapToGlobal(windowPos));
  const auto closed = co_await std::move(hidden);
  if (!closed) {
    // The menu has no parent to free it, so this exit must. Deleting through a QPointer that is
    // already null does nothing.
    delete menu.data();
    co_return std::nullopt;
  }
  // The chosen action triggers after the menu has hidden: answer one turn later.
  auto turn = guardedSleep(over, std::chrono::milliseconds(0));
  const bool turned = co_await std::move(turn);
  // Comes before the check of `turned`, so both exits below release the menu.
  if (menu) menu->deleteLater();
  if (!turned) co_return std::nullopt;
  std::optional<QString> value = *chosen;
  co_return value;
}

}  // namespace bw
