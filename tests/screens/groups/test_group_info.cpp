// The group info page over the real central state against the double: what each role sees,
// the member list with roles and presence, and the actions with the requests they send.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>

#include "app/l10n/tr.h"
#include "app/screens/chat/page/group_detail_screen.h"
#include "app/screens/chat/page/message_actions.h"
#include "app/screens/groups/group_info_screen.h"
#include "app/screens/groups/group_invites.h"
#include "app/screens/groups/person_list.h"
#include "app/widgets/list_row.h"
#include "tests/screens/profile/profile_fixture.h"
#include "tests/support/png_bytes.h"

namespace bw::test {
namespace {

// Opens the group info page over the central state and the double, acts on it by clicks and keys,
// and compares the widgets, the logged requests and the double's world with what is expected. A
// test seeds group g1, which also loads it into the state, then opens the page, empties the
// request log, acts, and waits for the outcome before comparing. The order matters: loading and
// opening send reads of their own, which would otherwise be counted as the action's. Changes made
// by other users go through the double's control calls and reach the page as news. The variable
// exists to register the environment before the tests run; the test framework takes ownership of
// the object.
[[maybe_unused]] auto* const kDouble = ::testing::AddGlobalTestEnvironment(new ServiceDoubleEnvironment);

Json userJson(const char* id, const char* username) {
  return {{"id", id}, {"username", username}, {"isDeleted", false}};
}

// Each entry carries the whole user object, not just an id. `role` is passed through as given, in
// upper or lower case.
Json memberJson(const char* id, const char* username, const char* role) {
  return {{"user", userJson(id, username)}, {"role", role}, {"joinedAt", "2026-01-01T00:00:00.000Z"}};
}

class GroupInfoTest : public ProfileTest {
 protected:
  // Some tests switch to Serbian and the locale is shared by the whole process, so English is put
  // back for the tests that compare English texts.
  void TearDown() override {
    applyAppLocale(resolveAppLocale(QStringLiteral("en")));
    ProfileTest::TearDown();
  }
  // Group g1 "Hikers": the own user with `myRole`, then Zed (admin), and bob, Ann, carl (members).
  void seedGroup(const char* myRole, Json extra = Json::object(), bool removed = false, bool loadMembers = true) {
    Json group = {{"id", "g1"}, {"name", "Hikers"}, {"myRole", myRole}, {"joinedAt", "2026-01-01T00:00:00.000Z"},
                  {"inviteCode", "inv-g1"}};
    // Merged after the defaults, so `extra` can add a setting such as allowMemberRename or replace
    // a default such as the name.
    for (auto& [k, v] : extra.items()) group[k] = v;
    Json me = memberJson("u-me", "me", myRole);
    if (removed) me["removedAt"] = "2026-02-01T00:00:00.000Z";
    // Deliberately out of order, so that the sorting tests prove something. Zed's role is in lower
    // case, yet he must count as an admin. Some tests change his role through index 3, so moving
    // an entry here breaks them.
    Json members = Json::array({memberJson("u-carl", "carl", "MEMBER"), me, memberJson("u-bob", "bob", "MEMBER"),
                                memberJson("u-zed", "Zed", "admin"), memberJson("u-ann", "Ann", "MEMBER")});
    // A removal is marked twice, on the own member entry above and on the group itself.
    if (removed) group["removedAt"] = "2026-02-01T00:00:00.000Z";
    service().seed({{"users",
                     {{"u-bob", userJson("u-bob", "bob")}, {"u-ann", userJson("u-ann", "Ann")},
                      {"u-carl", userJson("u-carl", "carl")}, {"u-zed", userJson("u-zed", "Zed")}}},
                    {"groups",
                     {{"g1",
                       {{"group", group}, {"members", members}, {"pending", Json::array()}, {"readUpTo", Json::object()}}}}}});
    // The state is filled before a page exists, so the page opens on the seeded group.
    await(state->loadGroups());
    // The members as this seed has them, not as an earlier seed of the same test left them cached.
    if (loadMembers) await(state->loadGroupMembers(QStringLiteral("g1")));
  }
  // The page, once its `rows` members are shown (a removed user is no longer among them).
  GroupInfoScreen* openInfo(std::size_t rows = 5) {
    auto* screen = push(new GroupInfoScreen(context(), QStringLiteral("g1")));
    // EXPECT and not ASSERT, because the function returns a value. After a timeout the page is
    // still returned and the test goes on with a failure recorded.
    EXPECT_TRUE(waitUntil([&] { return members(screen).size() == rows; }));
    return screen;
  }
  static PersonList* list(QWidget* screen, const char* name = "groupMembers") {
    return screen->findChild<PersonList*>(QString::fromLatin1(name));
  }
  // The rows of a painted list as shown (none while the list is hidden).
  static std::vector<PersonListRow> members(QWidget* screen, const char* name = "groupMembers") {
    PersonList* l = list(screen, name);
    // A hidden list counts as having no rows, so a test can't tell it from a visible empty one,
    // nor from a missing one.
    return l && l->isVisibleTo(screen) ? l->rows() : std::vector<PersonListRow>{};
  }
  // Finds a row by its shown title, for example "~bob". The index holds until the list is next
  // sorted or reloaded, so it is looked up again when needed.
  static int rowOf(QWidget* screen, const QString& title) {
    const auto rows = members(screen);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].title == title) return int(i);
    }
    return -1;
  }
  // Clicks row `row` of a painted list, or its action `action`.
  static void clickRow(QWidget* screen, int row, int action = -1, const char* name = "groupMembers") {
    PersonList* l = list(screen, name);
    // Also catches the -1 from `rowOf`: a missing person fails here instead of clicking somewhere
    // else.
    ASSERT_TRUE(l && row >= 0 && row < int(l->rows().size()));
    const QRect box = action < 0 ? l->rowRect(row) : l->actionRect(row, action);
    // A row is hit 80 px from its left edge at mid height, an action in the middle of its own box.
    QTest::mouseClick(l, Qt::LeftButton, {}, action < 0 ? QPoint(box.left() + 80, box.center().y()) : box.center());
  }
  // Null when there is no such child or when it is of another class, so `Row` must match the
  // widget's class.
  template <class Row = ListRow>
  static Row* row(QWidget* screen, const char* name) {
    return screen->findChild<Row*>(QString::fromLatin1(name));
  }
  static std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const Json& r : service().requests()) {
      const std::string path = r["path"];
      // Keeps the requests whose path starts with "/groups", in the order they were sent, as
      // "METHOD path". Other traffic is left out of the comparisons.
      if (path.rfind("/groups", 0) == 0) out.push_back(r["method"].get<std::string>() + " " + path);
    }
    return out;
  }
  // What the page changed at the service: the requests other than reads.
  static std::vector<std::string> writes() {
    std::vector<std::string> out;
    for (const std::string& p : paths()) {
      if (p.rfind("GET ", 0) != 0) out.push_back(p);
    }
    return out;
  }
  // True when `want` were sent in this order, the first write first. Reads of the relay's news
  // (each change is told to the computer too, which reloads) may come in between.
  static bool sentInOrder(const std::vector<std::string>& want) {
    const auto sent = paths();
    const auto changed = writes();
    // `want` must begin with a write: one that begins with a GET can't match and always gives
    // false.
    if (want.empty() || changed.empty() || changed.front() != want.front()) return false;
    std::size_t at = 0;
    for (const std::string& p : sent) {
      // Matches `want` as a subsequence. Sent "PUT s", "GET m", "GET g" against wanted "PUT s",
      // "GET g": the index goes to 1, stays there for "GET m", then reaches 2, which is true.
      // Extra writes after the first are not noticed, so a test that forbids them compares
      // `writes()` as well.
      if (at < want.size() && p == want[at]) ++at;
    }
    return at == want.size();
  }
  static std::string sentText() {
    std::string out;
    for (const std::string& p : paths()) out += p + "; ";
    return out;
  }
  static void clearRequests() { service().requests(true); }
  // Plain event processing leaves objects passed to deleteLater alive when no event loop is
  // running, so their deletion is forced here. Without it, a popped page or closed dialog could
  // still be around for the next step.
  static void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  static QString nowMinus(int seconds) {
    return QDateTime::currentDateTimeUtc().addSecs(-seconds).toString(Qt::ISODateWithMs);
  }
};

TEST_F(GroupInfoTest, WhoSeesWhat) {
  struct Case {
    const char* what;
    const char* role;
    // Merged into the group record by `seedGroup`, so the column holds the switches that widen a
    // member's rights.
    Json settings;
    bool removed;
    bool invite, reset, rename, settingsRows, clear, giveUp, leave, makeAdmin, camera;
  };
  const std::vector<Case> cases = {
      {"admin", "ADMIN", Json::object(), false, true, true, true, true, true, true, true, true, true},
      {"member", "MEMBER", Json::object(), false, true, false, false, false, true, false, true, false, false},
      {"member, settings on", "MEMBER", {{"allowMemberRename", true}, {"allowMemberAvatarChange", true}}, false, true,
       false, true, false, true, false, true, false, true},
      {"removed", "MEMBER", Json::object(), true, false, false, false, false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    seedGroup(c.role, c.settings, c.removed);
    // The own user is not listed after being removed, which leaves four of the five rows.
    GroupInfoScreen* screen = openInfo(c.removed ? 4 : 5);
    EXPECT_EQ(shown(screen, "groupInvite"), c.invite) << c.what;
    EXPECT_EQ(shown(screen, "groupInviteReset"), c.reset) << c.what;
    EXPECT_EQ(shown(screen, "groupInviteQr"), c.invite) << c.what;
    // Has no column of its own: adding members is open to the same cases as clearing, all but the
    // removed user.
    EXPECT_EQ(shown(screen, "groupAddMembers"), c.clear) << c.what;
    EXPECT_EQ(shown(screen, "groupRename"), c.rename) << c.what;
    EXPECT_EQ(shown(screen, "groupSwitch:autoApprove"), c.settingsRows) << c.what;
    EXPECT_EQ(shown(screen, "groupClear"), c.clear) << c.what;
    EXPECT_EQ(shown(screen, "groupGiveUp"), c.giveUp) << c.what;
    EXPECT_EQ(shown(screen, "groupLeave"), c.leave) << c.what;
    EXPECT_EQ(shown(screen, "groupPhotoCamera"), c.camera) << c.what;
    // Checked without a column, as search and preferences stay even for a removed user.
    EXPECT_TRUE(shown(screen, "groupSearch")) << c.what;
    EXPECT_TRUE(shown(screen, "groupPreferences")) << c.what;
    // The media browser's hook is empty here, so its row is hidden.
    EXPECT_FALSE(shown(screen, "groupMedia")) << c.what;
    int makeAdmin = 0;
    // Adds up the action buttons over all rows. An admin gets 3, one each for Ann, bob and carl;
    // Zed is an admin already and the own row has none.
    for (const PersonListRow& r : members(screen)) makeAdmin += int(r.actions.size());
    EXPECT_EQ(makeAdmin, c.makeAdmin ? 3 : 0) << c.what;
    navigator->pop();
    // The old page is deleted before the next case seeds the same group again.
    settle();
  }
}

TEST_F(GroupInfoTest, AdminsFirstThenMembersByNameAndTheOwnRow) {
  for (const char* role : {"ADMIN", "MEMBER"}) {
    seedGroup(role);
    GroupInfoScreen* screen = openInfo();
    EXPECT_EQ(labelText(screen, "groupMemberCount"), QStringLiteral("Group · 5 members"));
    std::vector<QString> titles, ends;
    for (const PersonListRow& r : members(screen)) {
      titles.push_back(r.title);
      ends.push_back(r.endLabel);
    }
    const bool admin = std::string(role) == "ADMIN";
    // Names compare in lower case: "Ann" before "bob" before "carl". None of them is a contact, so
    // each shows as "~" and the user name.
    const std::vector<QString> want = admin ? std::vector<QString>{"You", "~Zed", "~Ann", "~bob", "~carl"}
                                            : std::vector<QString>{"~Zed", "~Ann", "~bob", "~carl", "You"};
    // The own row is sorted by the user name "me", not by its label "You". Among the admins "me"
    // comes before "zed"; among the members it comes after "carl".
    EXPECT_EQ(titles, want) << role;
    if (admin) {
      // The own row joins both labels when the user is an admin; as a plain member it shows "You"
      // alone.
      EXPECT_EQ(ends, (std::vector<QString>{"Admin (You)", "Admin", "", "", ""}));
    } else {
      EXPECT_EQ(ends, (std::vector<QString>{"Admin", "", "", "", "You"}));
    }
    navigator->pop();
    settle();
  }
}

TEST_F(GroupInfoTest, CountBeforeLoadingAndSerbianPlurals) {
  // The last argument skips loading the members, so the page opens with nothing cached.
  seedGroup("MEMBER", Json::object(), false, false);
  // The reply is held back, which keeps the page in its state before loading while the labels are
  // read.
  service().script(QStringLiteral("GET /groups/g1/members"), Json::array({{{"hold", true}}}));
  applyAppLocale(resolveAppLocale(QStringLiteral("sr")));
  auto* screen = push(new GroupInfoScreen(context(), QStringLiteral("g1")));
  EXPECT_EQ(labelText(screen, "groupMemberCount"), QStringLiteral("Grupa · 0 članova"));
  EXPECT_TRUE(members(screen).empty());
  struct Plural {
    int n;
    QString text;
  };
  // The Serbian form follows the end of the number: 1 and 21 take "član", 3 takes "člana", and 5
  // takes "članova", as does the 0 above.
  for (const Plural& p : {Plural{1, "1 član"}, Plural{3, "3 člana"}, Plural{5, "5 članova"}, Plural{21, "21 član"}}) {
    EXPECT_EQ(l10n().membersCount(p.n), p.text) << p.n;
  }
  // Lets the held reply go, so that no request is left hanging when the fixture is torn down.
  service().control(QStringLiteral("release"));
}

TEST_F(GroupInfoTest, PresenceOncePerMemberAndEndedOnClose) {
  seedGroup("MEMBER");
  // Ann was last seen 330 seconds ago, which is five and a half minutes. It shows as "5m" and
  // leaves about 30 seconds before it would turn into 6. carl has a time too, but hides it.
  service().seed({{"users", {{"u-carl", {{"id", "u-carl"}, {"username", "carl"}, {"showLastSeen", false},
                                          {"lastSeenAt", nowMinus(600).toStdString()}}},
                             {"u-ann", {{"id", "u-ann"}, {"username", "Ann"}, {"lastSeenAt", nowMinus(330).toStdString()}}}}}});
  service().control(QStringLiteral("presence"), {{"userId", "u-bob"}, {"online", true}});
  GroupInfoScreen* screen = openInfo();
  const auto subtitleOf = [&](const QString& title) {
    const int i = rowOf(screen, title);
    // A missing row gives its own text, because an empty subtitle is the expected result for carl
    // and for the own row.
    return i < 0 ? QStringLiteral("<no row>") : members(screen)[i].subtitle;
  };
  ASSERT_TRUE(waitUntil([&] { return subtitleOf("~bob") == QStringLiteral("Online"); }));
  EXPECT_TRUE(members(screen)[rowOf(screen, "~bob")].subtitleAccent);
  ASSERT_TRUE(waitUntil([&] { return subtitleOf("~Ann") == QStringLiteral("last seen 5m ago"); }));
  // carl hides his last-seen time: nothing at all.
  EXPECT_EQ(subtitleOf("~carl"), QString());
  EXPECT_EQ(subtitleOf("You"), QString());
  // Refreshes do not subscribe again.
  await(state->loadGroupMembers(QStringLiteral("g1")));
  await(state->loadGroups());
  // A repeated subscription would arrive late if at all, so it gets a moment before the count is
  // taken.
  QTest::qWait(50);
  // Exactly one each, even after both reloads: a refresh must keep the subscriptions it has.
  for (const char* id : {"u-bob", "u-ann", "u-carl", "u-zed"}) EXPECT_EQ(sentFor("presence:subscribe", id), 1) << id;
  EXPECT_EQ(sentFor("presence:subscribe", "u-me"), 0);
  navigator->popToFirst();
  settle();
  for (const char* id : {"u-bob", "u-ann", "u-carl", "u-zed"}) {
    EXPECT_TRUE(waitUntil([&] { return sentFor("presence:unsubscribe", id) == 1; })) << id;
  }
}

TEST_F(GroupInfoTest, TheOnlyAdminCannotLeaveAndSendsNothing) {
  seedGroup("ADMIN");
  // Zed is a member here, so the user is the only admin.
  Json world = service().world()["groups"];
  // Index 3 is Zed in the order `seedGroup` writes.
  world["g1"]["members"][3]["role"] = "MEMBER";
  service().seed({{"groups", world}});
  GroupInfoScreen* screen = openInfo();
  // Seeding changed the service alone. The state still holds Zed as an admin until the members are
  // loaded again, and the page would then let the user leave.
  await(state->loadGroupMembers(QStringLiteral("g1")));
  clearRequests();
  button(screen, "groupLeave")->click();
  const auto [title, message] = waitNotice(screen);
  EXPECT_EQ(title, QStringLiteral("Can't leave yet"));
  EXPECT_EQ(message, QStringLiteral("You're the only admin.\nMake someone else admin first - the group needs at least one."));
  settle();
  // No reads either: the refusal is decided from the members already loaded, without asking the
  // service.
  EXPECT_TRUE(paths().empty());
  EXPECT_EQ(navigator->currentWidget(), screen);
}

TEST_F(GroupInfoTest, LeaveClosesThePagesAndTheGroupIsGone) {
  seedGroup("MEMBER");
  GroupInfoScreen* screen = openInfo();
  // Turns null when the page is deleted, which is how the test sees it close; the raw pointer must
  // not be used after that.
  QPointer<GroupInfoScreen> alive(screen);
  clearRequests();
  button(screen, "groupLeave")->click();
  QDialog* question = waitQuestion();
  ASSERT_TRUE(question);
  EXPECT_EQ(question->findChild<QPushButton*>(QStringLiteral("noticeConfirm"))->text(), QStringLiteral("Leave"));
  QTest::keyClick(question, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return !alive; }));
  EXPECT_EQ(navigator->depth(), 1);
  // The groups are read again after the removal, which is how the left group drops out of the
  // state.
  EXPECT_TRUE(sentInOrder({"DELETE /groups/g1/members/me", "GET /groups"})) << sentText();
}

TEST_F(GroupInfoTest, ClearClosesWithoutReloadingTheGroups) {
  seedGroup("MEMBER");
  GroupInfoScreen* screen = openInfo();
  QPointer<GroupInfoScreen> alive(screen);
  clearRequests();
  button(screen, "groupClear")->click();
  QDialog* question = waitQuestion();
  ASSERT_TRUE(question);
  QTest::keyClick(question, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return !alive; }));
  // This is the difference from leaving: membership is unchanged, so the group list needs no
  // reload. Other requests are not ruled out here.
  for (const std::string& p : paths()) EXPECT_NE(p, "GET /groups");
}

TEST_F(GroupInfoTest, ASwitchShowsTheRecordUntilTheReload) {
  seedGroup("ADMIN");
  // Adds a pending request to a copy of the world and seeds it back. Turning on auto-approval
  // should make that request disappear.
  service().seed({{"groups", [] {
                     Json w = service().world()["groups"];
                     w["g1"]["pending"] = Json::array({{{"user", userJson("u-dan", "dan")}, {"requestedAt", "2026-01-02T00:00:00.000Z"}}});
                     return w;
                   }()}});
  GroupInfoScreen* screen = openInfo();
  ASSERT_TRUE(waitUntil([&] { return members(screen, "groupRequests").size() == 1; }));
  // Qualified because the local variable `row` is already in scope in its own initializer and
  // hides the helper of the same name.
  auto* row = GroupInfoTest::row<SwitchRow>(screen, "groupSwitch:autoApprove");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->subtitle(), QStringLiteral("You approve each request manually"));
  clearRequests();
  // With "pass" the held request still reaches the double's own handling once released, so the
  // setting really changes there. That is what the reloaded record then shows.
  service().script(QStringLiteral("PUT /groups/g1/settings"), Json::array({{{"hold", true}, {"pass", true}}}));
  QTest::mouseClick(row, Qt::LeftButton);
  // The switch stays where the record is until the reloaded record moves it.
  EXPECT_FALSE(row->isOn());
  ASSERT_TRUE(waitUntil([&] { return !writes().empty(); }));
  // Gives a switch that moves too early the time to do so before it is checked again.
  QTest::qWait(50);
  EXPECT_FALSE(row->isOn());
  EXPECT_FALSE(row->isEnabled());  // busy
  service().control(QStringLiteral("release"));
  ASSERT_TRUE(waitUntil([&] { return row->isOn(); }));
  EXPECT_EQ(row->subtitle(), QStringLiteral("Anyone with the invite joins instantly"));
  EXPECT_TRUE(members(screen, "groupRequests").empty());
  const Json put = service().requestsTo("PUT", "/groups/g1/settings");
  ASSERT_EQ(put.size(), 1u);
  // The body holds the changed setting alone, so a switch can't overwrite other settings with old
  // values.
  EXPECT_EQ(put[0]["json"], (Json{{"autoApprove", true}}));
  EXPECT_TRUE(sentInOrder({"PUT /groups/g1/settings", "GET /groups"})) << sentText();
  ASSERT_TRUE(waitUntil([&] { return row->isEnabled(); }));
}


// Types `text` into the rename dialog and saves it.
void renameTo(GroupInfoScreen* screen, const QString& text) {
  screen->findChild<ListRow*>(QStringLiteral("groupRename"))->click();
  QLineEdit* field = nullptr;
  EXPECT_TRUE(waitUntil([&] {
    // All widgets are searched because the dialog is a window of its own. The visibility check
    // passes over a field left from an earlier dialog that is not yet deleted.
    for (QWidget* w : QApplication::allWidgets()) {
      if (w->objectName() == QStringLiteral("renameField") && w->isVisible()) field = qobject_cast<QLineEdit*>(w);
    }
    return field != nullptr;
  }));
  if (!field) return;
  // The field starts with the current name. The helper therefore works until a rename has
  // succeeded; after that this check would fail.
  EXPECT_EQ(field->text(), QStringLiteral("Hikers"));
  EXPECT_EQ(field->window()->focusWidget(), field);
  field->setText(text);
  QTest::keyClick(field, Qt::Key_Return);
}

TEST_F(GroupInfoTest, RenameSendsOnlyANewTrimmedName) {
  seedGroup("ADMIN");
  GroupInfoScreen* screen = openInfo();
  clearRequests();
  // The same name, blanks, and the same name with blanks around it. After trimming, none of them
  // is a new name, so none may send anything.
  for (const QString& same : {QStringLiteral("Hikers"), QStringLiteral("   "), QStringLiteral(" Hikers ")}) {
    renameTo(screen, same);
    // Gets rid of the closed dialog, so that the next round finds its own field.
    settle();
  }
  QTest::qWait(50);
  EXPECT_TRUE(writes().empty()) << sentText();
  renameTo(screen, QStringLiteral("  Peaks  "));
  ASSERT_TRUE(waitUntil([&] { return screen->group() && screen->group()->name() == QStringLiteral("Peaks"); }));
  const Json put = service().requestsTo("PUT", "/groups/g1/settings");
  ASSERT_EQ(put.size(), 1u);
  // "  Peaks  " is trimmed before it is sent, and no other setting goes with it.
  EXPECT_EQ(put[0]["json"], (Json{{"name", "Peaks"}}));
  EXPECT_TRUE(sentInOrder({"PUT /groups/g1/settings", "GET /groups"})) << sentText();
  ASSERT_TRUE(waitUntil([&] { return !screen->busy(); }));
}

TEST_F(GroupInfoTest, AMembersRenameRefusedOnceAnAdminTurnedItOff) {
  seedGroup("MEMBER", {{"allowMemberRename", true}});
  GroupInfoScreen* screen = openInfo();
  ASSERT_TRUE(shown(screen, "groupRename"));
  // Zed, an admin, turns member renaming off; the page has not reloaded yet.
  service().control(QStringLiteral("groupAct"),
                    {{"userId", "u-zed"}, {"action", "settings"}, {"groupId", "g1"}, {"settings", {{"allowMemberRename", false}}}});
  renameTo(screen, QStringLiteral("Mine"));
  const auto [title, message] = waitNotice(screen);
  EXPECT_EQ(title, QStringLiteral("Couldn't do that"));
  EXPECT_EQ(message, QStringLiteral("Only the admin can rename this group"));
  // The refusal is checked at the service too, not just in the notice.
  EXPECT_EQ(service().world()["groups"]["g1"]["group"]["name"], "Hikers");
  // The relay's news reloads the group: the rename row goes.
  ASSERT_TRUE(waitUntil([&] { return !shown(screen, "groupRename"); }));
}

TEST_F(GroupInfoTest, TheOnlyAdminsGiveUpIsRefusedWithTheTranslatedReason) {
  seedGroup("ADMIN");
  Json world = service().world()["groups"];
  world["g1"]["members"][3]["role"] = "MEMBER";
  service().seed({{"groups", world}});
  applyAppLocale(resolveAppLocale(QStringLiteral("sr")));
  GroupInfoScreen* screen = openInfo();
  // Unlike leaving, giving up the role is not stopped on the page: the question is asked, the
  // request goes out and the service refuses it.
  button(screen, "groupGiveUp")->click();
  QDialog* question = waitQuestion();
  ASSERT_TRUE(question);
  QTest::keyClick(question, Qt::Key_Return);
  const auto [title, message] = waitNotice(screen);
  EXPECT_EQ(title, QStringLiteral("To nije uspelo"));
  // The service's reason, in the user's language.
  EXPECT_EQ(message, l10n().serverMakeSomeoneAdmin());
  // Compares with fixed Serbian text. The check above takes both sides through the app's texts and
  // would also pass if both were in English.
  EXPECT_TRUE(message.startsWith(QStringLiteral("Prvo nekog"))) << message.toStdString();
  EXPECT_TRUE(screen->amAdmin());
}

TEST_F(GroupInfoTest, ADroppedConnectionIsSomethingWentWrong) {
  seedGroup("ADMIN");
  GroupInfoScreen* screen = openInfo();
  // Dropped twice: the network layer resends an idempotent request once on its own.
  service().script(QStringLiteral("PUT /groups/g1/settings"), Json::array({{{"drop", true}}, {{"drop", true}}}));
  auto* row = GroupInfoTest::row<SwitchRow>(screen, "groupSwitch:allowMemberRename");
  row->click();
  const auto [title, message] = waitNotice(screen);
  EXPECT_EQ(title, QStringLiteral("Something went wrong"));
  // The switch follows the record, and the record never changed, so there is nothing to turn back
  // after the failure.
  EXPECT_FALSE(row->isOn());
  settle();
  // The page must become usable again after a failure, or its controls would stay disabled.
  EXPECT_FALSE(screen->busy());
}

TEST_F(GroupInfoTest, MakeAdminThenMembersThenGroups) {
  seedGroup("ADMIN");
  GroupInfoScreen* screen = openInfo();
  clearRequests();
  const int bob = rowOf(screen, "~bob");
  ASSERT_GE(bob, 0);
  // Action 0 of a member row is "make admin".
  clickRow(screen, bob, 0);
  QDialog* question = waitQuestion();
  ASSERT_TRUE(question);
  bool named = false;
  for (QLabel* l : question->findChildren<QLabel*>()) {
    // The name was chosen by another user, so the label must show it as plain text; otherwise
    // markup in a name would be rendered.
    named |= l->text().startsWith(QStringLiteral("Make ~bob an admin of this group?")) && l->textFormat() == Qt::PlainText;
  }
  EXPECT_TRUE(named);
  QTest::keyClick(question, Qt::Key_Return);
  // Also waits for `busy` to end, as the last request being sent doesn't mean that its reply has
  // been handled.
  ASSERT_TRUE(waitUntil([&] {
    return sentInOrder({"POST /groups/g1/members/u-bob/make-admin", "GET /groups/g1/members", "GET /groups"}) &&
           !screen->busy();
  })) << sentText();
  // Now an admin, bob sorts first ("bob" before "me" before "Zed").
  ASSERT_TRUE(waitUntil([&] { return members(screen)[0].title == QStringLiteral("~bob"); }));
  EXPECT_EQ(members(screen)[0].endLabel, QStringLiteral("Admin"));
  // An admin can't be promoted again, so the action goes from bob's row.
  EXPECT_TRUE(members(screen)[0].actions.empty());
}

TEST_F(GroupInfoTest, ApproveAndRejectARequest) {
  seedGroup("ADMIN");
  service().seed({{"users", {{"u-dan", userJson("u-dan", "dan")}, {"u-eve", userJson("u-eve", "eve")}}}});
  // Both join as themselves with the seeded code. The group doesn't approve on its own, so the two
  // requests wait, with dan's first.
  for (const char* id : {"u-dan", "u-eve"}) {
    service().control(QStringLiteral("groupAct"), {{"userId", id}, {"action", "join"}, {"code", "inv-g1"}});
  }
  GroupInfoScreen* screen = openInfo();
  ASSERT_TRUE(waitUntil([&] { return members(screen, "groupRequests").size() == 2; }));
  EXPECT_EQ(members(screen, "groupRequests")[0].title, QStringLiteral("~dan"));
  clearRequests();
  // In the requests list action 0 approves and action 1, used further down, rejects.
  clickRow(screen, 0, 0, "groupRequests");
  ASSERT_TRUE(waitUntil([&] { return members(screen, "groupRequests").size() == 1 && !screen->busy(); }));
  EXPECT_TRUE(sentInOrder({"POST /groups/g1/members/u-dan/approve", "GET /groups/g1/members", "GET /groups/g1/pending",
                           "GET /groups"})) << sentText();
  // The five seeded members and dan.
  EXPECT_EQ(members(screen).size(), 6u);
  clearRequests();
  clickRow(screen, 0, 1, "groupRequests");
  ASSERT_TRUE(waitUntil([&] { return members(screen, "groupRequests").empty() && !screen->busy(); }));
  EXPECT_TRUE(sentInOrder({"POST /groups/g1/members/u-eve/reject", "GET /groups/g1/pending", "GET /groups"})) << sentText();
  // `sentInOrder` would accept further writes after the reject, so the complete list is compared
  // here.
  EXPECT_EQ(writes(), (std::vector<std::string>{"POST /groups/g1/members/u-eve/reject"}));
  EXPECT_EQ(members(screen).size(), 6u);
}

TEST_F(GroupInfoTest, TheInviteRowCopiesTheMessageAndItsButtonTheCode) {
  seedGroup("MEMBER");
  GroupInfoScreen* screen = openInfo();
  row(screen, "groupInviteRow")->click();
  // The expected text comes from the same function the app has for it, so a new wording doesn't
  // break the test. The button below copies the bare code instead.
  EXPECT_EQ(QApplication::clipboard()->text(), groupInviteText(QStringLiteral("Hikers"), QStringLiteral("inv-g1")));
  screen->findChild<QAbstractButton*>(QStringLiteral("groupInviteCopy"))->click();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("inv-g1"));
}

TEST_F(GroupInfoTest, ResetShowsTheNewCode) {
  seedGroup("ADMIN");
  GroupInfoScreen* screen = openInfo();
  auto* invite = row(screen, "groupInviteRow");
  EXPECT_EQ(invite->title(), QStringLiteral("inv-g1"));
  screen->findChild<QAbstractButton*>(QStringLiteral("groupInviteReset"))->click();
  QDialog* question = waitQuestion();
  ASSERT_TRUE(question);
  QTest::keyClick(question, Qt::Key_Return);
  // Waits for any other code, since the service picks the new one; the next line compares it with
  // the service's record.
  ASSERT_TRUE(waitUntil([&] { return invite->title() != QStringLiteral("inv-g1"); }));
  EXPECT_EQ(invite->title().toStdString(), service().world()["groups"]["g1"]["group"]["inviteCode"].get<std::string>());
}

TEST_F(GroupInfoTest, AKickFromTheProfileReloadsTheMembers) {
  seedGroup("ADMIN");
  GroupInfoScreen* screen = openInfo();
  clickRow(screen, rowOf(screen, "~Ann"));
  auto* profile = qobject_cast<UserProfileScreen*>(navigator->currentWidget());
  // `onRemove` is what gives a profile its removal button. It is set here because the user is an
  // admin, and is missing in the second half of the test.
  ASSERT_TRUE(profile && profile->onRemove);
  EXPECT_TRUE(shown(profile, "profileRemove"));
  clearRequests();
  button(profile, "profileRemove")->click();
  QDialog* question = waitQuestion();
  ASSERT_TRUE(question);
  QTest::keyClick(question, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return navigator->currentWidget() == screen && members(screen).size() == 4; }))
      << sentText();
  const auto sent = paths();
  ASSERT_GE(sent.size(), 2u);
  // The positions are fixed on purpose: the removal goes first and the members are read right
  // after it, before any other group request.
  EXPECT_EQ(sent[0], "DELETE /groups/g1/members/u-ann");
  EXPECT_EQ(sent[1], "GET /groups/g1/members");

  // A member's profile has no removal.
  navigator->pop();
  // Seeding again brings Ann back and reloads the cached members, so that the new page shows five
  // rows and not four.
  seedGroup("MEMBER");
  screen = openInfo();
  // For a plain member row 0 is Zed, the one admin, and row 1 is Ann.
  clickRow(screen, 1);
  profile = qobject_cast<UserProfileScreen*>(navigator->currentWidget());
  ASSERT_TRUE(profile);
  EXPECT_FALSE(profile->onRemove);
  EXPECT_FALSE(shown(profile, "profileRemove"));
  // The own row opens nothing.
  navigator->pop();
  clickRow(screen, rowOf(screen, "You"));
  EXPECT_EQ(navigator->currentWidget(), screen);
}

TEST_F(GroupInfoTest, AnotherAdminsRenameAndSettingReachTheOpenPage) {
  seedGroup("MEMBER");
  GroupInfoScreen* screen = openInfo();
  EXPECT_FALSE(shown(screen, "groupRename"));
  service().control(QStringLiteral("groupAct"), {{"userId", "u-zed"}, {"action", "rename"}, {"groupId", "g1"}, {"name", "Peaks"}});
  service().control(QStringLiteral("groupAct"),
                    {{"userId", "u-zed"}, {"action", "settings"}, {"groupId", "g1"}, {"settings", {{"allowMemberRename", true}}}});
  // The page is not touched after it opened: both of Zed's changes must arrive as news and redraw
  // it.
  ASSERT_TRUE(waitUntil([&] { return shown(screen, "groupRename"); }));
  ASSERT_TRUE(waitUntil([&] { return screen->group()->name() == QStringLiteral("Peaks"); }));
  EXPECT_EQ(row(screen, "groupRename")->subtitle(), QStringLiteral("Peaks"));
}

// Whether any of the messages a device decrypted holds `text`.
bool received(const std::vector<std::string>& inbox, const std::string& text) {
  return std::any_of(inbox.begin(), inbox.end(), [&](const std::string& m) { return m.find(text) != std::string::npos; });
}

TEST_F(GroupInfoTest, AfterAKickAndAnApprovalTheNextMessageGoesToTheMembersNow) {
  seedGroup("ADMIN");
  // dan needs a device of his own, since the test later reads what it received.
  service().control(QStringLiteral("deviceMake"), {{"userId", "u-dan"}, {"deviceId", "phone"}});
  service().seed({{"users", {{"u-dan", userJson("u-dan", "dan")}}}});
  service().control(QStringLiteral("groupAct"), {{"userId", "u-dan"}, {"action", "join"}, {"code", "inv-g1"}});
  GroupInfoScreen* screen = openInfo();
  // Ann goes, through her profile.
  clickRow(screen, rowOf(screen, "~Ann"));
  auto* profile = qobject_cast<UserProfileScreen*>(navigator->currentWidget());
  ASSERT_TRUE(profile);
  button(profile, "profileRemove")->click();
  QDialog* question = waitQuestion();
  ASSERT_TRUE(question);
  QTest::keyClick(question, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return navigator->currentWidget() == screen && members(screen).size() == 4; }));
  // Dan's request is approved.
  ASSERT_TRUE(waitUntil([&] { return members(screen, "groupRequests").size() == 1; }));
  clickRow(screen, 0, 0, "groupRequests");
  ASSERT_TRUE(waitUntil([&] { return rowOf(screen, "~dan") >= 0 && !screen->busy(); }));
  // Reads the three inboxes and drops the result, so that what arrived before the message doesn't
  // count.
  for (const char* user : {"u-bob", "u-ann", "u-dan"}) service().deviceInbox(user);

  await(state->sendGroupMessage(QStringLiteral("g1"), QStringLiteral("see you at the trailhead"), std::nullopt, false));
  std::vector<std::string> bob, dan;
  ASSERT_TRUE(waitUntil([&] {
    // Collected over several polls, because a message taken in one read is not expected again in
    // the next, and the two devices may get theirs at different times.
    for (const std::string& m : service().deviceInbox("u-bob")) bob.push_back(m);
    for (const std::string& m : service().deviceInbox("u-dan")) dan.push_back(m);
    return received(bob, "see you at the trailhead") && received(dan, "see you at the trailhead");
  }));
  // Read after bob and dan have the message, so an empty result for Ann is not just a matter of
  // being early.
  EXPECT_FALSE(received(service().deviceInbox("u-ann"), "see you at the trailhead"));
}

// Answers the open-file dialog with a file of `bytes`.
void chooseFile(const QString& name, const QByteArray& bytes) {
  QFileDialog* dialog = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      // Depends on the dialog being a Qt window; a dialog drawn by the platform would not be among
      // the widgets.
      if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) dialog = d;
    }
    return dialog != nullptr;
  }));
  const QString path = testRoot() + QLatin1Char('/') + name;
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
  // Closed before the file is selected, so the bytes are on disk when the app opens it.
  file.close();
  dialog->selectFile(path);
  // `accept` is protected in QFileDialog but public in QDialog, hence the cast. It is virtual, so
  // the file dialog's own version still runs.
  static_cast<QDialog*>(dialog)->accept();
}

TEST_F(GroupInfoTest, ANewPhotoIsOneSmallJpegAndTheViewerRemovesIt) {
  seedGroup("ADMIN");
  GroupInfoScreen* screen = openInfo();
  clearRequests();
  // Without a photo the photo itself opens the file dialog; a text file is no picture.
  button(screen, "groupPhotoButton")->click();
  chooseFile(QStringLiteral("notes.txt"), QByteArray("just some text\n"));
  const auto [title, message] = waitNotice(screen);
  EXPECT_EQ(title, QStringLiteral("Unsupported image"));
  EXPECT_EQ(message, QStringLiteral("That file is not a supported image."));
  settle();
  // The file is turned down on the computer: nothing is uploaded before it is known to be a
  // picture.
  EXPECT_TRUE(writes().empty()) << sentText();

  clearRequests();
  button(screen, "groupPhotoButton")->click();
  // 1200 by 800 is cut to the middle 800 by 800 and scaled down to 512 by 512, the size checked on
  // the stored picture below.
  chooseFile(QStringLiteral("photo.png"), pngBytes(QSize(1200, 800), QColor(30, 120, 200)));
  ASSERT_TRUE(waitUntil([&] { return screen->group()->fullAvatarUrl().has_value() && !screen->busy(); }));
  const Json posts = service().requestsTo("POST", "/groups/g1/avatar");
  ASSERT_EQ(posts.size(), 1u);
  ASSERT_EQ(posts[0]["parts"].size(), 1u);
  EXPECT_EQ(posts[0]["parts"][0]["field"], "avatar");
  // The picked file was "photo.png". Its name and type don't reach the service, because the
  // picture is encoded anew.
  EXPECT_EQ(posts[0]["parts"][0]["fileName"], "avatar.jpg");
  EXPECT_EQ(posts[0]["parts"][0]["contentType"], "image/jpeg");
  // The stored picture, as any member would download it: the centred square at 512 px.
  QNetworkAccessManager network;
  const QString url = QString::fromStdString(service().world()["groups"]["g1"]["group"]["avatarUrl"]);
  // The stored address is a path starting with a slash, so the host's trailing slash is taken off
  // before the two are joined.
  QNetworkReply* reply = network.get(QNetworkRequest(QUrl(service().apiHost().toString(QUrl::StripTrailingSlash) + url)));
  ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }));
  QImage stored;
  stored.loadFromData(reply->readAll());
  reply->deleteLater();
  // Also fails when the bytes could not be decoded, as a null image has no size.
  EXPECT_EQ(stored.size(), QSize(512, 512));
  EXPECT_TRUE(sentInOrder({"POST /groups/g1/avatar", "GET /groups"})) << sentText();
  ASSERT_TRUE(waitUntil([&] { return navigator->window()->findChild<QWidget*>(QStringLiteral("floatingNote")) != nullptr; }));

  // With a photo the viewer opens; its removal asks, then goes out.
  clearRequests();
  // The same button as before; what it does now depends on the group having a photo.
  button(screen, "groupPhotoButton")->click();
  QWidget* popup = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (popup = navigator->window()->findChild<QWidget*>(QStringLiteral("avatarPopup"))) != nullptr; }));
  QTest::mouseClick(popup->findChild<QAbstractButton*>(QStringLiteral("avatarRemove")), Qt::LeftButton);
  QDialog* question = waitQuestion();
  ASSERT_TRUE(question);
  QTest::keyClick(question, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return !screen->group()->fullAvatarUrl().has_value() && !screen->busy(); }));
  EXPECT_TRUE(sentInOrder({"DELETE /groups/g1/avatar", "GET /groups"})) << sentText();
}

TEST_F(GroupInfoTest, ALeaveRefusedByTheServiceStillClosesThePagesOnceTheNoticeIsClosed) {
  seedGroup("MEMBER");
  GroupInfoScreen* screen = openInfo();
  QPointer<GroupInfoScreen> alive(screen);
  // The text has no translation to fall back on, so the notice must show the service's own words.
  service().scriptOne(QStringLiteral("DELETE /groups/g1/members/me"), {{"status", 409}, {"json", {{"error", "Not now"}}}});
  button(screen, "groupLeave")->click();
  QDialog* question = waitQuestion();
  ASSERT_TRUE(question);
  QTest::keyClick(question, Qt::Key_Return);
  const auto [title, message] = waitNotice(screen);
  EXPECT_EQ(title, QStringLiteral("Couldn't do that"));
  EXPECT_EQ(message, QStringLiteral("Not now"));
  // The pages close here just as after an accepted leave. The refusal is reported but doesn't keep
  // them open.
  ASSERT_TRUE(waitUntil([&] { return !alive; }));
  EXPECT_EQ(navigator->depth(), 1);
}

TEST_F(GroupInfoTest, AReplyAfterThePageClosedIsDropped) {
  seedGroup("ADMIN");
  GroupInfoScreen* screen = openInfo();
  // A refusal held until the page has gone: open, it would show "Couldn't do that".
  service().script(QStringLiteral("PUT /groups/g1/settings"),
                   Json::array({{{"hold", true}, {"status", 403}, {"json", {{"error", "Only admins can do that"}}}}}));
  row<SwitchRow>(screen, "groupSwitch:allowMemberRename")->click();
  // The page may close once the request has arrived; closing it earlier would not test a late
  // reply.
  ASSERT_TRUE(waitUntil([&] { return !service().requestsTo("PUT", "/groups/g1/settings").empty(); }));
  navigator->pop();
  settle();
  service().control(QStringLiteral("release"));
  // Time for the released reply to come in and, if it were handled, to open a notice.
  QTest::qWait(100);
  // Dialogs that exist but are hidden are accepted; a visible one would be the notice of a page
  // that has gone.
  for (QDialog* d : allDialogs()) EXPECT_FALSE(d->isVisible()) << d->objectName().toStdString();
}

TEST_F(GroupInfoTest, TheGroupsInfoButtonOpensItAndSearchComesBack) {
  seedGroup("MEMBER");
  auto* group = openThroughShell<GroupDetailScreen>(ChatTarget::group(QStringLiteral("g1")));
  // The chat opens its info page through `openInfo`, which has to be set by whoever opened the
  // chat.
  ASSERT_TRUE(group && group->openInfo);
  QTest::mouseClick(group->findChild<QWidget*>(QStringLiteral("groupTitle")), Qt::LeftButton);
  GroupInfoScreen* info = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    info = navigator->findChild<GroupInfoScreen*>();
    return info && info->isVisible();
  }));
  QPointer<GroupInfoScreen> alive(info);
  row(info, "groupSearch")->click();
  // The page closes first; then the chat's search opens.
  ASSERT_TRUE(waitUntil([&] { return (!alive || !alive->isVisible()) && group->actions()._searching; }));
}
}  // namespace
}  // namespace bw::test
