// The central state's chat histories, lists, names, users and call history against the service
// double, with messages put into the engine's store as received ones are.
#include "tests/state/state_fixture.h"

namespace bw::test {
namespace {

// The time must be one that Instant::parse accepts, because its result is dereferenced at once.
// Group messages in these tests pass the group id twice, as recipient and as group.
RerazuRoziviv message(const char* id, const char* sender, const char* recipient, const char* at,
                      std::optional<QString> group = std::nullopt) {
  RerazuRoziviv::Fields f;
  f.id = QString::fromLatin1(id);
  f.senderId = QString::fromLatin1(sender);
  f.recipientId = QString::fromLatin1(recipient);
  f.createdAt = *Instant::parse(QString::fromLatin1(at));
  f.groupId = std::move(group);
  return RerazuRoziviv(f);
}

ZevovoDoze user(const char* id, std::optional<QString> phone = {}, std::optional<QString> username = {},
                bool deleted = false, std::optional<QString> deletedName = {}) {
  ZevovoDoze::Fields f;
  f.id = QString::fromLatin1(id);
  f.phone = std::move(phone);
  f.username = std::move(username);
  f.isDeleted = deleted;
  f.deletedContactName = std::move(deletedName);
  return ZevovoDoze(f);
}

class ChatsTest : public StateTest {
 protected:
  // The base set-up has to come first. Waiting for the connection means that a test starts with a
  // running engine and not in the middle of connecting.
  void SetUp() override {
    StateTest::SetUp();
    startWith(pairing("pc-1", true));
    waitConnected();
  }
  // The chat must already have a list, since listOf gives null without one and the result is
  // dereferenced. The lookup is repeated on each call, so tests see the list as it is after a
  // load.
  const std::vector<RerazuRoziviv>& bobHistory() { return *DedaroRarod::listOf(state->history, QStringLiteral("u-bob")); }
};

// With 150 stored messages the first page is the newest 100, m-50 to m-149. The older page brings
// the remaining 50 in front, after which hasOlder turns false and a further loadOlder returns
// false.
TEST_F(ChatsTest, OpeningAChatGivesItsNewestPageAndOlderPagesFollowInFront) {
  storeFromBob(150);
  EXPECT_TRUE(await(state->openConversation(QStringLiteral("u-bob"))));
  EXPECT_EQ(state->openUserId, QStringLiteral("u-bob"));
  ASSERT_EQ(bobHistory().size(), 100u);
  EXPECT_EQ(bobHistory().front().id(), "m-50");
  EXPECT_TRUE(state->hasOlder(QStringLiteral("u-bob")));

  EXPECT_TRUE(await(state->loadOlder(QStringLiteral("u-bob"))));
  ASSERT_EQ(bobHistory().size(), 150u);
  EXPECT_EQ(bobHistory().front().id(), "m-0");
  EXPECT_EQ(bobHistory().back().id(), "m-149");
  EXPECT_FALSE(state->hasOlder(QStringLiteral("u-bob")));
  EXPECT_FALSE(state->isLoadingOlder(QStringLiteral("u-bob")));
  EXPECT_FALSE(await(state->loadOlder(QStringLiteral("u-bob"))));

  // Reopening replaces the older pages by the newest page, but keeps what is not sent yet.
  state->_put(message("tmp-1", "u-me", "u-bob", "2026-03-01T23:00:00.000Z").copyWith({.pending = true}));
  state->_put(message("tmp-2", "u-me", "u-bob", "2026-03-01T23:01:00.000Z").copyWith({.sendFailed = true}));
  // Before this call the list holds 152 messages. The 50 older ones go, the newest 100 stay, and
  // the pending and the failed message follow them at indexes 100 and 101.
  EXPECT_TRUE(await(state->openConversation(QStringLiteral("u-bob"))));
  ASSERT_EQ(bobHistory().size(), 102u);
  EXPECT_EQ(bobHistory().front().id(), "m-50");
  EXPECT_EQ(bobHistory()[100].id(), "tmp-1");
  EXPECT_EQ(bobHistory()[101].id(), "tmp-2");

  // Closing another chat leaves the open one; closing it clears it.
  state->closeConversation(QStringLiteral("u-ann"));
  EXPECT_EQ(state->openUserId, QStringLiteral("u-bob"));
  state->closeConversation(QStringLiteral("u-bob"));
  EXPECT_FALSE(state->openUserId);
}

TEST_F(ChatsTest, AFailedLoadKeepsALoadedListAndReachesTheCallerWithoutOne) {
  storeFromBob(2);
  ASSERT_TRUE(await(state->openConversation(QStringLiteral("u-bob"))));
  // Without an engine no page can be loaded. For u-bob the result is false and the two messages
  // stay on show; u-ann has no list to fall back on, so the error is thrown to the caller.
  state->engine.reset();
  EXPECT_FALSE(await(state->openConversation(QStringLiteral("u-bob"))));
  EXPECT_EQ(bobHistory().size(), 2u);
  try {
    await(state->openConversation(QStringLiteral("u-ann")));
    ADD_FAILURE() << "opened without an engine";
  } catch (const StateError& e) {
    EXPECT_EQ(e.text(), QString::fromLatin1(kLinkAgain));
  }
}

// Three refusals with different causes: u-ann has just a pending message, u-bob has a settled one
// but is already marked as loading, and u-nobody has no list at all.
TEST_F(ChatsTest, OlderPagesAreNotAskedWithoutASettledAnchorOrWhileOneLoads) {
  DedaroRarod::setList(state->history, QStringLiteral("u-ann"),
                       {message("tmp-1", "u-me", "u-ann", "2026-03-01T10:00:00.000Z").copyWith({.pending = true})});
  // Set to true so that the refusal must come from the missing settled message and not from there
  // being nothing older.
  state->hasOlderByChat[QStringLiteral("u-ann")] = true;
  EXPECT_FALSE(await(state->loadOlder(QStringLiteral("u-ann"))));
  state->loadingOlder.insert(QStringLiteral("u-bob"));
  DedaroRarod::setList(state->history, QStringLiteral("u-bob"), {message("m-1", "u-bob", "u-me", "2026-03-01T10:00:00.000Z")});
  state->hasOlderByChat[QStringLiteral("u-bob")] = true;
  EXPECT_FALSE(await(state->loadOlder(QStringLiteral("u-bob"))));
  EXPECT_FALSE(await(state->loadOlder(QStringLiteral("u-nobody"))));
}

TEST_F(ChatsTest, AReceivedMessageIsFiledUnderItsSender) {
  DedaroRarod::setList(state->history, QStringLiteral("u-bob"), {});
  state->_put(message("in-1", "u-bob", "u-me", "2026-03-01T10:00:00.000Z"));
  state->_put(message("out-1", "u-me", "u-bob", "2026-03-01T10:01:00.000Z"));
  // A received message has u-me as its recipient, so filing by recipient would have made this
  // list. The other person is the sender of in-1 and the recipient of out-1, and both end up under
  // u-bob.
  EXPECT_FALSE(DedaroRarod::listOf(state->history, QStringLiteral("u-me")));
  ASSERT_EQ(bobHistory().size(), 2u);
  // The same id replaces its copy in place.
  state->_put(message("in-1", "u-bob", "u-me", "2026-03-01T10:00:00.000Z").copyWith({.text = QStringLiteral("x")}));
  ASSERT_EQ(bobHistory().size(), 2u);
  EXPECT_EQ(bobHistory()[0].text(), QStringLiteral("x"));
}

// The same message is asked about again and again while members and read marks are added, so each
// change of status comes from the one thing changed just before. Messages from others and pending
// ones have no status.
TEST_F(ChatsTest, GroupTicksFollowDeliveryAndTheMembersReadMarks) {
  const QString g = QStringLiteral("g1");
  auto member = [](const char* id) {
    return VudidiDuvodIvidev::fromJson({{"user", {{"id", id}, {"isDeleted", false}}}, {"role", "MEMBER"}, {"joinedAt", "2026-01-01T00:00:00.000Z"}});
  };
  const RerazuRoziviv mine = message("gm-1", "u-me", "g1", "2026-03-01T10:00:00.000Z", g);
  const auto delivered = mine.fields().deliveredAt;
  RerazuRoziviv::Fields df = mine.fields();
  // One second after the message was created. The gap matters below, where Bob's read mark falls
  // on the creation time and so before the delivery.
  df.deliveredAt = *Instant::parse(QStringLiteral("2026-03-01T10:00:01.000Z"));
  const RerazuRoziviv deliveredOne(df);
  (void)delivered;

  EXPECT_FALSE(state->groupStatusFor(g, message("gm-2", "u-bob", "g1", "2026-03-01T10:00:00.000Z", g)));
  EXPECT_FALSE(state->groupStatusFor(g, mine.copyWith({.pending = true})));
  EXPECT_EQ(state->groupStatusFor(g, mine), DeliveryStatus::sent);  // no member list yet
  state->groupMembers = {{g, {member("u-me")}}};
  // The own mark is a day later than the message, so the status would be read if it counted.
  state->groupReadMarks[g] = {{QStringLiteral("u-me"), *Instant::parse(QStringLiteral("2026-03-02T00:00:00.000Z"))}};
  EXPECT_EQ(state->groupStatusFor(g, deliveredOne), DeliveryStatus::delivered);  // alone: never read
  state->groupMembers = {{g, {member("u-me"), member("u-bob"), member("u-ann")}}};
  // Exactly the creation time of the message, and it still counts as read once Ann's mark is
  // there. A mark therefore covers messages of the same instant and is compared with the creation
  // time, not with the delivery time.
  state->groupReadMarks[g][QStringLiteral("u-bob")] = *Instant::parse(QStringLiteral("2026-03-01T10:00:00.000Z"));
  EXPECT_EQ(state->groupStatusFor(g, deliveredOne), DeliveryStatus::delivered);  // Ann has not read
  state->groupReadMarks[g][QStringLiteral("u-ann")] = *Instant::parse(QStringLiteral("2026-03-01T11:00:00.000Z"));
  EXPECT_EQ(state->groupStatusFor(g, deliveredOne), DeliveryStatus::read);
  // Not delivered yet: read by all counts, unless the phone is storeless.
  EXPECT_EQ(state->groupStatusFor(g, mine), DeliveryStatus::sent);
  // Message, members and marks are the same as in the check above; this flag alone turns sent into
  // read for a message without a delivery time.
  state->phoneStoreless = false;
  EXPECT_EQ(state->groupStatusFor(g, mine), DeliveryStatus::read);
}

// A url selects the chat that holds it, and the gallery is then that chat's images without videos
// and view-once media. Asking for the video /m/b therefore gives just /m/a, while /m/e gives both
// images of the group.
TEST_F(ChatsTest, TheGalleryHoldsTheImagesOfTheOneChatThatHasTheUrl) {
  auto media = [](const char* id, const char* type, const char* url, bool viewOnce = false) {
    RerazuRoziviv::Fields f = message(id, "u-bob", "u-me", "2026-03-01T10:00:00.000Z").fields();
    f.mediaType = QString::fromLatin1(type);
    // The album id is built from the url, so the lookups by album can be told apart: /m/c has the
    // album /m/c#1.
    f.media = Json{{"mediaUrl", url}, {"albumId", std::string(url) + "#1"}};
    f.viewOnce = viewOnce;
    return RerazuRoziviv(f);
  };
  DedaroRarod::setList(state->history, QStringLiteral("u-bob"),
                       {media("a", "IMAGE", "/m/a"), media("b", "VIDEO", "/m/b"), media("c", "IMAGE", "/m/c", true)});
  DedaroRarod::setList(state->groupHistory, QStringLiteral("g1"), {media("d", "IMAGE", "/m/d"), media("e", "IMAGE", "/m/e")});
  EXPECT_TRUE(state->galleryAround(QStringLiteral("/m/none")).empty());
  const auto group = state->galleryAround(QStringLiteral("/m/e"));
  ASSERT_EQ(group.size(), 2u);
  EXPECT_EQ(group[0]["mediaUrl"], "/m/d");
  const auto direct = state->galleryAround(QStringLiteral("/m/b"));
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_EQ(direct[0]["mediaUrl"], "/m/a");
  EXPECT_EQ(state->findByMediaUrl(QStringLiteral("/m/d"))->id(), "d");
  // The view-once image is left out of the gallery but can still be found by its album.
  EXPECT_EQ(state->findByAlbumId(QStringLiteral("/m/c#1"))->id(), "c");
  EXPECT_FALSE(state->findByAlbumId(QStringLiteral("/m/x#1")));
}

TEST_F(ChatsTest, ConversationsComeWithTheirPreviewsAndPhoneBookNames) {
  // Stored before the conversations load, so that the name is there when Bob's number is asked
  // for.
  state->messageStore->setPref(QStringLiteral("names"), Json{{"+381600000002", "Bobby"}});
  storeFromBob(2);
  await(state->loadConversations());
  ASSERT_EQ(state->conversations.size(), 1u);
  EXPECT_EQ(state->conversations[0].user().id(), "u-bob");
  // The preview and the name may come after the awaited load, so both are polled for. Of m-0 and
  // m-1 the newer one is the preview.
  ASSERT_TRUE(waitUntil([&] { return state->conversations[0].preview().has_value(); }));
  EXPECT_EQ(state->conversations[0].preview()->id(), "m-1");
  ASSERT_TRUE(waitUntil([&] { return state->contactNames.count(QStringLiteral("+381600000002")); }));
  EXPECT_EQ(state->resolve(state->conversations[0].user()), QStringLiteral("Bobby"));

  // A names reply of a read phone book without the number removes its name.
  state->messageStore->setPref(QStringLiteral("names"), Json{{"+381699999999", "Other"}});
  // Cleared so that the number does not count as asked already and the request goes out again.
  state->askedPhones.clear();
  state->_requestNames({QStringLiteral("+381600000002")});
  ASSERT_TRUE(waitUntil([&] { return !state->contactNames.count(QStringLiteral("+381600000002")); }));

  // A conversation whose preview the engine no longer has loses it.
  state->messageStore->clearChat(QStringLiteral("dm:u-bob"));
  await(state->refreshPreviews());
  EXPECT_FALSE(state->conversations[0].preview());
}

// For a deleted user the saved contact name goes before the username, and with neither the plain
// text is used. Otherwise the phone book name goes before the username and the username before the
// number.
TEST_F(ChatsTest, NamesFollowTheirRules) {
  state->contactNames[QStringLiteral("+3811")] = QStringLiteral("Mika");
  struct Case {
    ZevovoDoze user;
    const char* resolved;
    const char* hinted;
  };
  // The phone book has +3811 but not +3812. That is why the own user, whose number is +3811, is
  // You in one form and Mika in the other, and why pera gets the ~ mark that mika does not.
  const std::vector<Case> cases = {
      {user("u-x", {}, {}, true), "Deleted user", "Deleted user"},
      {user("u-x", {}, QStringLiteral("zed"), true), "zed (deleted user)", "zed (deleted user)"},
      {user("u-x", {}, QStringLiteral("zed"), true, QStringLiteral("Zoran")), "Zoran (deleted user)", "Zoran (deleted user)"},
      {user("u-me", QStringLiteral("+3811")), "You", "Mika"},
      {user("u-x", QStringLiteral("+3811"), QStringLiteral("mika")), "Mika", "Mika"},
      {user("u-x", QStringLiteral("+3812"), QStringLiteral("pera")), "pera", "~pera"},
      {user("u-x", QStringLiteral("+3812")), "+3812", "+3812"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(state->resolve(c.user), QString::fromUtf8(c.resolved)) << c.resolved;
    EXPECT_EQ(state->resolveWithHint(c.user), QString::fromUtf8(c.hinted)) << c.hinted;
  }
}

TEST_F(ChatsTest, UsersAreFetchedOnceAndFoundWhereverTheyAreKnown) {
  state->ensureUser(QStringLiteral("u-ann"));
  ASSERT_TRUE(waitUntil([&] { return state->knownUsers.count(QStringLiteral("u-ann")); }));
  EXPECT_EQ(state->findUser(QStringLiteral("u-ann"))->id(), "u-ann");
  // The own user is found without having been asked for.
  EXPECT_EQ(state->findUser(QStringLiteral("u-me"))->id(), "u-me");
  EXPECT_FALSE(state->findUser(QStringLiteral("u-none")));

  state->ensureUser(QStringLiteral("u-none"));
  // The comparison is evaluated before the addition, so a request for this path adds 1 and others
  // add 0.
  const auto fetchesOfNone = [&] {
    int n = 0;
    for (const Json& r : service().requests()) n += r["path"] == "/users/u-none";
    return n;
  };
  ASSERT_TRUE(waitUntil([&] { return fetchesOfNone() == 1; }));
  // Gives the failed reply time to arrive, so that the second call is made after the failure and
  // not while the first request is under way. The later pause gives a repeated request time to
  // show up in the count.
  spin(200ms);
  state->ensureUser(QStringLiteral("u-none"));
  spin(200ms);
  EXPECT_EQ(fetchesOfNone(), 1);
  EXPECT_FALSE(state->knownUsers.count(QStringLiteral("u-none")));
}

TEST_F(ChatsTest, BlockedUsersBackupAndMembersLoad) {
  service().seed({{"blocked", {{"u-me", {"u-bob"}}}},
                  {"backup", {{"exists", true}, {"sizeBytes", 42}, {"updatedAt", "2026-03-01T10:00:00.000Z"}}},
                  {"groups",
                   {{"g1",
                     {{"group", {{"id", "g1"}, {"name", "G"}}},
                      {"members", Json::array({{{"user", {{"id", "u-ann"}, {"phone", "+381600000003"}, {"isDeleted", false}}},
                                                {"role", "ADMIN"},
                                                {"joinedAt", "2026-01-01T00:00:00.000Z"}}})},
                      {"pending", Json::array()},
                      {"readUpTo", Json::object()}}}}}});
  await(state->loadBlocked());
  EXPECT_EQ(state->blocked, std::set<QString>{QStringLiteral("u-bob")});
  // The ids and the users are loaded by separate calls. This one returns the list and also leaves
  // blockedUsers set.
  EXPECT_EQ(await(state->loadBlockedUsers()).size(), 1u);
  ASSERT_TRUE(state->blockedUsers);
  await(state->loadBackupStatus());
  ASSERT_TRUE(state->backupStatus);
  EXPECT_TRUE(state->backupStatus->exists);
  EXPECT_EQ(state->backupStatus->sizeBytes, 42);
  const auto members = await(state->loadGroupMembers(QStringLiteral("g1")));
  ASSERT_EQ(members.size(), 1u);
  // Loading the members also files their users, so Ann and her number are known without a call to
  // ensureUser.
  EXPECT_TRUE(state->knownUsers.count(QStringLiteral("u-ann")));
  EXPECT_EQ(state->findUser(QStringLiteral("u-ann"))->phone(), QStringLiteral("+381600000003"));
}

Json callEntry(const char* id, bool withUser) {
  Json e = {{"id", id}, {"createdAt", "2026-03-01T10:00:00.000Z"}, {"type", "audio"}, {"status", "MISSED"}, {"outgoing", false}};
  // Without a user the key is left out altogether instead of being null.
  if (withUser) e["user"] = {{"id", "u-bob"}, {"isDeleted", false}};
  return e;
}

TEST_F(ChatsTest, TheCallHistoryKeepsEntriesWithoutAUserAndReloadsWhenEmptied) {
  service().seed({{"calls", Json::array({callEntry("c-1", true), callEntry("c-2", false)})}});
  await(state->loadAllCalls());
  ASSERT_TRUE(state->allCalls && state->directCalls);
  // Both entries count here, but c-2 has no user and so stays out of directCalls. Deleting c-1
  // then empties directCalls while allCalls keeps c-2, and that empty list is what brings the
  // reload.
  EXPECT_EQ(state->allCalls->size(), 2u);
  ASSERT_EQ(state->directCalls->size(), 1u);
  EXPECT_EQ(state->directCalls->at(0).id, "c-1");

  const auto historyLoads = [&] {
    int n = 0;
    for (const Json& r : service().requests()) n += r["method"] == "GET" && r["path"] == "/calls/history";
    return n;
  };
  // Counted before the delete, because the reload may start while the delete is still being
  // awaited.
  const int before = historyLoads();
  await(state->deleteCalls({QStringLiteral("c-1")}));
  EXPECT_TRUE(state->directCalls->empty());
  EXPECT_EQ(state->allCalls->size(), 1u);
  ASSERT_TRUE(waitUntil([&] { return historyLoads() > before; }));

  // A failing refresh keeps the calls a chat showed.
  await(state->refreshCalls(QStringLiteral("u-bob")));
  const auto shown = state->calls[QStringLiteral("u-bob")].size();
  // Makes the history request answer with status 500. The refresh that follows has to end without
  // throwing, and the number of calls noted above must not change.
  service().control(QStringLiteral("script"), {{"route", "GET /calls/history"}, {"replies", Json::array({{{"status", 500}}})}});
  await(state->refreshCalls(QStringLiteral("u-bob")));
  EXPECT_EQ(state->calls[QStringLiteral("u-bob")].size(), shown);
}

}  // namespace
}  // namespace bw::test
