// The protected cache of the central state: a restart against a stopped service shows the cached
// chats, a cache of another pairing is not used, an unreadable one is set aside, a malformed entry
// costs only what follows it, and saves and clears keep their order.
#include <atomic>

#include <QSemaphore>

#include "app/services/core/dpapi.h"
#include "tests/screens/chats/chat_list_fixture.h"
#include "tests/state/state_fixture.h"

namespace bw::test {
namespace {

// Nothing listens there: a stopped service.
const QUrl kStopped(QStringLiteral("http://127.0.0.1:1"));

// Ids and texts count up from 0 and the times step by one second from a fixed start, so the list
// is already oldest first and a test can name a message by its index: a count of 1000 ends with
// m-999.
std::vector<RerazuRoziviv> bobMessages(int count) {
  std::vector<RerazuRoziviv> out;
  for (int i = 0; i < count; ++i) {
    RerazuRoziviv::Fields f;
    f.id = QStringLiteral("m-%1").arg(i);
    f.senderId = QStringLiteral("u-bob");
    f.recipientId = QStringLiteral("u-me");
    f.createdAt = Instant::fromMillis(1772359200000LL + i * 1000LL, true);
    f.text = QStringLiteral("text %1").arg(i);
    out.emplace_back(f);
  }
  return out;
}

class CacheTest : public StateTest {
 protected:
  static QString cacheFile() { return QDir(appSupportDir()).filePath(QStringLiteral("cache_v1.bin")); }
  // Replaces whatever file is there, since WriteOnly truncates. The QFile closes when the helper
  // returns, so the bytes can be read or renamed right after. A failed ASSERT leaves the helper,
  // not the test that called it.
  static void writeCache(const QByteArray& bytes) {
    QDir().mkpath(appSupportDir());
    QFile out(cacheFile());
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
  }
  // The snapshot in the file now, or null when there is none.
  static Json cachedSnapshot() {
    QFile in(cacheFile());
    if (!in.open(QIODevice::ReadOnly)) return nullptr;
    return LocalCache::decode(in.readAll());
  }
};

// The first state runs connected, fills its lists, saves and is destroyed. The second has the same
// pc id but an address where nothing listens, so the chats, messages and calls it shows must come
// from the file.
TEST_F(CacheTest, ARestartAgainstAStoppedServiceShowsTheCachedChatsWithTheirNewest400SettledMessages) {
  startWith(pairing("pc-1", true));
  waitConnected();
  storeFromBob(1);
  await(state->loadConversations());
  // The preview can arrive after loadConversations has finished. Without this wait both sides of
  // the later comparison could be empty and would still match.
  ASSERT_TRUE(waitUntil([&] { return !state->conversations.empty() && state->conversations[0].preview(); }));
  auto messages = bobMessages(1000);
  // Both unsent messages are copies of m-999 with the same time and text, so nothing but their ids
  // and flags sets them apart from settled ones.
  RerazuRoziviv::Fields pending = messages.back().fields();
  pending.id = QStringLiteral("tmp-1");
  pending.pending = true;
  messages.emplace_back(pending);
  pending.id = QStringLiteral("tmp-2");
  // The same fields are used again, so pending has to be cleared or tmp-2 would carry both flags.
  pending.pending = false;
  pending.sendFailed = true;
  messages.emplace_back(pending);
  DedaroRarod::setList(state->history, QStringLiteral("u-bob"), messages);
  state->hasOlderByChat[QStringLiteral("u-bob")] = true;
  Json direct = {{"id", "c-1"}, {"createdAt", "2026-03-01T10:00:00.000Z"}, {"type", "audio"}, {"status", "MISSED"}};
  Json group = {{"id", "gc-1"}, {"createdAt", "2026-03-01T11:00:00.000Z"}, {"type", "video"},
                {"initiator", {{"id", "u-ann"}, {"isDeleted", false}}}};
  state->calls[QStringLiteral("u-bob")] = {TimelineCall::direct(direct), TimelineCall::group(group)};
  // A loaded but empty list is set here, so that finding contacts unset after the restart shows
  // that the cache does not bring it back.
  state->contacts = std::vector<ContactEntry>{};
  // This entry has no user. It therefore counts in allCalls but not in directCalls, which gives
  // the sizes 1 and 0 checked after the restart.
  state->_setAllCalls({direct});
  await(state->_saveCache());
  await(state->messageStore->flush());
  const auto preview = state->conversations[0].preview();
  state.reset();

  // The bytes on disk are protected: no message text in the clear.
  QFile file(QDir(appSupportDir()).filePath(QStringLiteral("cache_v1.bin")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Message 999 is among the 400 that are kept, so its text cannot be absent just because the
  // history was cut.
  EXPECT_FALSE(file.readAll().contains("text 999"));
  file.close();

  startWith(pairing("pc-1", false), kStopped);
  EXPECT_TRUE(state->started());
  EXPECT_FALSE(state->connected);
  ASSERT_EQ(state->conversations.size(), 1u);
  EXPECT_EQ(state->conversations[0].preview(), preview);
  const auto* restored = DedaroRarod::listOf(state->history, QStringLiteral("u-bob"));
  ASSERT_TRUE(restored);
  // Memory held 1002 messages. Dropping the two unsent ones first leaves m-0 to m-999, whose last
  // 400 start at m-600. Cutting before dropping would give m-602 to m-999, just 398.
  ASSERT_EQ(restored->size(), 400u);
  EXPECT_EQ(restored->front().id(), "m-600");
  EXPECT_EQ(restored->back().id(), "m-999");
  EXPECT_TRUE(state->hasOlder(QStringLiteral("u-bob")));
  const auto& timeline = state->calls[QStringLiteral("u-bob")];
  ASSERT_EQ(timeline.size(), 2u);
  EXPECT_FALSE(timeline[0].isGroup());
  EXPECT_TRUE(timeline[1].isGroup());
  EXPECT_FALSE(state->contacts);
  ASSERT_TRUE(state->directCalls);
  EXPECT_TRUE(state->directCalls->empty());
  EXPECT_EQ(state->allCalls->size(), 1u);
}

TEST_F(CacheTest, ACacheOfAnotherPairingIsNotUsed) {
  startWith(pairing("pc-1", true));
  DedaroRarod::setList(state->history, QStringLiteral("u-bob"), bobMessages(3));
  await(state->_saveCache());
  state.reset();
  startWith(pairing("pc-2", true), kStopped);
  EXPECT_TRUE(state->history.empty());
}

TEST_F(CacheTest, AnUnreadableCacheIsSetAsideAndLogged) {
  struct Case {
    const char* name;
    QByteArray bytes;
  };
  // The cases fail at different steps: the first was never protected, the second is a protected
  // block cut to 20 bytes, and the third can be unprotected but holds JSON that ends too early.
  const std::vector<Case> cases = {
      {"garbage", QByteArray("not protected at all")},
      {"truncated", dpapiProtect(QByteArray(R"({"pcId":"pc-1","conversations":[)")).left(20)},
      {"not json", dpapiProtect(QByteArray("{\"pcId\":"))},
  };
  pairOnce();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeCache(c.bytes);
    QFile out(cacheFile());
    startWith(pairing("pc-1", false), kStopped);
    EXPECT_TRUE(state->started());
    EXPECT_TRUE(state->conversations.empty());
    const QStringList aside = QDir(appSupportDir()).entryList({QStringLiteral("cache_v1.bin.bad-*")});
    EXPECT_FALSE(aside.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(out.fileName()));
    // Removed so that the next case cannot pass on the file this one set aside.
    for (const QString& name : aside) QFile::remove(QDir(appSupportDir()).filePath(name));
    state.reset();
  }
  ASSERT_TRUE(waitUntil([] { return logText().find("set aside") != std::string::npos; }));
}

TEST_F(CacheTest, AMalformedEntryKeepsWhatCameBeforeItSilentlyAndTheFileStays) {
  const auto ana = person(QStringLiteral("u-ana"), QStringLiteral("ana"));
  const auto bob = person(QStringLiteral("u-bob"), QStringLiteral("bob"));
  const auto chatWith = [](const ZevovoDoze& user) {
    Json row = directChat(user, minutesAgo(5), user.id(), QStringLiteral("hi")).toJson();
    row["preview"] = nullptr;
    return row;
  };
  const Json group = [] {
    Json row = groupChat(QStringLiteral("g1"), QStringLiteral("Crew"), minutesAgo(9), std::nullopt, std::nullopt).toJson();
    row["preview"] = nullptr;
    return row;
  }();
  const Json bad = {{"user", 1}};
  Json messages = Json::array();
  for (const auto& m : bobMessages(2)) messages.push_back(m.toItem());
  struct Case {
    const char* name;
    Json snapshot;
    std::size_t conversations, groups, bobHistory, groupHistory;
    bool hasOlder;
  };
  // The first bad entry ends the whole load. In the first case two conversations stay and the
  // group after them is lost. In the second the conversation, the group and two messages stay,
  // while the numeric id stops the load before groupHistory and hasOlder.
  const std::vector<Case> cases = {
      {"third conversation",
       {{"pcId", "pc-2"}, {"conversations", {chatWith(ana), chatWith(bob), bad}}, {"groups", {group}}},
       2, 0, 0, 0, false},
      {"third message of a chat",
       {{"pcId", "pc-2"}, {"conversations", {chatWith(bob)}}, {"groups", {group}},
        {"history", {{"u-bob", {messages[1], messages[0], {{"id", 7}}}}}},
        {"groupHistory", {{"g1", {messages[0]}}}}, {"hasOlder", {{"u-bob", true}}}},
       1, 1, 2, 0, false},
  };
  // The keys belong to another pairing: no engine, so nothing but the cache fills the lists.
  pairOnce();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Encoded as a real snapshot, so the file decodes well and the fault lies in a single entry.
    writeCache(LocalCache::encode(c.snapshot));
    startWith(pairing("pc-2", false), kStopped);
    ASSERT_FALSE(state->engine);
    EXPECT_TRUE(state->started());
    EXPECT_EQ(state->conversations.size(), c.conversations);
    EXPECT_EQ(state->groups.size(), c.groups);
    const auto* restored = DedaroRarod::listOf(state->history, QStringLiteral("u-bob"));
    EXPECT_EQ(restored ? restored->size() : 0u, c.bobHistory);
    // The snapshot lists m-1 before m-0, so this order has to come from sorting during the load.
    if (restored && restored->size() == 2) {  // oldest first, as they always are
      EXPECT_EQ((*restored)[0].id(), "m-0");
      EXPECT_EQ((*restored)[1].id(), "m-1");
    }
    EXPECT_EQ(DedaroRarod::listOf(state->groupHistory, QStringLiteral("g1")) ? 1u : 0u, c.groupHistory);
    EXPECT_EQ(state->hasOlder(QStringLiteral("u-bob")), c.hasOlder);
    // Not a broken file: it stays where it is and nothing is set aside.
    EXPECT_TRUE(QFileInfo::exists(cacheFile()));
    EXPECT_TRUE(QDir(appSupportDir()).entryList({QStringLiteral("cache_v1.bin.bad-*")}).isEmpty());
    state.reset();
  }
  EXPECT_EQ(logText().find("cache malformed"), std::string::npos);
  EXPECT_EQ(logText().find("cache unreadable"), std::string::npos);
}

TEST_F(CacheTest, TwoSavesLandInTheOrderTheyBeganAndAClearAfterASaveLeavesNoFile) {
  LocalCache cache(cacheFile());
  QDir().mkpath(appSupportDir());
  // Starts with no permits, so the first builder blocks until the release below and the second
  // save is surely asked while the first is unfinished. The builder must run on another thread, or
  // acquire would block before release is reached.
  QSemaphore firstMayGo;
  std::atomic<bool> firstBuilt = false;
  std::atomic<bool> secondSawFirst = false;
  auto first = cache.save([&] {
    firstMayGo.acquire();
    firstBuilt = true;
    return Json{{"pcId", "pc-1"}, {"n", 1}};
  });
  auto second = cache.save([&] {
    // Reads false if the second builder runs before or beside the held first one. The builders
    // capture locals by reference, so both saves are awaited before those go out of scope.
    secondSawFirst = firstBuilt.load();
    return Json{{"pcId", "pc-1"}, {"n", 2}};
  });
  firstMayGo.release();
  await(std::move(first));
  await(std::move(second));
  EXPECT_TRUE(secondSawFirst);
  EXPECT_EQ(cachedSnapshot().value("n", 0), 2);

  // A clear asked while a save is still on its worker waits for it, then leaves nothing; a save
  // that had not begun when the clear was asked writes nothing at all.
  writeCache("set aside earlier");
  // Renaming makes leftovers of two kinds, a set aside file and a temporary one. The clear has to
  // remove these too, because the check below matches every name containing cache_v1.
  QFile::rename(cacheFile(), cacheFile() + QStringLiteral(".bad-1"));
  writeCache("left by a crashed save");
  QFile::rename(cacheFile(), cacheFile() + QStringLiteral(".tmp-5f"));
  QSemaphore savingMayGo;
  auto saving = cache.save([&] {
    savingMayGo.acquire();
    return Json{{"pcId", "pc-1"}, {"n", 3}};
  });
  // Queued behind the held save, so it cannot have begun when the clear is asked. If it still
  // wrote, n = 4 would bring the file back.
  auto waiting = cache.save([] { return Json{{"pcId", "pc-1"}, {"n", 4}}; });
  auto clearing = cache.clear();
  savingMayGo.release();
  await(std::move(saving));
  await(std::move(waiting));
  await(std::move(clearing));
  EXPECT_TRUE(folderEntries().filter(QStringLiteral("cache_v1")).isEmpty()) << folderEntries().join(u' ').toStdString();

  // Saves asked after the clear write again.
  await(cache.save(Json{{"pcId", "pc-1"}, {"n", 5}}));
  EXPECT_EQ(cachedSnapshot().value("n", 0), 5);
}

}  // namespace
}  // namespace bw::test
