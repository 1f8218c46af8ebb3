// The central state's lifecycle against the service double: starting for a fresh and a restored
// pairing, a key store of another pairing, the full sync, the event batch, forgetting and unlinking.
#include <algorithm>

#include "app/services/api/turn_credentials.h"
#include "app/services/media/media_crypto.h"
#include "app/services/media/media_store.h"
#include "app/services/shell/desktop_shell.h"
#include "tests/state/state_fixture.h"

namespace bw::test {
namespace {

// Registered during static initialisation, before the tests run, so the service double is up for
// all of them. GoogleTest owns the environment and deletes it; the pointer exists only to give the
// call a place at namespace scope.
[[maybe_unused]] auto* const kDouble = ::testing::AddGlobalTestEnvironment(new ServiceDoubleEnvironment);

bool has(const std::vector<std::string>& list, const std::string& text) {
  return std::count(list.begin(), list.end(), text) > 0;
}

// Compared as a whole string, so the order of the keys and the missing spaces matter.
const std::string kNeedSync = R"({"zq_sync":1,"kind":"need-sync","data":{}})";

TEST_F(StateTest, AFreshPairingMakesTheEngineAndAsksTheFullSyncExactlyOnce) {
  startWith(pairing("pc-1", true));
  EXPECT_TRUE(state->started());
  EXPECT_TRUE(state->ownKeys());
  ASSERT_TRUE(state->engine);
  EXPECT_EQ(state->phoneStoreless, true);
  waitConnected();
  EXPECT_FALSE(state->needsFullSync);
  // Reading the phone's inbox empties it, so the texts are gathered over the polls. Otherwise a
  // message taken by an earlier poll would be missing from the count below.
  std::vector<std::string> got;
  ASSERT_TRUE(waitUntil([&] {
    for (auto& text : phoneInbox()) got.push_back(text);
    return has(got, kNeedSync);
  }, 10s));
  EXPECT_EQ(std::count(got.begin(), got.end(), kNeedSync), 1);

  // A reconnection does not ask again.
  service().control(QStringLiteral("relayDrop"));
  // Waits for the drop to be noticed first. Without this waitConnected could return at once on the
  // old connection and nothing would have been reconnected.
  ASSERT_TRUE(waitUntil([&] { return !state->connected; }, 10s));
  waitConnected();
  EXPECT_TRUE(state->ownKeys());
  // An absent message can't be waited for, so a wrong second request gets 300 ms to arrive before
  // the inbox is checked.
  spin(300ms);
  EXPECT_FALSE(has(phoneInbox(), kNeedSync));
  // The own profile came with the first loads.
  ASSERT_TRUE(state->me);
  EXPECT_EQ(state->me->id(), "u-me");
  EXPECT_EQ(state->computerName, QStringLiteral("Test computer"));
}

TEST_F(StateTest, ARestoredPairingMakesTheEngineWithoutAFullSync) {
  pairOnce();
  // Throws away what the first pairing sent, including its own full sync request, so that the
  // check at the end sees only the restored start.
  phoneInbox();
  startWith(pairing("pc-1", false));
  EXPECT_TRUE(state->started());
  ASSERT_TRUE(state->engine);
  EXPECT_FALSE(state->needsFullSync);
  waitConnected();
  spin(300ms);
  EXPECT_FALSE(has(phoneInbox(), kNeedSync));
}

TEST_F(StateTest, AKeyStoreOfAnotherPairingStartsWithoutAnEngineAndEveryChatRequestAsksToLinkAgain) {
  pairOnce();
  // The key store on disk was made by pairOnce, and this pairing has another id. The state still
  // starts, so the user can be asked to link again, but the foreign keys are not used.
  startWith(pairing("pc-2", false));
  EXPECT_TRUE(state->started());
  EXPECT_FALSE(state->ownKeys());
  EXPECT_FALSE(state->engine);
  EXPECT_EQ(failureOf(state->_ask(QStringLiteral("hello"), Json::object())), kLinkAgain);
  // Not only the failure but its text is checked, since that text is what the user gets to read.
  // Any other exception type would end the test.
  try {
    await(state->loadContacts());
    ADD_FAILURE() << "contacts loaded without an engine";
  } catch (const StateError& e) {
    EXPECT_EQ(e.text(), QString::fromLatin1(kLinkAgain));
  }
  // The REST client's storeless route fails the same way: the conversation load logs it and keeps the list.
  EXPECT_FALSE(state->relay->onEvents);
  // With no engine there is nobody to hand events to, so the relay's handlers stay unset. The
  // loading flag must be down again although the load failed.
  EXPECT_FALSE(state->relay->onMessageNew);
  EXPECT_FALSE(state->loadingConversations);
}

TEST_F(StateTest, AFailingEventItemIsLoggedAndLeftUnacknowledgedWhileTheRestAreAppliedAndFlushedOnce) {
  startWith(pairing("pc-1", true));
  waitConnected();
  // The target of both the read and the viewed event: an own message that was delivered but not
  // yet read. It is flushed at once so that later pending changes can only come from the batch.
  state->messageStore->put(QStringLiteral("dm:u-bob"),
                           item("mine-1", "u-me", "u-bob", "2026-03-01T10:00:00.000Z", {{"deliveredAt", "2026-03-01T10:00:01.000Z"}}));
  await(state->messageStore->flush());
  // A push that throws makes the engine's handling of "viewed" fail.
  auto push = state->engine->onPush;
  // Throws only for a "msg" push with viewed set and passes all others on. The first event's push
  // therefore still works, and only the second event fails. The original handler is captured by
  // value, as the assignment replaces the member.
  state->engine->onPush = [push](const QString& kind, const Json& data) {
    if (kind == QStringLiteral("msg") && data.value("viewed", false)) throw StateError("push refused");
    push(kind, data);
  };
  // Bob read up to 10:00:00.000, exactly the time of mine-1, so the bound is inclusive. The
  // failing item stands in the middle to show that the one after it is still handled.
  const Json events = service().control(
      QStringLiteral("deviceEvents"),
      {{"items", Json::array({{{"id", "ev-1"}, {"type", "read"}, {"payload", {{"by", "u-bob"}, {"upTo", "2026-03-01T10:00:00.000Z"}}}},
                              {{"id", "ev-2"}, {"type", "viewed"}, {"payload", {{"messageId", "mine-1"}}}},
                              {{"id", "ev-3"}, {"type", "call"}}})}});
  // One acknowledgement for the whole batch, without ev-2.
  EXPECT_EQ(events["ack"].dump(), R"([{"ids":["ev-1","ev-3"]}])");
  EXPECT_TRUE((*state->messageStore->byId(QStringLiteral("mine-1"))).contains("readAt"));
  // The new readAt is already written when the acknowledgement is out. An acknowledged event that
  // was not stored would be lost in a crash.
  EXPECT_FALSE(state->messageStore->hasPendingChanges());
  ASSERT_TRUE(waitUntil([] { return logText().find("[events] viewed failed") != std::string::npos; }));
}

TEST_F(StateTest, AnEventItemWhoseTypeOrIdIsNoTextCostsOnlyItself) {
  startWith(pairing("pc-1", true));
  waitConnected();
  struct Case {
    const char* name;
    Json second;
    const char* logged;
  };
  // The log names the item by its type where that is text and by "?" where it is not, so a bad id
  // is logged as "call" and a bad type as "?".
  const std::vector<Case> cases = {
      {"type a number", {{"id", "ev-2"}, {"type", 5}}, "[events] ? failed"},
      {"type null", {{"id", "ev-2"}, {"type", nullptr}}, "[events] ? failed"},
      {"id a number", {{"id", 2}, {"type", "call"}}, "[events] call failed"},
      {"id an object", {{"id", {{"n", 2}}}, {"type", "call"}}, "[events] call failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json events = service().control(
        QStringLiteral("deviceEvents"),
        {{"raw", true},
         {"items", Json::array({{{"id", "ev-1"}, {"type", "call"}}, c.second, {{"id", "ev-3"}, {"type", "call"}}})}});
    // The neighbours on both sides are acknowledged in every case, so the bad item neither stops
    // the loop nor spoils the list of ids.
    EXPECT_EQ(events["ack"].dump(), R"([{"ids":["ev-1","ev-3"]}])");
    ASSERT_TRUE(waitUntil([&] { return logText().find(c.logged) != std::string::npos; }));
  }
}

TEST_F(StateTest, ForgettingWhenNotStartedDoesNothing) {
  // Made but never started, so there is no pairing to forget. The call must return without even a
  // log line.
  state = make();
  await(state->forgetPairing());
  EXPECT_EQ(logText().find("forgetPairing"), std::string::npos);
}

TEST_F(StateTest, ForgettingTellsTheWatchersFirstThenLeavesNoFileOfThePairing) {
  PairingData p = pairing("pc-1", true);
  startWith(p);
  waitConnected();
  // Writes the pairing file, which the watcher below looks for. The steps after it fill the
  // message store and the cache, so that each kind of file is there to be removed.
  await(state->pairingStore.save(p));
  storeFromBob(3);
  await(state->openConversation(QStringLiteral("u-bob")));
  await(state->messageStore->flush());
  await(state->_saveCache());
  // Copies of the cache set aside as unreadable and a temp file of a crashed save hold message
  // text too; the TURN credentials and the unread badge belong to the pairing as well.
  for (const char* copy : {"cache_v1.bin.bad-1765000000000", "cache_v1.bin.tmp-3fa9"}) {
    // Needs cache_v1.bin on disk, so the cache has to be saved before. QFile::copy returns false
    // when the source is missing or the target exists.
    ASSERT_TRUE(QFile::copy(QDir(appSupportDir()).filePath(QStringLiteral("cache_v1.bin")),
                            QDir(appSupportDir()).filePath(QString::fromLatin1(copy))));
  }
  turnCredentialsCache() = Json{{"username", "1765000000:u-me"}, {"credential", "secret"}};
  await(DesktopShell::instance().setUnread(7));
  // Without this check the empty folder at the end would prove nothing, as a file that was never
  // written would pass as deleted.
  for (const char* file : {"pairing_v1.bin", "e2ee_v1.bin", "cache_v1.bin", "pc_messages"}) {
    ASSERT_TRUE(folderEntries().contains(QString::fromLatin1(file))) << file;
  }
  bool filesThereWhenTold = false;
  int told = 0;
  QObject::connect(state.get(), &DedaroRarod::pairingForgotten, [&] {
    ++told;
    // Has to be looked up inside the handler, since the files are gone by the time forgetPairing
    // returns. Watchers run while the files still exist but started() is already false.
    filesThereWhenTold = folderEntries().contains(QStringLiteral("pairing_v1.bin")) &&
                         folderEntries().contains(QStringLiteral("e2ee_v1.bin"));
    EXPECT_FALSE(state->started());
  });
  await(state->forgetPairing());
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(filesThereWhenTold);
  EXPECT_FALSE(state->engine);
  EXPECT_FALSE(state->connected);
  EXPECT_TRUE(state->conversations.empty());
  EXPECT_TRUE(state->history.empty());
  EXPECT_FALSE(state->me);
  // Neither the TURN cache nor the unread badge belongs to the state object, so clearing its own
  // fields would not reach them.
  EXPECT_FALSE(turnCredentialsCache());
  EXPECT_EQ(DesktopShell::instance().unread(), 0);
  // Only the log and the preferences outlive a pairing.
  QStringList left = folderEntries();
  // The log and the preferences may or may not have been written by now. Removing them from the
  // list works in both cases.
  left.removeAll(QStringLiteral("app_log.txt"));
  left.removeAll(QStringLiteral("preferences.json"));
  EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();

  // The same object starts the next pairing.
  await(state->start(pairing("pc-1", true)), 20s);
  EXPECT_TRUE(state->started());
  EXPECT_TRUE(state->engine);
}

TEST_F(StateTest, UnlinkingWithAnUnreachableServiceEndsWithinItsBoundAndWipesEverything) {
  DedaroRarodOptions options = optionsFor(service().apiHost());
  // A short bound, so the test need not sit out the normal one.
  options.unpairTimeout = 300ms;
  state = std::make_unique<DedaroRarod>(options);
  PairingData p = pairing("pc-1", true);
  await(state->start(p), 20s);
  await(state->pairingStore.save(p));
  // The service takes the request and never answers. Unpairing must then give up after 300 ms and
  // still wipe the files, as the user asked for it on this computer.
  service().control(QStringLiteral("script"), {{"route", "DELETE /pairing/devices/self"}, {"replies", Json::array({{{"hold", true}}})}});
  await(state->unpair(), 10s);
  EXPECT_FALSE(state->started());
  QStringList left = folderEntries();
  left.removeAll(QStringLiteral("app_log.txt"));
  left.removeAll(QStringLiteral("preferences.json"));
  EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();
  ASSERT_TRUE(waitUntil([] { return logText().find("unpairSelf failed") != std::string::npos; }));
  // Lets the held reply go, so that it doesn't stay behind in the double for the next test.
  service().control(QStringLiteral("release"));
}

TEST_F(StateTest, UnlinkingTellsTheServiceAndForgets) {
  startWith(pairing("pc-1", true));
  await(state->unpair(), 10s);
  EXPECT_FALSE(state->started());
  bool asked = false;
  for (const Json& r : service().requests()) {
    if (r["method"] == "DELETE" && r["path"] == "/pairing/devices/self") asked = true;
  }
  EXPECT_TRUE(asked);
  EXPECT_EQ(logText().find("unpairSelf failed"), std::string::npos);
}

TEST_F(StateTest, MediaIsFetchedFromTheMediaHostTheStateWasGiven) {
  // A media host that is neither the build's nor the API host.
  DedaroRarodOptions o = optionsFor(service().apiHost());
  // Set apart from the API host, so a fetch that fell back to the API host would show up in the
  // request log.
  o.mediaHost = service().mediaHost();
  state = std::make_unique<DedaroRarod>(o);
  state->windowFocused = [this] { return focused; };
  await(state->start(pairing("pc-1", true)), 20s);

  const QByteArray plain("the picture's bytes");
  const QByteArray key = newMediaKey();
  const MediaBlob blob = encryptMediaBlob(plain, key);
  service().control(QStringLiteral("media"), {{"id", "state-pic"}, {"dataBase64", blob.blob.toBase64().toStdString()}});
  // Empties the request log, so only the fetch below is counted.
  service().requests(true);
  // The address has no host, so the host has to come from the options. The segmented flag must
  // match how the blob was encrypted or it can't be read back.
  const Json media{{"mediaUrl", "/media/state-pic"},
                   {"key", key.toBase64().toStdString()},
                   {"segmented", blob.segmented}};
  EXPECT_EQ(await(MediaStore::bytes(media), 20s), plain);
  std::vector<std::string> hosts;
  for (const Json& r : service().requests()) {
    if (r["method"] == "GET" && r["path"] == "/media/state-pic") hosts.push_back(r["host"].get<std::string>());
  }
  // Qt may send a GET once more by itself; every one went to the media host.
  ASSERT_FALSE(hosts.empty());
  EXPECT_EQ(std::count(hosts.begin(), hosts.end(), "media"), std::ptrdiff_t(hosts.size()));
  // The media store is shared by the whole process, and the picture would otherwise still be there
  // for later tests.
  MediaStore::clearAll();
}

}  // namespace
}  // namespace bw::test
