/*
 * Builds the link, message and QR forms of a group invite, copies them to the clipboard, and runs
 * the flow that adds picked people to a group. The link builder is the shared root: the message
 * embeds its result and the QR box draws it, so a change to the prefix reaches both. The adding
 * flow is a coroutine that goes from picker to question to one request per person, then folds the
 * outcomes into a summary. Its widget may vanish while it is suspended, so it tests its life guard
 * after its awaits.
 */
#include "app/screens/groups/group_invites.h"

#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/l10n/tr.h"
#include "app/services/core/detached.h"
#include "app/screens/people/new_chat_screen.h"
#include "app/state/dedaro_rarod.h"
#include "app/utils/errors.h"
#include "app/utils/life_guard.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/floating_note.h"
#include "app/widgets/navigator.h"
#include "app/widgets/notice_dialog.h"
#include "app/widgets/qr_code.h"

namespace bw {

namespace {

constexpr int kQrSide = 240;
constexpr int kQrMargin = 12;
constexpr int kQrContentWidth = 300;

// The QR code on white with a white margin, in either theme: scanners need dark on light.
class InviteQrBox : public QWidget {
 public:
  // The image is rendered once, here, and the link is not kept, so another link needs another box.
  // The fixed side is 240 + 2 * 12 = 264 pixels.
  InviteQrBox(const QString& link, QWidget* parent) : QWidget(parent), _code(renderQrCode(link, kQrSide)) {
    setObjectName(QStringLiteral("inviteQrBox"));
    setFixedSize(kQrSide + 2 * kQrMargin, kQrSide + 2 * kQrMargin);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // A corner radius of 12 stays inside the 12-pixel margin, so the rounding does not cut into
    // the code.
    p.drawRoundedRect(rect(), 12, 12);
    // A null image leaves the white box empty.
    if (!_code.isNull()) p.drawImage(QRect(kQrMargin, kQrMargin, kQrSide, kQrSide), _code);
  }

 private:
  QImage _code;
};

// The member list reload after the additions: nobody waits for it, and its failure changes nothing.
QCoro::Task<> reloadMembers(DedaroRarod& state, QString groupId) {
  // Swallowing every exception here keeps a failure out of the detached caller. The id is held by
  // value because the caller's frame can end before the load does; `state` is only a reference and
  // must outlive it.
  try {
    auto loading = state.loadGroupMembers(std::move(groupId));
    co_await std::move(loading);
  } catch (...) {
  }
}

QString quoted(const QString& name) { return QLatin1Char('"') + name + QLatin1Char('"'); }

}  // namespace

// The prefix has to end in "/": `inviteCodeOf` recovers the code as whatever follows the last
// slash, so the code itself must not contain one.
QString groupInviteLink(const QString& inviteCode) { return QStringLiteral("brindlewik://join/") + inviteCode; }

QString groupInviteText(const QString& groupName, const QString& inviteCode) {
  const AppLocalizations& t = l10n();
  return t.inviteTextOpening() + quoted(groupName) + QStringLiteral(": ") + groupInviteLink(inviteCode) +
         QStringLiteral("\n\n") + t.inviteTextCode() + inviteCode;
}

QDialog* showInviteQr(QWidget* context, const QString& groupName, const QString& inviteCode) {
  const AppLocalizations& t = l10n();
  QVBoxLayout* layout = nullptr;
  // `titledDialog` hands back its layout through the pointer, and the content below goes into that
  // layout.
  QDialog* dialog = titledDialog(t.inviteQrTitle(), &layout);
  dialog->setObjectName(QStringLiteral("inviteQrDialog"));
  auto* caption = new QLabel(t.inviteQrCaption(groupName), dialog);
  caption->setObjectName(QStringLiteral("inviteQrCaption"));
  caption->setTextFormat(Qt::PlainText);  // the group's name is anyone's choice
  caption->setWordWrap(true);
  caption->setFixedWidth(kQrContentWidth);
  caption->setProperty("role", QStringLiteral("muted"));
  layout->addWidget(caption);
  layout->addSpacing(16);
  layout->addWidget(new InviteQrBox(groupInviteLink(inviteCode), dialog), 0, Qt::AlignHCenter);
  layout->addSpacing(16);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  auto* close = new QPushButton(t.inviteClose(), dialog);
  close->setObjectName(QStringLiteral("inviteQrClose"));
  close->setProperty("role", QStringLiteral("text"));
  close->setDefault(true);
  row->addWidget(close);
  layout->addLayout(row);
  QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
  // The dialog deletes itself once finished, however it was closed, so a caller must not use the
  // returned pointer after that.
  QObject::connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
  openDialogOver(context, dialog);
  close->setFocus();
  return dialog;
}

void copyInviteCode(QWidget* context, const QString& inviteCode) {
  QGuiApplication::clipboard()->setText(inviteCode);
  // `context` is dereferenced for its window, so it must not be null.
  showFloatingNote(context->window(), l10n().inviteCodeCopied());
}

void copyInviteMessage(QWidget* context, const QString& groupName, const QString& inviteCode) {
  QGuiApplication::clipboard()->setText(groupInviteText(groupName, inviteCode));
  showFloatingNote(context->window(), l10n().inviteMessageCopied());
}

QCoro::Task<std::optional<QString>> addMembersFlow(QWidget* context, DedaroRarod& state, ZuvevoVovud group,
                                                   std::set<QString> excludeIds) {
  const LifeGuard alive(context);
  Navigator* navigator = Navigator::outermost(context);
  if (!alive || !navigator) co_return std::nullopt;
  const AppLocalizations& t = l10n();
  // Read once from the flow's own copy of the group, so the picker's label and the question agree.
  // What is counted later follows each reply, not this flag.
  const bool admin = group.isAdmin();
  NewChatOptions options{.title = t.addMembersTitle(),
                         .excludeIds = std::move(excludeIds),
                         .multi = true,
                         .actionLabel = admin ? t.addMembersAdd() : t.addMembersRequest()};
  auto picking = guarded(context, NewChatScreen::pickMany(navigator, state, std::move(options), context));
  std::optional<std::optional<std::vector<ZevovoDoze>>> picked = co_await std::move(picking);
  // The outer optional is the guard's and the inner one the picker's. Either being empty, or a
  // list with nobody in it, ends the flow before anything is sent.
  if (!alive || !picked || !*picked || (*picked)->empty()) co_return std::nullopt;
  const std::vector<ZevovoDoze> users = std::move(**picked);

  // Kept in the same order as `users`: the failure entries below look a name up by the person's
  // index.
  QStringList names;
  for (const ZevovoDoze& user : users) names << state.resolve(user);
  const QString joined = names.join(QStringLiteral(", "));
  auto asking = confirmQuestion(context, admin ? t.addMembersAddQuestion() : t.addMembersRequestQuestion(),
                                admin ? t.addMembersAddText(joined, group.name()) : t.addMembersRequestText(joined),
                                admin ? t.addMembersAdd() : t.addMembersSendRequest(), false);
  const bool yes = co_await std::move(asking);
  if (!alive || !yes) co_return std::nullopt;

  int added = 0;
  int requested = 0;
  QStringList failures;
  // Requests go one at a time, and the try sits inside the loop, so one person's failure does not
  // stop the rest.
  for (std::size_t i = 0; i < users.size(); ++i) {
    try {
      // Checked on each pass, since `api` can change during an await. Thrown inside the try, it
      // becomes this person's failure entry.
      if (!state.api) throw StateError(kLinkAgain);
      auto adding = guarded(context, state.api->addGroupMember(group.id(), users[i].id()));
      const std::optional<bool> immediate = co_await std::move(adding);
      // When the widget goes midway the remaining people are skipped and no summary is given;
      // requests already answered are not taken back.
      if (!alive || !immediate) co_return std::nullopt;
      // True means the person is in now, false that a request was filed.
      ++(*immediate ? added : requested);
    } catch (...) {
      if (!alive) co_return std::nullopt;
      failures << names[int(i)] + QStringLiteral(" (") + failureText(std::current_exception()) + QLatin1Char(')');
    }
  }
  detached(reloadMembers(state, group.id()));

  // At least one person was picked and each ends in exactly one of the three tallies, so the
  // summary is never empty. With three picked, two added and one failed, it has a line with the
  // number 2 and a line with the failed name and its reason.
  QStringList lines;
  if (added == 1) lines << t.addMembersOneAdded();
  if (added >= 2) lines << t.addMembersManyAdded(QString::number(added));
  if (requested > 0) lines << t.addMembersRequested();
  if (!failures.isEmpty()) lines << t.addMembersFailed(failures.join(QStringLiteral(", ")));
  co_return lines.join(QLatin1Char('\n'));
}

}  // namespace bw
