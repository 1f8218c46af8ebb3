// The group page opened through the home shell over the real central state and engine, with the
// group, its members and join requests kept by the service double.
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "app/l10n/tr.h"
#include "app/screens/chat/page/group_detail_screen.h"
#include "tests/screens/chat/chat_e2e_fixture.h"

namespace bw::test {
namespace {

[[maybe_unused]] auto* const kDouble = ::testing::AddGlobalTestEnvironment(new ServiceDoubleEnvironment);

Json memberJson(const char* id, const char* phone, const char* role) {
  return {{"user", {{"id", id}, {"phone", phone}, {"isDeleted", false}}},
          {"role", role},
          {"joinedAt", "2026-01-01T00:00:00.000Z"}};
}

Json requestJson(const char* id) {
  return {{"user", {{"id", id}, {"isDeleted", false}}}, {"requestedAt", "2026-01-02T00:00:00.000Z"}};
}

class GroupPageTest : public ChatE2eTest {
 protected:
  void SetUp() override {
    ChatE2eTest::SetUp();
    service().control(QStringLiteral("deviceMake"), {{"userId", "u-zed"}, {"deviceId", "phone"}});
    service().seed({{"users", {{"u-zed", {{"id", "u-zed"}, {"phone", "+381600000009"}, {"isDeleted", false}}}}}});
  }
  // Hikers: me, Bob, Ann and Zed (whom the phone book calls "You"), with `pending` join requests.
  void seedGroup(const char* myRole, int pending) {
    Json requests = Json::array();
    for (int i = 0; i < pending; ++i) requests.push_back(requestJson(i ? "u-p2" : "u-p1"));
    service().seed(
        {{"groups",
          {{"g1",
            {{"group", {{"id", "g1"}, {"name", "Hikers"}, {"myRole", myRole}, {"joinedAt", "2026-01-01T00:00:00.000Z"}}},
             {"members", Json::array({memberJson("u-me", "+381600000001", myRole),
                                      memberJson("u-bob", "+381600000002", "MEMBER"),
                                      memberJson("u-ann", "+381600000003", "MEMBER"),
                                      memberJson("u-zed", "+381600000009", "MEMBER")})},
             {"pending", requests},
             {"readUpTo", Json::object()}}}}}});
    state->contactNames[QStringLiteral("+381600000009")] = QStringLiteral("You");
    await(state->loadGroups());
  }
  void storeInGroup(const std::string& id, const std::string& sender, const std::string& at, Json extra = Json::object()) {
    extra["groupId"] = "g1";
    state->messageStore->put(QStringLiteral("group:g1"), item(id, sender, sender, at, extra));
  }
  GroupDetailScreen* openGroup() {
    GroupDetailScreen* page = openThroughShell<GroupDetailScreen>(ChatTarget::group(QStringLiteral("g1")));
    if (page) EXPECT_TRUE(waitUntil([&] { return page->area() == GroupDetailScreen::Area::timeline; }, 20s));
    return page;
  }
  static QString subtitleOf(GroupDetailScreen* page) {
    auto* label = page->findChild<QLabel*>(QStringLiteral("chatSubtitle"));
    return label->isVisible() ? label->text() : QString();
  }
  // The bubble of a row on screen (bubbles are made when their row is first drawn).
  static std::shared_ptr<const MessageBubble> bubbleOf(GroupDetailScreen* page, const QString& id) {
    page->list()->viewport()->repaint();
    const int index = page->list()->indexOf(id);
    if (index < 0) return nullptr;
    return page->list()->rows()[std::size_t(index)].bubble;
  }
};

TEST_F(GroupPageTest, SenderNamesAvatarsAndTheMemberLineOfAnAdmin) {
  seedGroup("ADMIN", 2);
  storeInGroup("g-0", "u-bob", "2026-03-01T09:00:00.000Z");
  storeInGroup("g-1", "u-bob", "2026-03-01T09:01:00.000Z");
  storeInGroup("g-2", "u-me", "2026-03-01T09:02:00.000Z");
  storeInGroup("g-3", "u-zed", "2026-03-01T09:03:00.000Z");
  storeInGroup("g-4", "u-gone", "2026-03-01T09:04:00.000Z");
  GroupDetailScreen* page = openGroup();
  ASSERT_TRUE(page);
  EXPECT_EQ(state->openGroupId, QStringLiteral("g1"));
  EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("chatName"))->text(), QStringLiteral("Hikers"));
  // Members come with the opening, the requests with the admin's count.
  ASSERT_TRUE(waitUntil([&] { return subtitleOf(page) == QStringLiteral("4 members · 2 join requests"); }, 20s))
      << subtitleOf(page).toStdString();
  EXPECT_EQ(state->pendingCounts[QStringLiteral("g1")], 2);
  EXPECT_TRUE(page->canModerate());

  // Bob's run of two: the name and the avatar beside the first only.
  auto first = bubbleOf(page, QStringLiteral("g-0"));
  auto second = bubbleOf(page, QStringLiteral("g-1"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->senderName, QStringLiteral("+381600000002"));
  EXPECT_TRUE(first->onAvatarTap);
  EXPECT_FALSE(second->senderName);
  EXPECT_FALSE(second->onAvatarTap);
  EXPECT_TRUE(second->showAvatar) << "the avatar column stays";

  // Mine by id: no name, no avatar, a delivery state.
  auto own = bubbleOf(page, QStringLiteral("g-2"));
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->mine);
  EXPECT_FALSE(own->senderName);
  EXPECT_FALSE(own->showAvatar);
  EXPECT_EQ(page->nameFor(QStringLiteral("u-me")), QStringLiteral("You"));

  // A member whom the phone book calls "You" is another person, on the left with that name.
  auto zed = bubbleOf(page, QStringLiteral("g-3"));
  ASSERT_TRUE(zed);
  EXPECT_FALSE(zed->mine);
  EXPECT_FALSE(zed->status);
  EXPECT_EQ(zed->senderName, QStringLiteral("You"));
  EXPECT_EQ(zed->myId, QStringLiteral("u-me")) << "sentences know the user by id";

  // Someone neither member nor known: "Former member" until the service has answered for them.
  EXPECT_EQ(page->nameFor(QStringLiteral("u-gone")), QStringLiteral("Former member"));

  // A join request announced for another group changes nothing; one for this group reloads.
  service().seed({{"groups",
                   {{"g1",
                     {{"group", {{"id", "g1"}, {"name", "Hikers"}, {"myRole", "ADMIN"}, {"joinedAt", "2026-01-01T00:00:00.000Z"}}},
                      {"members", Json::array({memberJson("u-me", "+381600000001", "ADMIN")})},
                      {"pending", Json::array({requestJson("u-p1")})},
                      {"readUpTo", Json::object()}}}}}});
  service().control(QStringLiteral("relayEmit"), {{"event", "group:member-pending"}, {"payload", {{"groupId", "g9"}}}});
  service().control(QStringLiteral("relayEmit"), {{"event", "group:member-pending"}, {"payload", {{"groupId", "g1"}}}});
  ASSERT_TRUE(waitUntil([&] { return page->_pendingCount == 1; }, 20s));
  EXPECT_EQ(subtitleOf(page), QStringLiteral("4 members · 1 join request"));
}

TEST_F(GroupPageTest, ALineOnAPictureOfAnAlbumStandsAboveTheAlbum) {
  storeInGroup("g-0", "u-ann", "2026-03-01T09:00:00.000Z");
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i);
    storeInGroup("a-" + n, "u-bob", "2026-03-01T10:00:0" + n + ".000Z",
                 {{"text", nullptr}, {"mediaType", "IMAGE"}, {"media", {{"albumId", "batch#" + n}, {"mimeType", "image/png"}}}});
  }
  storeInGroup("g-1", "u-ann", "2026-03-01T11:00:00.000Z");
  // Three unread: g-1, a-3 and a-2, a picture the album's first row draws.
  state->messageStore->setUnread(QStringLiteral("group:g1"), 3);
  seedGroup("MEMBER", 0);
  GroupDetailScreen* page = openGroup();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->_unreadAtOpen, 3);
  ASSERT_TRUE(waitUntil([&] { return page->actions()._newLineId.has_value(); }, 20s));
  EXPECT_EQ(page->actions()._newLineId, QStringLiteral("a-0"));
  const int at = page->list()->indexOf(QStringLiteral("a-0"));
  ASSERT_GE(at, 0);
  EXPECT_TRUE(page->list()->rows()[std::size_t(at)].newLine);
}

TEST_F(GroupPageTest, AModeratorMayDeleteOthersMessagesForEveryoneAndAMemberMayNot) {
  struct Case {
    const char* role;
    bool moderates;
  };
  for (const Case& c : {Case{"ADMIN", true}, Case{"MEMBER", false}}) {
    SCOPED_TRACE(c.role);
    seedGroup(c.role, 0);
    storeInGroup("d-bob", "u-bob", "2026-03-01T09:00:00.000Z");
    storeInGroup("d-own", "u-me", "2026-03-01T09:01:00.000Z");
    GroupDetailScreen* page = openGroup();
    ASSERT_TRUE(page);
    const std::vector<RerazuRoziviv>& messages = *DedaroRarod::listOf(state->groupHistory, QStringLiteral("g1"));
    const RerazuRoziviv bob = *MessageActions::findTarget(messages, QStringLiteral("d-bob"));
    const RerazuRoziviv own = *MessageActions::findTarget(messages, QStringLiteral("d-own"));
    EXPECT_EQ(page->actions().page.canModerate(), c.moderates);
    EXPECT_EQ(page->actions().canDeleteForEveryone(bob), c.moderates);
    EXPECT_TRUE(page->actions().canDeleteForEveryone(own));
    // A members' join requests are shown whatever the role, but only an admin's page asks.
    EXPECT_EQ(page->_pendingCount, 0);
    navigator.reset();
  }
  // The admin deletes Bob's message for everyone: the row shows it deleted.
  seedGroup("ADMIN", 0);
  GroupDetailScreen* page = openGroup();
  ASSERT_TRUE(page);
  const RerazuRoziviv bob = *MessageActions::findTarget(*DedaroRarod::listOf(state->groupHistory, QStringLiteral("g1")),
                                                        QStringLiteral("d-bob"));
  await(state->deleteMessage(bob, true), 20s);
  ASSERT_TRUE(waitUntil([&] {
    const int index = page->list()->indexOf(QStringLiteral("d-bob"));
    return index >= 0 && page->list()->rows()[std::size_t(index)].message->deleted();
  }, 20s));
  // A removed admin moderates no more.
  std::vector<ZuvevoVovud> groups;
  for (const ZuvevoVovud& g : state->groups) {
    ZuvevoVovud::Fields f = g.fields();
    f.removed = true;
    groups.emplace_back(f);
  }
  state->groups = groups;
  EXPECT_FALSE(page->canModerate());
  EXPECT_FALSE(page->canSend());
  EXPECT_EQ(page->disabledHint(), QStringLiteral("You're no longer a member of this group."));
}

TEST_F(GroupPageTest, ASearchOverFiveThousandMessagesFindsOldMatchesAndJumpsToOne) {
  seedGroup("MEMBER", 0);
  // Every 500th message holds the word; the oldest match lies far beyond the first page.
  for (int i = 0; i < 5000; ++i) {
    char at[40];
    std::snprintf(at, sizeof at, "2026-03-%02dT%02d:%02d:00.000Z", 1 + i / 1440, (i / 60) % 24, i % 60);
    const std::string id = "s-" + std::to_string(i);
    Json extra = Json::object();
    if (i % 500 == 3) extra["text"] = "a Needle number " + std::to_string(i);
    storeInGroup(id, i % 2 ? "u-bob" : "u-ann", at, extra);
  }
  GroupDetailScreen* page = openGroup();
  ASSERT_TRUE(page);
  ASSERT_LT(DedaroRarod::listOf(state->groupHistory, QStringLiteral("g1"))->size(), 200u) << "only the newest page";

  // The senders' names are known before the rows are drawn.
  await(state->loadGroupMembers(QStringLiteral("g1")));
  // Ctrl+F opens the field; a second one starts no second loading run.
  navigator->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(navigator.get()));
  page->list()->setFocus();
  QTest::keyClick(page->list(), Qt::Key_F, Qt::ControlModifier);
  QTest::keyClick(page->list(), Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(page->actions()._searching);
  EXPECT_EQ(page->actions().searchLoadRuns, 1);
  auto* input = page->findChild<QLineEdit*>(QStringLiteral("chatSearchInput"));
  ASSERT_TRUE(input);
  ASSERT_TRUE(waitUntil([&] { return input->isVisible(); }));
  input->setText(QStringLiteral("  NEEDLE "));
  EXPECT_EQ(page->actions()._searchQuery, QStringLiteral("NEEDLE"));

  // Matches appear while the pages arrive; the whole history is in once the ring gives way.
  ASSERT_TRUE(waitUntil([&] { return !page->actions()._loadingAllForSearch; }, 120s));
  EXPECT_EQ(DedaroRarod::listOf(state->groupHistory, QStringLiteral("g1"))->size(), 5000u);
  std::vector<QString> keys;
  for (const ChatRow& r : page->list()->rows()) keys.push_back(r.key);
  ASSERT_EQ(keys.size(), 10u);
  EXPECT_EQ(keys.front(), QStringLiteral("s-4503")) << "newest at the bottom";
  EXPECT_EQ(keys.back(), QStringLiteral("s-3"));
  EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("searchProgress"))->isVisible());
  EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("searchClose"))->isVisible());

  // A click anywhere on the oldest result's row closes the search and brings that message into view.
  page->list()->scrollToRow(page->list()->indexOf(QStringLiteral("s-3")), 0.5, 0);
  std::optional<QRectF> row;
  ASSERT_TRUE(waitUntil([&] { return bool(row = page->list()->visibleRect(QStringLiteral("s-3"))); }));
  QTest::mouseClick(page->list()->viewport(), Qt::LeftButton, {}, QPoint(4, int(row->center().y())));
  EXPECT_FALSE(page->actions()._searching);
  EXPECT_TRUE(input->text().isEmpty());
  ASSERT_TRUE(waitUntil([&] { return page->list()->rows().size() >= 5000u; }));
  ASSERT_TRUE(waitUntil([&] { return page->list()->visibleRect(QStringLiteral("s-3")).has_value(); }, 20s));
  EXPECT_GT(page->list()->offset(), 10000) << "far up the full list";
}

}  // namespace
}  // namespace bw::test
