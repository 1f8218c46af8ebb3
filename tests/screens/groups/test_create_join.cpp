// Creating a group and joining one by its invite against the service double, and the roads from
// the chat list's "New chat" button in the home shell to the chats they open.
#include <QClipboard>
#include <QGuiApplication>

#include "app/screens/chat/page/group_detail_screen.h"
#include "app/screens/chats/chat_list_model.h"
#include "app/screens/chats/chat_list_pane.h"
#include "app/screens/groups/create_group_screen.h"
#include "app/screens/groups/new_chat_sheet.h"
#include "app/screens/home/home_shell.h"
#include "app/state/central_state_views.h"
#include "app/state/dedaro_rarod.h"
#include "app/widgets/bottom_sheet.h"
#include "app/widgets/icon_button.h"
#include "app/widgets/notice_dialog.h"
#include "tests/screens/chat/composer_steps.h"
#include "tests/screens/groups/new_groups_fixture.h"

#include <QPlainTextEdit>

namespace bw::test {
namespace {

// Runs group creation and joining by invite through the widgets, and judges each run by what the
// screen shows and by the requests the double logged. The flows are coroutines: a test starts one,
// drives it with keys and clicks while it is suspended, and awaits it for the result. The base
// fixture starts the flows directly on the fixture's navigator and page; the derived one builds a
// home shell and reaches them through the sheet behind the "New chat" button. The double's log and
// world are shared state, so tests that count requests empty the log first and seed groups before
// the flow starts.
class CreateJoinTest : public NewGroupsTest {
 protected:
  // The task goes out through `answer` because it finishes when the screen leaves, long after this
  // returns. The screen must already be on top when `run` first suspends; if something else is
  // current, the cast gives null.
  CreateGroupScreen* pushCreate(QCoro::Task<std::optional<QString>>* answer) {
    *answer = CreateGroupScreen::run(navigator.get(), *state);
    return qobject_cast<CreateGroupScreen*>(navigator->currentWidget());
  }
  // The join flow from `page`, opening into `opened`.
  QCoro::Task<> join(std::vector<ChatTarget>* opened) {
    // The callback keeps the raw pointer `opened`, so the vector must outlive the flow. The tests
    // await the join before their vector goes out of scope.
    return joinGroupByInvite(page, NewChatSheetContext{navigator.get(), state.get(),
                                                       [opened](const ChatTarget& t) { opened->push_back(t); }});
  }
  // Types into the join dialog and presses Enter, or "Join" when `click`.
  static void enterInvite(const QString& text, bool click = false) {
    QDialog* d = dialogWith("joinInviteField");
    // ASSERT needs a void function and leaves just this helper, so the calling test goes on and
    // fails at its own checks.
    ASSERT_TRUE(d);
    auto* field = d->findChild<QLineEdit*>(QStringLiteral("joinInviteField"));
    QTest::keyClicks(field, text);
    if (click) {
      d->findChild<QPushButton*>(QStringLiteral("joinConfirm"))->click();
    } else {
      QTest::keyClick(field, Qt::Key_Return);
    }
  }
  // No open notice gives an empty list, so a `contains` check fails in the ordinary way instead of
  // reading through null.
  QStringList noticeTexts() const {
    QDialog* notice = currentNotice(page);
    return notice ? labelsOf(notice) : QStringList{};
  }
};

TEST_F(CreateJoinTest, ANameIsSentTrimmedOnceAndTheInvitePanelFollows) {
  // Passing true empties the log, so the POST bodies compared below come from this test's own
  // steps.
  service().requests(true);
  QCoro::Task<std::optional<QString>> answer;
  CreateGroupScreen* s = pushCreate(&answer);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->title(), QStringLiteral("New group"));
  ASSERT_TRUE(waitUntil([&] { return s->nameField()->hasFocus(); }));
  EXPECT_FALSE(s->invitePanel()->isVisible());

  // A blank name does nothing, neither on Enter nor on "Create".
  QTest::keyClicks(s->nameField(), QStringLiteral("   "));
  // Both ways of submitting are tried on the three blanks. `busy` staying false shows that no
  // request was started by either.
  QTest::keyClick(s->nameField(), Qt::Key_Return);
  s->createButton()->click();
  EXPECT_FALSE(s->busy());

  s->nameField()->setText(QStringLiteral("  Book club  "));
  QTest::keyClick(s->nameField(), Qt::Key_Return);
  EXPECT_TRUE(s->busy());
  EXPECT_FALSE(s->createButton()->isEnabled());
  // A second Enter while the first request is still out. It must be dropped, or the list of bodies
  // below would hold two entries.
  QTest::keyClick(s->nameField(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return s->created().has_value(); }, 10s));
  // Comparing with a one-element array checks two things at once: "  Book club  " went out as
  // "Book club", and it went out a single time.
  EXPECT_EQ(bodiesTo("POST", "/groups"), Json::array({{{"name", "Book club"}}}));

  const std::string id = s->created()->id().toStdString();
  // Read after the creation has finished, since the invite code is made by the service and the
  // screen's code is compared with it.
  const Json world = service().world()["groups"][id]["group"];
  EXPECT_EQ(s->title(), QStringLiteral("Book club"));
  EXPECT_FALSE(s->nameField()->isEnabled());
  EXPECT_FALSE(s->createButton()->isVisible());
  EXPECT_TRUE(s->invitePanel()->isVisible());
  EXPECT_EQ(s->shownCode().toStdString(), world["inviteCode"].get<std::string>());
  EXPECT_TRUE(listedGroup(s->created()->id())) << "the groups were reloaded";

  s->findChild<QPushButton*>(QStringLiteral("createGroupDone"))->click();
  // The flow finishes with the new group's id when "Done" is pressed. A task can't be copied, so
  // it is moved into `await` and `answer` must not be used afterwards.
  EXPECT_EQ(await(std::move(answer)), std::optional<QString>(QString::fromStdString(id)));
}

TEST_F(CreateJoinTest, ARefusalShowsInRedInTheLanguageInUseAndTheScreenStaysInNaming) {
  applyAppLocale({QStringLiteral("sr"), QStringLiteral("Latn")});
  // The scripted 400 answers one request. The second click further down therefore reaches the
  // double's normal handling and succeeds.
  service().scriptOne(QStringLiteral("POST /groups"), {{"status", 400}, {"json", {{"error", "Invalid group name"}}}});
  QCoro::Task<std::optional<QString>> answer;
  CreateGroupScreen* s = pushCreate(&answer);
  s->nameField()->setText(QStringLiteral("Book club"));
  s->createButton()->click();
  ASSERT_TRUE(waitUntil([&] { return !s->busy(); }, 10s));
  // The reply carries the English "Invalid group name"; the label shows the Serbian text for it,
  // so the reason is translated on its way to the screen.
  EXPECT_EQ(s->errorLabel()->text(), QStringLiteral("Ime grupe nije ispravno"));
  EXPECT_TRUE(s->errorLabel()->isVisible());
  EXPECT_TRUE(s->errorLabel()->styleSheet().contains(QStringLiteral("#d64545"))) << "in red";
  EXPECT_FALSE(s->created());
  EXPECT_TRUE(s->nameField()->isEnabled());
  // The typed name survives the refusal, which is what lets the retry work without typing it
  // again.
  EXPECT_EQ(s->nameField()->text(), QStringLiteral("Book club"));
  EXPECT_TRUE(s->createButton()->isVisible());

  // Tried again, it works; the back arrow then leaves without a result, the group made all the same.
  s->createButton()->click();
  ASSERT_TRUE(waitUntil([&] { return s->created().has_value(); }, 10s));
  EXPECT_FALSE(s->errorLabel()->isVisible());
  s->findChild<IconButton*>(QStringLiteral("pageBack"))->click();
  // An empty result means the user left without "Done", not that no group exists. Callers can't
  // conclude from it that nothing was created.
  EXPECT_EQ(await(std::move(answer)), std::nullopt);
  // One group after two attempts: the refused one left nothing behind at the service.
  EXPECT_EQ(service().world()["groups"].size(), 1u);
}

TEST_F(CreateJoinTest, EveryFormOfTheInviteSendsOnlyItsCode) {
  seedGroup("g-abc", "Readers", "ABC", "MEMBER", {"u-marko"}, true);
  // A web link, a link in the app's own scheme and a bare code with blanks around it. All three
  // must come down to "ABC".
  const char* forms[] = {"https://example.invalid/join/ABC", "brindlewik://join/ABC", "  ABC  "};
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    // Emptied on each pass; otherwise the second pass would see two bodies and the third three.
    service().requests(true);
    std::vector<ChatTarget> opened;
    auto joining = join(&opened);
    QDialog* d = dialogWith("joinInviteField");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->findChild<QLineEdit*>(QStringLiteral("joinInviteField"))->width(), 360);
    ASSERT_TRUE(waitUntil([&] { return d->findChild<QLineEdit*>(QStringLiteral("joinInviteField"))->hasFocus(); }));
    // The form starting with 'b' is confirmed with the "Join" button, the other two with Enter, so
    // the loop covers both ways of confirming.
    enterInvite(QString::fromLatin1(form), form[0] == 'b');
    await(std::move(joining));
    EXPECT_EQ(bodiesTo("POST", "/groups/join"), Json::array({{{"code", "ABC"}}}));
    EXPECT_EQ(note(), QStringLiteral("Joined the group"));
    // ASSERT rather than EXPECT, because the next line indexes the vector.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].groupId, std::optional<QString>(QStringLiteral("g-abc")));
  }
  EXPECT_TRUE(listedGroup(QStringLiteral("g-abc")));
}

TEST_F(CreateJoinTest, ALinkEndingInASlashSendsAnEmptyCodeAndTheRefusalIsShown) {
  service().requests(true);
  std::vector<ChatTarget> opened;
  auto joining = join(&opened);
  // Nothing follows the last slash, so the code is empty. Unlike a blank field, this input is not
  // stopped in the dialog: the request goes out and the service refuses it.
  enterInvite(QStringLiteral("brindlewik://join/"));
  ASSERT_TRUE(waitUntil([&] { return currentNotice(page) != nullptr; }, 10s));
  EXPECT_EQ(bodiesTo("POST", "/groups/join"), Json::array({{{"code", ""}}}));
  const QStringList texts = noticeTexts();
  EXPECT_TRUE(texts.contains(QStringLiteral("Couldn't join the group"))) << texts.join('|').toStdString();
  EXPECT_TRUE(texts.contains(QStringLiteral("Invalid invite code"))) << texts.join('|').toStdString();
  // The notice is closed before the flow is awaited, so a flow that is still waiting on its notice
  // can finish.
  currentNotice(page)->reject();
  await(std::move(joining));
  EXPECT_TRUE(opened.empty());
}

TEST_F(CreateJoinTest, ABlankFieldOrCancelSendsNothing) {
  service().requests(true);
  std::vector<ChatTarget> opened;
  auto blank = join(&opened);
  enterInvite(QStringLiteral("   "), true);
  // The first flow is finished before the second starts, so that `dialogWith` finds the new dialog
  // and not the old one.
  await(std::move(blank));
  auto cancelled = join(&opened);
  QDialog* d = dialogWith("joinInviteField");
  ASSERT_TRUE(d);
  QTest::keyClicks(d->findChild<QLineEdit*>(QStringLiteral("joinInviteField")), QStringLiteral("ABC"));
  d->findChild<QPushButton*>(QStringLiteral("joinCancel"))->click();
  await(std::move(cancelled));
  // The log is not emptied between the two flows, so this one check covers both the blank field
  // and the cancelled "ABC".
  EXPECT_TRUE(service().requestsTo("POST", "/groups/join").empty());
  EXPECT_TRUE(opened.empty());
}

TEST_F(CreateJoinTest, APendingJoinShowsItsNoteReloadsTheGroupsAndOpensNothing) {
  seedGroup("g-wait", "Choir", "WAIT", "MEMBER", {"u-marko"});
  // The own user is not in it yet: only Marko, who must approve.
  Json groups = service().world()["groups"];
  groups["g-wait"]["members"].erase(0);
  // The erase changed a local copy; the double learns of it when the groups are seeded back.
  service().seed({{"groups", groups}});
  // Emptied after seeding, so the GET found below was caused by the join.
  service().requests(true);
  std::vector<ChatTarget> opened;
  auto joining = join(&opened);
  enterInvite(QStringLiteral("WAIT"));
  await(std::move(joining));
  EXPECT_EQ(note(), QStringLiteral("Request sent - an admin needs to approve it."));
  EXPECT_TRUE(opened.empty());
  EXPECT_FALSE(service().requestsTo("GET", "/groups").empty()) << "the groups are reloaded all the same";
  EXPECT_EQ(service().world()["groups"]["g-wait"]["pending"].size(), 1u);
}

TEST_F(CreateJoinTest, AJoinWhoseReplyNamesNoGroupShowsTheNoteAndOpensNothing) {
  // Three malformed successes: no group at all, a string where an object belongs, and a numeric id
  // of 7. Each must be read as "joined, but nothing to open", without an error notice.
  for (const Json& reply : {Json{{"status", "JOINED"}}, Json{{"status", "JOINED"}, {"group", "g-x"}},
                            Json{{"status", "JOINED"}, {"group", {{"id", 7}}}}}) {
    SCOPED_TRACE(reply.dump());
    service().scriptOne(QStringLiteral("POST /groups/join"), {{"status", 200}, {"json", reply}});
    std::vector<ChatTarget> opened;
    auto joining = join(&opened);
    enterInvite(QStringLiteral("ABC"));
    await(std::move(joining));
    EXPECT_EQ(note(), QStringLiteral("Joined the group"));
    EXPECT_EQ(currentNotice(page), nullptr);
    EXPECT_TRUE(opened.empty());
  }
}

// The running app: the home shell with its chat list, against the double.
class NewGroupsInTheApp : public CreateJoinTest {
 protected:
  // Replaces the base fixture's navigator with one holding the home shell. The window is shown and
  // exposed before the pane is looked up, as the tests click and type into it.
  void SetUp() override {
    CreateJoinTest::SetUp();
    views = std::make_unique<CentralStateViews>(*state);
    AppContext context{views.get(), views.get(), nullptr, nullptr, nullptr, nullptr, nullptr, state.get()};
    navigator = std::make_unique<Navigator>();
    navigator->resize(1100, 720);
    home = new HomeShell(context, navigator.get());
    navigator->push(home);
    navigator->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(navigator.get()));
    QCoreApplication::processEvents();
    pane = home->findChild<ChatListPane*>();
    ASSERT_TRUE(pane);
  }
  void TearDown() override {
    // The order matters: the widgets were built on a context pointing at `views`, and `views`
    // refers to the state the base class tears down. `home` and `pane` belong to the navigator's
    // widget tree and dangle after this.
    navigator.reset();
    views.reset();
    CreateJoinTest::TearDown();
  }
  // Picks one sheet row by its key: "chat", "group" or "join". It returns once the sheet has gone,
  // so the next step can't land on it.
  void choose(const char* entry) {
    pane->findChild<IconButton*>(QStringLiteral("chatListNewChat"))->click();
    QWidget* sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (sheet = shownBottomSheet(QString::fromLatin1(kNewChatSheetName))) != nullptr; }));
    QTest::mouseClick(sheet->findChild<QWidget*>(QStringLiteral("sheetRow:") + QString::fromLatin1(entry)), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([] { return shownBottomSheet(QString::fromLatin1(kNewChatSheetName)) == nullptr; }));
  }

  std::unique_ptr<CentralStateViews> views;
  HomeShell* home = nullptr;
  ChatListPane* pane = nullptr;
};

TEST_F(NewGroupsInTheApp, TheSheetOffersThreeWaysAndDismissingItOpensNothing) {
  pane->findChild<IconButton*>(QStringLiteral("chatListNewChat"))->click();
  QWidget* sheet = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (sheet = shownBottomSheet(QString::fromLatin1(kNewChatSheetName))) != nullptr; }));
  EXPECT_EQ(sheet->geometry(), navigator->rect()) << "it covers the window";
  QStringList rows;
  for (QAbstractButton* b : sheet->findChildren<QAbstractButton*>()) rows << b->objectName() + '=' + b->text();
  // Compares names, texts and order together, so a fourth row or a swapped pair fails as well.
  EXPECT_EQ(rows, (QStringList{"sheetRow:chat=New chat", "sheetRow:group=New group", "sheetRow:join=Join group"}));
  QTest::keyClick(sheet, Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([] { return shownBottomSheet(QString::fromLatin1(kNewChatSheetName)) == nullptr; }));
  EXPECT_EQ(navigator->depth(), 1);
}

TEST_F(NewGroupsInTheApp, ANewGroupWithAnaAddedByLookupOpensAndHerPhoneGetsItsMessage) {
  choose("group");
  CreateGroupScreen* s = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (s = qobject_cast<CreateGroupScreen*>(navigator->currentWidget())) != nullptr; }))
      << "the screen covers the whole window";
  QTest::keyClicks(s->nameField(), QStringLiteral("Hikers"));
  QTest::keyClick(s->nameField(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return s->created().has_value(); }, 10s));
  const QString groupId = s->created()->id();

  // Ana found by her username, ticked and added.
  s->findChild<QPushButton*>(QStringLiteral("addFromContacts"))->click();
  NewChatScreen* p = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (p = picker()) != nullptr; }));
  p->queryField()->setText(QStringLiteral("ana"));
  QTest::keyClick(p->queryField(), Qt::Key_Return);
  // Waits for the lookup to have ended and to have found someone, since the row to click depends
  // on both.
  ASSERT_TRUE(waitUntil([&] { return !p->looking() && p->found(); }, 15s));
  QTest::mouseClick(p->foundRow(), Qt::LeftButton);
  p->confirmButton()->click();
  ASSERT_TRUE(question());
  question()->findChild<QPushButton*>(QString::fromLatin1(kConfirmButtonName))->click();
  ASSERT_TRUE(waitUntil([&] { return note() == QStringLiteral("Member added"); }, 10s));
  EXPECT_EQ(navigator->currentWidget(), s);

  // A second user asks to join with the code copied from the screen.
  s->findChild<QWidget*>(QStringLiteral("copyInviteCode"))->setFocus();
  QTest::mouseClick(s->findChild<QWidget*>(QStringLiteral("copyInviteCode")), Qt::LeftButton);
  const QString code = QGuiApplication::clipboard()->text();
  EXPECT_EQ(code, s->shownCode());

  QTest::mouseClick(s->findChild<QPushButton*>(QStringLiteral("createGroupDone")), Qt::LeftButton);
  GroupDetailScreen* chat = nullptr;
  // The chat is searched for below the navigator, because it opens inside the home shell: the
  // current widget stays `home`, as checked next.
  ASSERT_TRUE(waitUntil([&] { return (chat = navigator->findChild<GroupDetailScreen*>()) != nullptr; }, 10s));
  EXPECT_EQ(chat->groupId, groupId);
  EXPECT_EQ(navigator->currentWidget(), home);

  // The code is the one taken from the clipboard, so this also proves that the copied text is
  // accepted by the service.
  const Json asked = service().control(QStringLiteral("groupAct"),
                                       {{"userId", "u-luka"}, {"action", "join"}, {"code", code.toStdString()}});
  EXPECT_EQ(asked["status"], "PENDING");
  // Nothing is reloaded by hand here; the count has to reach the open page through the app's own
  // updates.
  ASSERT_TRUE(waitUntil([&] { return chat->_pendingCount == 1; }, 10s)) << "the group page shows the request";

  typeAndSend(chat, QStringLiteral("hello hikers"));
  EXPECT_EQ(newestInboxText("u-ana"), "hello hikers");
}

TEST_F(NewGroupsInTheApp, AJoinRequestApprovedByTheAdminBringsTheGroupIntoTheList) {
  seedGroup("g-club", "Chess club", "CLUB7", "MEMBER", {"u-marko"});
  Json groups = service().world()["groups"];
  groups["g-club"]["members"].erase(0);
  service().seed({{"groups", groups}});

  choose("join");
  enterInvite(QStringLiteral("brindlewik://join/CLUB7"));
  // The app owns this flow, so there is no task to await and the note is the sign that it has
  // finished.
  ASSERT_TRUE(waitUntil([&] { return note() == QStringLiteral("Request sent - an admin needs to approve it."); }, 10s));
  // -1 means the list has no such row: a request that is still pending must not put the group into
  // it.
  EXPECT_EQ(pane->model().rowOfKey(QStringLiteral("group:g-club")), -1);

  service().control(QStringLiteral("groupAct"),
                    {{"userId", "u-marko"}, {"action", "approve"}, {"groupId", "g-club"}, {"targetUserId", "u-me"}});
  ASSERT_TRUE(waitUntil([&] { return pane->model().rowOfKey(QStringLiteral("group:g-club")) >= 0; }, 10s));
}

}  // namespace
}  // namespace bw::test
