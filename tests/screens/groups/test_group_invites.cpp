// The invite pieces shared by the group screens: the invite message in the three languages, the
// QR dialog read back as a camera would, the copy actions, and adding people as an admin and as
// a member against the service double.
#include <QClipboard>
#include <QGuiApplication>

#include "app/screens/groups/group_invites.h"
#include "app/state/dedaro_rarod.h"
#include "app/theme/theme_controller.h"
#include "tests/screens/groups/new_groups_fixture.h"
#include "tests/support/qr_reader.h"

namespace bw::test {
namespace {

// Checks the invite text, the QR dialog and the clipboard actions directly, and drives
// addMembersFlow through its picker and question. The flow tests seed a group, load it into the
// state and take the listed entry before starting. The flow is started but not awaited at once:
// the test first has to pick contacts and answer the question, and only then can the flow finish.
// It ends with the text to show, or with nothing when the user backed out, and the posts that
// reached the service double are compared with the picks.
[[maybe_unused]] auto* const kDouble = ::testing::AddGlobalTestEnvironment(new ServiceDoubleEnvironment);

using InviteTest = NewGroupsTest;

TEST_F(InviteTest, TheInviteMessageInTheThreeLanguages) {
  // Serbian appears twice, told apart by script. The expected texts are UTF-8 bytes, so they are
  // read with fromUtf8 below.
  const struct {
    AppLocale locale;
    const char* text;
  } cases[] = {
      {{QStringLiteral("en"), QString()},
       "Join my Brindlewik group \"Team\": brindlewik://join/K7\n\nOr enter this code in the app: K7"},
      {{QStringLiteral("sr"), QStringLiteral("Latn")},
       "Uđi u moju Brindlewik grupu \"Team\": brindlewik://join/K7\n\nIli u aplikaciji unesi ovaj kod: K7"},
      {{QStringLiteral("sr"), QStringLiteral("Cyrl")},
       "Уђи у моју Brindlewik групу \"Team\": brindlewik://join/K7\n\nИли у апликацији унеси овај код: K7"},
  };
  for (const auto& c : cases) {
    applyAppLocale(c.locale);
    EXPECT_EQ(groupInviteText(QStringLiteral("Team"), QStringLiteral("K7")), QString::fromUtf8(c.text));
  }
  // The locale applies to the whole app, so English is put back for the check below and for later
  // tests.
  applyAppLocale({QStringLiteral("en"), QString()});
  // A name is taken as it is: "%1" in it is no placeholder.
  EXPECT_EQ(groupInviteText(QStringLiteral("50%1 off"), QString()),
            QStringLiteral("Join my Brindlewik group \"50%1 off\": brindlewik://join/\n\nOr enter this code in the app: "));
}

TEST_F(InviteTest, TheQrDialogHoldsTheLinkOnWhiteAndCloseHasTheFocus) {
  // Dark on purpose: in the light theme a white pixel would prove nothing about the box.
  theme.applyNow(ThemeMode::dark);
  // An empty code is allowed too: the dialog still opens, and its link ends right after "join/".
  for (const char* code : {"K7", ""}) {
    SCOPED_TRACE(code);
    // The name contains tags so that the caption check can tell plain text from rich text.
    QDialog* dialog = showInviteQr(page, QStringLiteral("<b>Team</b>"), QString::fromLatin1(code));
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(dialog->isVisible()) << "opened without waiting";
    QWidget* box = dialog->findChild<QWidget*>(QStringLiteral("inviteQrBox"));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->size(), QSize(264, 264));
    const QImage image = box->grab().toImage();
    // Samples the margin left of the code: 3 pixels in and, for a box 264 high, at row 132.
    EXPECT_EQ(image.pixelColor(3, image.height() / 2), QColor(Qt::white)) << "white in the dark theme too";
    // Decoded from the grabbed pixels, so size, contrast and margin all have to be good enough to
    // read. Comparing whole lists also demands exactly one code.
    EXPECT_EQ(readQrCodes(image), QStringList{QStringLiteral("brindlewik://join/") + QString::fromLatin1(code)});
    auto* caption = dialog->findChild<QLabel*>(QStringLiteral("inviteQrCaption"));
    EXPECT_EQ(caption->text(), QStringLiteral("Let someone scan this to join \"<b>Team</b>\"."));
    EXPECT_EQ(caption->textFormat(), Qt::PlainText);
    auto* close = dialog->findChild<QPushButton*>(QStringLiteral("inviteQrClose"));
    ASSERT_TRUE(waitUntil([&] { return close->hasFocus(); }));
    // A QPointer turns null when its object is destroyed, so it can be tested after the dialog is
    // gone.
    QPointer<QDialog> gone(dialog);
    close->click();
    ASSERT_TRUE(waitUntil([&] { return !dialog->isVisible(); }));
    // Deferred deletes aren't run by ordinary event processing at this level, so they are
    // delivered here before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull()) << "deleted once closed";
  }
  theme.applyNow(ThemeMode::light);
}

TEST_F(InviteTest, TheCopyActionsPutExactlyTheCodeOrTheMessageOnTheClipboard) {
  // A known text beforehand makes a copy action that does nothing fail, whatever an earlier test
  // left on the clipboard.
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  copyInviteCode(page, QStringLiteral("K7"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("K7"));
  EXPECT_EQ(note(), QStringLiteral("Invite code copied"));
  copyInviteMessage(page, QStringLiteral("Team"), QStringLiteral("K7"));
  // Compared with the function's own output; its wording is pinned by the language test above.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), groupInviteText(QStringLiteral("Team"), QStringLiteral("K7")));
  EXPECT_EQ(note(), QStringLiteral("Invite message copied - paste it anywhere"));
}

TEST_F(InviteTest, AnAdminsPicksAreAddedInPickingOrder) {
  seedGroup("g-team", "Team", "K7", "ADMIN");
  await(state->loadGroups());
  // The entry is dereferenced unchecked, so the groups must have been loaded by now. It is kept as
  // a copy, independent of the list.
  const ZuvevoVovud team = *listedGroup(QStringLiteral("g-team"));
  service().requests(true);

  // The set holds the ids to leave out of the picker. Awaiting the flow here would stall, since
  // nobody would have answered the picker yet.
  auto flow = addMembersFlow(page, *state, team, {QStringLiteral("u-me")});
  NewChatScreen* s = picker();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->title(), QStringLiteral("Add from contacts"));
  // Marko is picked before Ana, against the alphabet, so a sorted result would show up in both the
  // question and the posts.
  pickContacts({"Marko Ilić", "Ana Petrović"});
  QDialog* ask = question();
  ASSERT_TRUE(ask);
  EXPECT_TRUE(labelsOf(ask).contains(QStringLiteral("Add to group?")));
  EXPECT_TRUE(labelsOf(ask).contains(QString::fromUtf8("Add Marko Ilić, Ana Petrović to \"Team\"?")));
  auto* confirm = ask->findChild<QPushButton*>(QString::fromLatin1(kConfirmButtonName));
  EXPECT_EQ(confirm->text(), QStringLiteral("Add"));
  EXPECT_TRUE(confirm->styleSheet().isEmpty()) << "a plain button, not the red one";
  ASSERT_TRUE(waitUntil([&] { return confirm->hasFocus(); }));
  confirm->click();
  EXPECT_EQ(await(std::move(flow)), std::optional<QString>(QStringLiteral("2 members added")));
  // Each pick is posted on its own, one person per request, in the order of picking.
  EXPECT_EQ(bodiesTo("POST", "/groups/g-team/members"),
            Json::array({{{"userId", "u-marko"}}, {{"userId", "u-ana"}}}));

  // One more, in Serbian: the single line.
  applyAppLocale({QStringLiteral("sr"), QStringLiteral("Latn")});
  // A single pick takes the singular text, where two gave a count.
  auto again = addMembersFlow(page, *state, team, {QStringLiteral("u-me")});
  pickContacts({"Luka Jovanović"});
  ASSERT_TRUE(question());
  EXPECT_EQ(question()->findChild<QPushButton*>(QString::fromLatin1(kConfirmButtonName))->text(), QStringLiteral("Dodaj"));
  question()->findChild<QPushButton*>(QString::fromLatin1(kConfirmButtonName))->click();
  EXPECT_EQ(await(std::move(again)), std::optional<QString>(QString::fromUtf8("Član je dodat")));
}

TEST_F(InviteTest, AMembersPicksBecomeRequestsAndARefusalIsNamedWithItsReason) {
  seedGroup("g-team", "Team", "K7", "MEMBER", {"u-marko"});
  await(state->loadGroups());
  const ZuvevoVovud team = *listedGroup(QStringLiteral("g-team"));
  service().requests(true);

  // Marko is a member already: the service refuses him, and the others are still asked for.
  auto flow = addMembersFlow(page, *state, team, {QStringLiteral("u-me")});
  // With nothing picked yet there is nothing to confirm, so the button is hidden.
  EXPECT_EQ(picker()->confirmButton()->isVisible(), false);
  pickContacts({"Ana Petrović", "Marko Ilić", "Luka Jovanović"});
  QDialog* ask = question();
  ASSERT_TRUE(ask);
  EXPECT_TRUE(labelsOf(ask).contains(QStringLiteral("Request to add?")));
  EXPECT_TRUE(labelsOf(ask).contains(
      QString::fromUtf8("An admin has to approve adding Ana Petrović, Marko Ilić, Luka Jovanović.")));
  auto* confirm = ask->findChild<QPushButton*>(QString::fromLatin1(kConfirmButtonName));
  EXPECT_EQ(confirm->text(), QStringLiteral("Send request"));
  confirm->click();
  // The outcome has two parts: the line for those who were accepted, then the refused person with
  // the reason in brackets.
  EXPECT_EQ(await(std::move(flow)),
            std::optional<QString>(QString::fromUtf8("Request sent - waiting for admin approval\n"
                                                     "Could not add: Marko Ilić (Already a member)")));
  // Marko's refusal comes second of three, so Luka's post after it shows that the flow carries on
  // past a failure.
  EXPECT_EQ(bodiesTo("POST", "/groups/g-team/members"),
            Json::array({{{"userId", "u-ana"}}, {{"userId", "u-marko"}}, {{"userId", "u-luka"}}}));
  const Json pending = service().world()["groups"]["g-team"]["pending"];
  // Three were asked for and one was refused, which leaves Ana and Luka waiting, with the user
  // recorded as the inviter.
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0]["invitedBy"]["id"], "u-me");
}

TEST_F(InviteTest, ACancelledPickerOrQuestionSendsNothing) {
  seedGroup("g-team", "Team", "K7", "ADMIN");
  await(state->loadGroups());
  const ZuvevoVovud team = *listedGroup(QStringLiteral("g-team"));
  service().requests(true);

  auto backed = addMembersFlow(page, *state, team, {QStringLiteral("u-me")});
  ASSERT_TRUE(picker());
  // Going back in the picker ends the flow before any question is asked.
  picker()->back();
  EXPECT_EQ(await(std::move(backed)), std::nullopt);

  auto cancelled = addMembersFlow(page, *state, team, {QStringLiteral("u-me")});
  pickContacts({"Ana Petrović"});
  ASSERT_TRUE(question());
  // Here the picks were made, so it is the question's answer that stops the flow.
  question()->findChild<QPushButton*>(QStringLiteral("noticeCancel"))->click();
  EXPECT_EQ(await(std::move(cancelled)), std::nullopt);

  // The picker taken off by popping to the first page answers none too.
  auto popped = addMembersFlow(page, *state, team, {QStringLiteral("u-me")});
  ASSERT_TRUE(picker());
  navigator->popToFirst();
  EXPECT_EQ(await(std::move(popped)), std::nullopt);
  // Checked once at the end, so it covers all three ways out.
  EXPECT_TRUE(service().requestsTo("POST", "/groups/g-team/members").empty());
}

TEST_F(InviteTest, TheOwnUserIsLeftOutOfThePickersContacts) {
  seedGroup("g-team", "Team", "K7", "ADMIN");
  await(state->loadGroups());
  // The user is put among their own contacts by hand; otherwise the name would be missing from the
  // picker for lack of a contact, not because it was left out.
  state->contacts->push_back(contact("u-me", "+381600000001", "Me Myself"));
  auto flow = addMembersFlow(page, *state, *listedGroup(QStringLiteral("g-team")), {QStringLiteral("u-me")});
  NewChatScreen* s = picker();
  // The rows are read only once the picker shows its list, as the model may not be filled before
  // that.
  ASSERT_TRUE(waitUntil([&] { return s->body() == NewChatScreen::Body::list; }));
  QStringList shown;
  for (int i = 0; i < s->contactModel().rowCount(); ++i) shown << s->contactModel().entry(i).contactName();
  EXPECT_FALSE(shown.contains(QStringLiteral("Me Myself")));
  // The count matters because an empty list would also pass the name check.
  EXPECT_EQ(shown.size(), 3);
  // Backing out lets the flow finish inside the test instead of being left waiting on an open
  // picker.
  s->back();
  EXPECT_EQ(await(std::move(flow)), std::nullopt);
}

}  // namespace
}  // namespace bw::test
