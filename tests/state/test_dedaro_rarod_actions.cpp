// Message and chat actions of the central state against the service double: the real engine sends
// reactions, edits and votes to Bob's scripted phone, REST actions reach the double's API.
#include "app/services/media/media_store.h"
#include "tests/state/state_fixture.h"

namespace bw::test {
namespace {

// Starts each test with a fresh pairing, a live relay connection and the group g1 already seeded.
// The helpers put messages into the engine's store, load them through the state, make a phone
// refuse its next message, and turn a task's outcome into a text that can be compared.
class ActionsTest : public StateTest {
 protected:
  // The order counts: the base sets up the fixture, the state has to be started before it can
  // connect, and the group is seeded only once the connection stands.
  void SetUp() override {
    StateTest::SetUp();
    startWith(pairing("pc-1", true));
    waitConnected();
    seedGroupG1();
  }
  // Refers to the state's own list, or to one shared empty list when the chat was never loaded.
  // The reference follows later changes, so tests that need the old message copy it first.
  const std::vector<RerazuRoziviv>& listFor(bool group) {
    static const std::vector<RerazuRoziviv> none;
    const auto* list = group ? DedaroRarod::listOf(state->groupHistory, QStringLiteral("g1"))
                             : DedaroRarod::listOf(state->history, QStringLiteral("u-bob"));
    return list ? *list : none;
  }
  // Returns a copy, which stays as it was while the state replaces its messages. A missing id
  // marks the test as failed but hands back an empty message, so the remaining checks still run.
  RerazuRoziviv shown(const QString& id, bool group = false) {
    for (const auto& m : listFor(group)) {
      if (m.id() == id) return m;
    }
    ADD_FAILURE() << "not shown: " << id.toStdString();
    return RerazuRoziviv(RerazuRoziviv::Fields{});
  }
  // Stores the items in the engine and loads the chat.
  void loadBobChat(const std::vector<Json>& items) {
    // The items go into the store first, because opening the conversation reads them from there
    // into the history that the tests look at.
    for (const Json& i : items) state->messageStore->put(QStringLiteral("dm:u-bob"), i);
    ASSERT_TRUE(await(state->openConversation(QStringLiteral("u-bob"))));
  }
  void loadGroupChat(const std::vector<Json>& items) {
    for (const Json& i : items) state->messageStore->put(QStringLiteral("group:g1"), i);
    ASSERT_TRUE(await(state->openGroup(QStringLiteral("g1")), 20s));
  }
  // Scripts a single error acknowledgement for that user's phone. It is used up by the next
  // message, so a retry of the same action goes through.
  void refuseNextTo(const char* userId) {
    service().control(QStringLiteral("deviceAcks"), {{"userId", userId},
                                                     {"deviceId", "phone"},
                                                     {"acks", Json::array({{{"error", "recipient_blocked"}}})}});
  }
  void refuseNextToBob() { refuseNextTo("u-bob"); }
  static std::string failure(QCoro::Task<> task) {
    try {
      await(std::move(task), 20s);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "<none>";
  }
  static Json requestsTo(const char* method, const std::string& path) { return service().requestsTo(method, path); }
  // Counts what reached the relay, refused or not. The log also holds entries without an event
  // name, so value() with a default is used, and args is looked at only after the type and the
  // name have matched.
  static int sendsToBob() {
    int n = 0;
    const Json log = service().control(QStringLiteral("relayLog"))["log"];
    for (const Json& e : log) {
      if (e.value("type", std::string()) == "event" && e.value("event", std::string()) == "message:send" &&
          e["args"][0].value("recipientId", std::string()) == "u-bob") {
        ++n;
      }
    }
    return n;
  }
  // A chat row whose only variable part is the time of its last message, which decides whether the
  // chat counts as cleared. The time must parse, since the result is dereferenced unchecked.
  static RadizoVaroZovaRozez bobRow(const char* lastAt) {
    ZevovoDoze::Fields u;
    u.id = QStringLiteral("u-bob");
    LastMessageMeta::Fields last;
    last.senderId = QStringLiteral("u-bob");
    last.createdAt = *Instant::parse(QString::fromLatin1(lastAt));
    return RadizoVaroZovaRozez::fromConversation(DazoreRizivividiza({ZevovoDoze(u), LastMessageMeta(last)}));
  }
  // Has no last message, only a joining time and an unread count.
  static RadizoVaroZovaRozez groupRow(int unread = 0) {
    ZuvevoVovud::Fields g;
    g.id = QStringLiteral("g1");
    g.name = QStringLiteral("Friends");
    g.joinedAt = *Instant::parse(QStringLiteral("2026-01-01T00:00:00.000Z"));
    g.unreadCount = unread;
    return RadizoVaroZovaRozez::fromGroup(ZuvevoVovud(g));
  }
};

TEST_F(ActionsTest, AFailedReactionEditOrVoteShowsTheOldStateAgainAndTheCallerGetsTheError) {
  loadBobChat({item("m-bob", "u-bob", "u-me", "2026-03-01T10:00:00.000Z", {{"reactions", {{"u-ann", "👍"}}}}),
               item("m-own", "u-me", "u-bob", "2026-03-01T10:01:00.000Z", {{"text", "before"}})});
  loadGroupChat({item("p-1", "u-ann", "u-ann", "2026-03-01T10:02:00.000Z",
                      {{"groupId", "g1"}, {"mediaType", "POLL"}, {"text", nullptr}, {"poll", "{}"},
                       {"pollVotes", {{"u-ann", {"a"}}}}})});
  // act starts the action and optimistic recognises its result on the shown message. The same
  // check serves twice: while the action that will be refused is running, and after the repeated
  // one has succeeded.
  struct Case {
    const char* name;
    QString id;
    bool group;
    std::function<QCoro::Task<>(DedaroRarod&, RerazuRoziviv)> act;
    std::function<bool(const RerazuRoziviv&)> optimistic;  // true for the state shown while it runs
  };
  const std::vector<Case> cases = {
      {"reaction", QStringLiteral("m-bob"), false,
       [](DedaroRarod& s, RerazuRoziviv m) { return s.react(m, QStringLiteral("❤")); },
       [](const RerazuRoziviv& m) { return m.reactions().size() == 2 && *m.reactions().find("u-me") == "❤"; }},
      {"edit", QStringLiteral("m-own"), false,
       [](DedaroRarod& s, RerazuRoziviv m) { return s.editMessage(m, QStringLiteral("after")); },
       [](const RerazuRoziviv& m) { return m.text() == QStringLiteral("after") && m.editedAt(); }},
      {"vote", QStringLiteral("p-1"), true,
       [](DedaroRarod& s, RerazuRoziviv m) { return s.votePoll(m, {QStringLiteral("b")}); },
       [](const RerazuRoziviv& m) { return m.pollVotes().size() == 2 && *m.pollVotes().find("u-me") == QStringList{"b"}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy of the old state, used both as the argument of the action and as what must come back
    // after the refusal.
    const RerazuRoziviv before = shown(c.id, c.group);
    refuseNextToBob();
    // A group message goes to each member, so Ann's phone must refuse too. If only Bob's did, the
    // vote would still have reached someone.
    if (c.group) refuseNextTo("u-ann");
    // The task is started but not awaited, so the check below sees the state between the local
    // change and the refusal.
    auto acting = c.act(*state, before);
    EXPECT_TRUE(c.optimistic(shown(c.id, c.group))) << "not shown at once";
    EXPECT_EQ(failure(std::move(acting)), "recipient_blocked");
    // All four fields are compared for each case, so an undo that damages another field is caught
    // as well. For the reaction, Ann's single entry grows to two with the own one while sending
    // and must be back to one here.
    const RerazuRoziviv after = shown(c.id, c.group);
    EXPECT_EQ(after.reactions(), before.reactions());
    EXPECT_EQ(after.text(), before.text());
    EXPECT_EQ(after.editedAt(), before.editedAt());
    EXPECT_EQ(after.pollVotes(), before.pollVotes());

    // The same action goes through once nothing refuses it.
    EXPECT_EQ(failure(c.act(*state, before)), "<none>");
    // Starts again from the copy taken before the refusal. This also shows that the failed attempt
    // left nothing behind that blocks the next one.
    EXPECT_TRUE(c.optimistic(shown(c.id, c.group)));
  }
}

TEST_F(ActionsTest, RemovingTheOwnReactionSendsANullEmojiAndKeepsTheOthers) {
  loadBobChat({item("m-bob", "u-bob", "u-me", "2026-03-01T10:00:00.000Z",
                    {{"reactions", {{"u-ann", "👍"}, {"u-me", "❤"}}}})});
  // No emoji means removal. Only the entry of u-me may go; Ann's has to stay.
  await(state->react(shown(QStringLiteral("m-bob")), std::nullopt), 20s);
  const RerazuRoziviv after = shown(QStringLiteral("m-bob"));
  ASSERT_EQ(after.reactions().size(), 1);
  EXPECT_EQ(*after.reactions().find("u-ann"), QStringLiteral("👍"));
  const auto inbox = bobInbox();
  ASSERT_FALSE(inbox.empty());
  // The last text in Bob's inbox is the control message just sent. The emoji must be there as an
  // explicit null next to the action, which tells a removal from a new reaction.
  const Json control = Json::parse(inbox.back());
  EXPECT_EQ(control["targetMessageId"], "m-bob");
  EXPECT_TRUE(control["emoji"].is_null());
  EXPECT_EQ(control["action"], "remove");

  // Without an own id nothing is shown or sent.
  state->myUserId.reset();
  // Reactions are kept by user id, so without the own id there is no key to store one under. The
  // call returns without an error, and the single reaction of Ann remains.
  await(state->react(after, QStringLiteral("🔥")));
  EXPECT_EQ(shown(QStringLiteral("m-bob")).reactions().size(), 1);
}

TEST_F(ActionsTest, DeletingAMessageStillBeingSentWithdrawsItWithoutAskingTheEngine) {
  // Gives Bob's chat an empty list, so the one message found below is the one being sent.
  DedaroRarod::setList(state->history, QStringLiteral("u-bob"), {});
  // Holds the upload's reply, which keeps the message in its uploading state for as long as the
  // test needs.
  service().scriptOne(QStringLiteral("POST /media/upload"),
                      {{"hold", true}, {"status", 200}, {"json", {{"url", "http://127.0.0.1:1/media/late"}}}});
  MediaSendOptions named;
  named.otherUserId = QStringLiteral("u-bob");
  auto sending = state->sendMedia(QByteArray("photo"), QStringLiteral("IMAGE"), QStringLiteral("image/png"),
                                  std::nullopt, named);
  ASSERT_EQ(listFor(false).size(), 1u);
  // Copied, because the list entry disappears with the deletion and its id is needed afterwards.
  const RerazuRoziviv uploading = listFor(false)[0];
  // The deletion must hit an upload already under way, not one that has yet to begin.
  ASSERT_TRUE(waitUntil([&] { return requestsTo("POST", "/media/upload").size() == 1; }, 15s));
  await(state->deleteMessage(uploading, true));
  EXPECT_TRUE(listFor(false).empty());
  EXPECT_FALSE(state->isUploading(uploading.id()));
  service().control(QStringLiteral("release"));
  // The upload now succeeds late. The sending task has to notice that its message was withdrawn
  // and end without sending it or putting it back in the list.
  await(std::move(sending), 20s);
  EXPECT_TRUE(listFor(false).empty());

  // A failed message whose blob was uploaded: the blob is deleted from the media host.
  refuseNextToBob();
  // The upload works this time and only the relay send is refused. The message stays in the list
  // as failed, with a blob on the media host that nobody will fetch.
  await(state->sendMedia(QByteArray("photo 2"), QStringLiteral("IMAGE"), QStringLiteral("image/png"), std::nullopt,
                         named),
        20s);
  ASSERT_EQ(listFor(false).size(), 1u);
  const RerazuRoziviv failed = listFor(false)[0];
  ASSERT_TRUE(failed.sendFailed());
  // Read before the deletion, as the test needs the address to recognise the DELETE request.
  const std::string url = (*failed.media())["mediaUrl"].get<std::string>();
  await(state->deleteMessage(failed, false));
  EXPECT_TRUE(listFor(false).empty());
  EXPECT_FALSE(state->pendingBytesFor(failed.id()));
  // The part after the last slash, so ".../media/abc" gives "abc".
  const std::string blob = url.substr(url.rfind('/') + 1);
  // Polled, because the blob may be deleted after deleteMessage has already returned.
  EXPECT_TRUE(waitUntil([&] { return requestsTo("DELETE", "/media/" + blob).size() == 1; }, 10s));
  // Two messages were started but only the second got as far as the relay. The first was withdrawn
  // during its upload.
  EXPECT_EQ(sendsToBob(), 1) << "only the refused send reached the relay";
  // A withdrawn upload is no failure and must not be logged as one.
  EXPECT_EQ(logText().find("upload failed"), std::string::npos);
}

TEST_F(ActionsTest, ReportsFollowTheirContentRules) {
  const std::string host = service().apiHost().toString().toStdString();
  // Puts the clear bytes in the media store under the picture's full address. The report can then
  // take them from there, since neither a blob nor a usable key exists for this picture.
  MediaStore::remember(QString::fromStdString(host + "/media/pic"), QByteArray("png bytes"));
  // Builds a message from Bob to the own user; the arguments cover just the parts that decide what
  // a report contains.
  auto make = [](std::optional<QString> text, std::optional<QString> type, std::optional<Json> media = std::nullopt,
                 bool failed = false, std::optional<QString> group = std::nullopt) {
    RerazuRoziviv::Fields f;
    f.id = QStringLiteral("m-1");
    f.senderId = QStringLiteral("u-bob");
    f.recipientId = QStringLiteral("u-me");
    f.text = std::move(text);
    f.mediaType = std::move(type);
    f.media = std::move(media);
    f.failed = failed;
    f.groupId = std::move(group);
    // Looks at f.mediaType and not at type, which has been moved from by now.
    if (f.mediaType == QStringLiteral("STICKER")) f.sticker = QStringLiteral("cat_wave");
    return RerazuRoziviv(f);
  };
  const Json picture = {{"mediaUrl", host + "/media/pic"}, {"key", "k"}, {"mimeType", "image/png"}};
  // content is the expected text of the report, and withUrl tells whether a link to the uploaded
  // copy must be in it.
  struct Case {
    const char* name;
    RerazuRoziviv message;
    bool uploadFails;
    std::string content;
    bool withUrl;
  };
  // Text is reported as it is, and fixed placeholders stand for empty or undecryptable messages. A
  // picture's caption is not reported: its content is a placeholder that points to the link or
  // says that the upload failed.
  const std::vector<Case> cases = {
      {"text", make(QStringLiteral("rude words"), std::nullopt), false, "rude words", false},
      {"empty text", make(QString(), std::nullopt), false, "[empty]", false},
      {"undecryptable", make(QStringLiteral("x"), std::nullopt, std::nullopt, true), false, "[couldn't decrypt]", false},
      {"sticker", make(std::nullopt, QStringLiteral("STICKER")), false, "cat_wave", false},
      {"image", make(QStringLiteral("caption"), QStringLiteral("IMAGE"), picture), false,
       "[IMAGE attachment - see media link]", true},
      {"image whose upload fails", make(QStringLiteral("caption"), QStringLiteral("IMAGE"), picture), true,
       "[IMAGE attachment - upload failed]", false},
      {"group text", make(QStringLiteral("hi"), std::nullopt, std::nullopt, false, QStringLiteral("g1")), false, "hi",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the log, as the counts below are meant for this case alone.
    service().requests(true);
    if (c.uploadFails) service().scriptOne(QStringLiteral("POST /reports/media"), {{"status", 500}});
    await(state->report(c.message, QStringLiteral("spam")), 20s);
    const Json filed = requestsTo("POST", "/reports");
    // A report is filed even when the upload of its picture failed, and never twice.
    ASSERT_EQ(filed.size(), 1u);
    const Json& body = filed[0]["json"];
    EXPECT_EQ(body["messageContent"], c.content);
    EXPECT_EQ(body["reason"], "spam");
    EXPECT_EQ(body["reportedUserId"], "u-bob");
    EXPECT_EQ(body["context"], c.message.groupId() ? "group" : "direct");
    // contains() has to come first, because reading a missing key from a const Json is not
    // allowed. A link that is present but null counts as no link.
    EXPECT_EQ(body.contains("mediaUrl") && body["mediaUrl"].is_string(), c.withUrl);
    if (c.message.mediaType()) {
      EXPECT_EQ(body["mediaType"], c.message.mediaType()->toStdString());
    }
    const Json uploads = requestsTo("POST", "/reports/media");
    // Also true for the case whose upload fails: one attempt is made and not repeated. The others
    // must not upload anything.
    if (c.message.isMedia() && !c.message.failed()) {
      ASSERT_EQ(uploads.size(), 1u);
      // The extension follows the message's MIME type, image/png here.
      EXPECT_EQ(uploads[0]["parts"][0]["fileName"], "report.png");
    } else {
      EXPECT_TRUE(uploads.empty());
    }
  }
  // A refused report reaches the caller.
  service().scriptOne(QStringLiteral("POST /reports"), {{"status", 400}, {"json", {{"error", "Invalid report"}}}});
  EXPECT_EQ(failure(state->report(make(QStringLiteral("x"), std::nullopt), QStringLiteral("spam"))), "Invalid report");
}

TEST_F(ActionsTest, ChatDeletionIsAnnouncedOnlyAfterTheEngineAnswered) {
  loadBobChat({item("m-1", "u-bob", "u-me", "2026-03-01T10:00:00.000Z")});
  std::vector<std::pair<QString, std::size_t>> announced;  // key, messages the engine still held
  // Takes the number of stored messages at the very moment of the signal. Group keys are used as
  // they come, and any other key is looked up as Bob's chat.
  QObject::connect(state.get(), &DedaroRarod::chatDeleted, state.get(), [&](const QString& key) {
    const QString chat = key.startsWith(QStringLiteral("group:")) ? key : QStringLiteral("dm:u-bob");
    announced.emplace_back(key, state->messageStore->messages(chat).size());
  });
  await(state->deleteChat(bobRow("2026-03-01T10:00:00.000Z")));
  await(state->deleteChat(groupRow()));
  await(state->clearGroupHistory(QStringLiteral("g1")));
  // The engine's "chat-deleted" push announces the chat too, so each key may come twice; the
  // one-to-one chat is never announced while the engine still holds its messages.
  ASSERT_GE(announced.size(), 3u);
  // The first announcement belongs to the first deletion, and by then the engine's store for Bob
  // holds nothing. An announcement made before the engine answered would still count one message.
  EXPECT_EQ(announced.front(), std::make_pair(QStringLiteral("dm:u-bob"), std::size_t{0}));
  EXPECT_EQ(announced.back().first, QStringLiteral("group:g1"));
  for (const auto& [key, held] : announced) {
    if (key == QStringLiteral("dm:u-bob")) EXPECT_EQ(held, 0u);
  }
  const std::size_t before = announced.size();

  // From here on each deletion has to fail before it reaches anything.
  state->engine.reset();
  EXPECT_EQ(failure(state->deleteChat(bobRow("2026-03-01T10:00:00.000Z"))), kLinkAgain);
  EXPECT_EQ(failure(state->clearGroupHistory(QStringLiteral("g1"))), kLinkAgain);
  EXPECT_EQ(announced.size(), before) << "a failed deletion was announced";
}

TEST_F(ActionsTest, ReadAndUnreadMarksAskOnlyWhatIsNeededAndAFailedGroupMarkChangesNothing) {
  // Dereferenced out of a row, so the list and the rows passed later describe the same group with
  // four unread messages.
  state->groups = {*groupRow(4).group()};
  // The mark is as asked already: nothing goes to the engine (there is none to go to).
  auto engine = std::move(state->engine);
  // Bob's chat has no mark, so removing it is already done and succeeds without an engine. Setting
  // one needs the engine, fails, and must leave the set empty.
  EXPECT_EQ(failure(state->setUnreadMark(QStringLiteral("dm:u-bob"), false)), "<none>");
  EXPECT_EQ(failure(state->setUnreadMark(QStringLiteral("dm:u-bob"), true)), kLinkAgain);
  EXPECT_TRUE(state->unreadMarks.empty());
  // Put back, because the next steps need it to work.
  state->engine = std::move(engine);

  await(state->setUnreadMark(QStringLiteral("group:g1"), true));
  EXPECT_EQ(state->unreadMarks, std::set<QString>{QStringLiteral("group:g1")});

  // The phone keeps no store, so the group read mark goes through the engine; without one it fails.
  engine = std::move(state->engine);
  EXPECT_EQ(failure(state->markChatRead(groupRow(4))), kLinkAgain);
  // The count and the mark change only after the engine has taken the read mark. Otherwise the
  // group would look read here while the others never learned of it.
  EXPECT_EQ(state->groups[0].unreadCount(), 4);
  EXPECT_EQ(state->unreadMarks.size(), 1u);
  state->engine = std::move(engine);

  // Reading the chat clears both the count and the unread mark that was set by hand.
  await(state->markChatRead(groupRow(4)));
  EXPECT_EQ(state->groups[0].unreadCount(), 0);
  EXPECT_TRUE(state->unreadMarks.empty());
}

TEST_F(ActionsTest, ReadByLoadsMissingMembersAndNeverCountsTheSender) {
  // The read marks the engine keeps for the group (the phone keeps no store).
  const QString g = QStringLiteral("g1");
  // The message is from 10:00:00.000. Bob's mark is at that very time and counts as read, while
  // Ann's is one second earlier and does not. The own mark is later than both but must be left
  // out, as the own user is the sender.
  state->engine->noteGroupRead(g, QStringLiteral("u-bob"), *Instant::parse(QStringLiteral("2026-03-01T10:00:00.000Z")));
  state->engine->noteGroupRead(g, QStringLiteral("u-ann"), *Instant::parse(QStringLiteral("2026-03-01T09:59:59.000Z")));
  state->engine->noteGroupRead(g, QStringLiteral("u-me"), *Instant::parse(QStringLiteral("2026-03-01T11:00:00.000Z")));
  RerazuRoziviv::Fields f;
  f.id = QStringLiteral("g-m");
  f.senderId = QStringLiteral("u-me");
  f.groupId = QStringLiteral("g1");
  f.createdAt = *Instant::parse(QStringLiteral("2026-03-01T10:00:00.000Z"));
  // Makes sure the members are not there yet, so readBy has to load them itself.
  ASSERT_FALSE(state->membersOf(QStringLiteral("g1")));
  const ReadByRecord record = await(state->readBy(RerazuRoziviv(f)));
  // Bob and Ann can have read it; the sender is not counted among them.
  EXPECT_EQ(record.eligible, 2);
  ASSERT_EQ(record.readBy.size(), 1u);
  EXPECT_EQ(record.readBy[0].user().id(), QStringLiteral("u-bob"));
  EXPECT_TRUE(state->membersOf(QStringLiteral("g1")));
}

TEST_F(ActionsTest, ClearedAndMutedChatsFollowTheirTimes) {
  const Instant at = *Instant::parse(QStringLiteral("2026-03-01T10:00:00.000Z"));
  // Stops the clock at 10:00:00, so the comparisons with equal times below don't depend on how
  // fast the test runs.
  state->now = [at] { return at; };
  // Clearing is kept by chat key with its "dm:" prefix, while the mute maps further down use the
  // bare user or group id.
  state->clearedAt[QStringLiteral("dm:u-bob")] = at;
  EXPECT_TRUE(state->isCleared(bobRow("2026-03-01T09:00:00.000Z")));
  // A last message from the very time of the clearing was cleared with it. One second later it is
  // a new one, and the chat shows again.
  EXPECT_TRUE(state->isCleared(bobRow("2026-03-01T10:00:00.000Z")));
  EXPECT_FALSE(state->isCleared(bobRow("2026-03-01T10:00:01.000Z"))) << "a message came after the clearing";
  EXPECT_FALSE(state->isCleared(groupRow()));

  EXPECT_FALSE(state->isMuted(bobRow("2026-03-01T09:00:00.000Z")));
  // One second after the stopped clock, so the mute still runs. The group's mute ends exactly now,
  // and an equal time already counts as over.
  state->mutedUntil[QStringLiteral("u-bob")] = *Instant::parse(QStringLiteral("2026-03-01T10:00:01.000Z"));
  state->groupMutedUntil[QStringLiteral("g1")] = at;
  EXPECT_TRUE(state->isMuted(bobRow("2026-03-01T09:00:00.000Z")));
  EXPECT_FALSE(state->isMuted(groupRow())) << "a mute ending now is over";

  // Muting waits for the engine, whose preference push fills the maps.
  EXPECT_EQ(failure(state->setMuted(groupRow(), at.toUtc())), "<none>");
  // An empty time takes the mute away. Only the absence of an error is checked, as the maps are
  // filled by the push.
  EXPECT_EQ(failure(state->setMuted(bobRow("2026-03-01T09:00:00.000Z"), std::nullopt)), "<none>");
}

TEST_F(ActionsTest, BlockingViewOnceAndReceiptsChangeNothingUntilTheyAreDone) {
  // One scripted refusal. The second attempt gets the double's normal answer, so the same call
  // shows both outcomes.
  service().scriptOne(QStringLiteral("POST /users/u-bob/block"), {{"status", 500}, {"json", {{"error", "busy"}}}});
  EXPECT_EQ(failure(state->setBlocked(QStringLiteral("u-bob"), true)), "busy");
  EXPECT_TRUE(state->blocked.empty());
  await(state->setBlocked(QStringLiteral("u-bob"), true));
  EXPECT_EQ(state->blocked, std::set<QString>{QStringLiteral("u-bob")});
  await(state->setBlocked(QStringLiteral("u-bob"), false));
  EXPECT_TRUE(state->blocked.empty());

  // The visible text is null and the real one lies under "_secret", from where opening the message
  // has to bring it out.
  loadBobChat({item("v-1", "u-bob", "u-me", "2026-03-01T10:00:00.000Z", {{"viewOnce", true}, {"text", nullptr}, {"_secret", {{"text", "once"}}}})});
  const RerazuRoziviv once = shown(QStringLiteral("v-1"));
  const Json opened = await(state->openViewOnce(once), 20s);
  EXPECT_TRUE(shown(QStringLiteral("v-1")).viewed());
  EXPECT_EQ(opened["text"], "once");
  // Puts the copy from before the opening back in the list, so the message looks unopened here.
  // The second opening must then be refused because of what the engine knows, not because of the
  // shown flag.
  DedaroRarod::setList(state->history, QStringLiteral("u-bob"), {once});
  // Turns the task with a result into one without, as failure() takes no other. State and message
  // are parameters and not captures, because a lambda's captures belong to the temporary lambda
  // object and not to the coroutine's frame.
  EXPECT_NE(failure([](DedaroRarod& s, RerazuRoziviv m) -> QCoro::Task<> {
              auto opening = s.openViewOnce(m);
              co_await std::move(opening);
            }(*state, once)),
            "<none>")
      << "opened twice";
  // The refused opening must not mark the message as viewed.
  EXPECT_FALSE(shown(QStringLiteral("v-1")).viewed());

  await(state->setReadReceipts(false));
  EXPECT_FALSE(state->readReceiptsEnabled);
}

TEST_F(ActionsTest, LeavingAGroupAndChangingTheProfileApplyOnlyWhatTheServiceAccepted) {
  state->groups = {*groupRow().group()};
  // A refused leave keeps the group in the list. Removed too early, it would be hidden although
  // the user is still a member.
  service().scriptOne(QStringLiteral("DELETE /groups/g1/members/me"), {{"status", 500}, {"json", {{"error", "busy"}}}});
  EXPECT_EQ(failure(state->leaveGroupFromList(QStringLiteral("g1"))), "busy");
  EXPECT_EQ(state->groups.size(), 1u);
  await(state->leaveGroupFromList(QStringLiteral("g1")));
  EXPECT_TRUE(state->groups.empty());

  // A copy, so that the comparison after the refusal is made with the old profile and not with the
  // member itself.
  const std::optional<ZevovoDoze> before = state->me;
  ApiClient* api = state->api.get();
  // updateMe gets a function that makes the request and takes over the profile only from its
  // answer. The refusal arrives as a text to show.
  EXPECT_EQ(failure(state->updateMe([api] { return api->setUsername(QStringLiteral("no spaces allowed")); })),
            "This username isn't available");
  EXPECT_EQ(state->me, before);
  // The same path with an accepted name; the new profile is in place as soon as the task ends.
  await(state->updateMe([api] { return api->setUsername(QStringLiteral("me_here")); }));
  ASSERT_TRUE(state->me);
  EXPECT_EQ(state->me->username(), QStringLiteral("me_here"));

  // Safety numbers come from the engine as they are; without one they ask to link again.
  state->engine.reset();
  // Both reading and confirming a safety number need the engine, so both fail with the same text
  // as the chat requests.
  EXPECT_EQ(failureOf(state->safetyNumber(QStringLiteral("u-bob"))), kLinkAgain);
  EXPECT_EQ(failureOf(state->markSafetyVerified(QStringLiteral("u-bob"), QStringLiteral("h"))), kLinkAgain);
}

}  // namespace
}  // namespace bw::test
