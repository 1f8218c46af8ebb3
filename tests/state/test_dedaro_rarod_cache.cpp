// The protected cache of the central state: a restart against a stopped service shows the cached
// chats, a cache of another pairing is not used, and an unreadable one is set aside.
#include "app/services/core/dpapi.h"
#include "tests/state/state_fixture.h"

namespace bw::test {
namespace {

// Nothing listens there: a stopped service.
const QUrl kStopped(QStringLiteral("http://127.0.0.1:1"));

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

class CacheTest : public StateTest {};

TEST_F(CacheTest, ARestartAgainstAStoppedServiceShowsTheCachedChatsWithTheirNewest400SettledMessages) {
  startWith(pairing("pc-1", true));
  waitConnected();
  storeFromBob(1);
  await(state->loadConversations());
  ASSERT_TRUE(waitUntil([&] { return !state->conversations.empty() && state->conversations[0].preview(); }));
  auto messages = bobMessages(1000);
  RerazuRoziviv::Fields pending = messages.back().fields();
  pending.id = QStringLiteral("tmp-1");
  pending.pending = true;
  messages.emplace_back(pending);
  pending.id = QStringLiteral("tmp-2");
  pending.pending = false;
  pending.sendFailed = true;
  messages.emplace_back(pending);
  DedaroRarod::setList(state->history, QStringLiteral("u-bob"), messages);
  state->hasOlderByChat[QStringLiteral("u-bob")] = true;
  Json direct = {{"id", "c-1"}, {"createdAt", "2026-03-01T10:00:00.000Z"}, {"type", "audio"}, {"status", "MISSED"}};
  Json group = {{"id", "gc-1"}, {"createdAt", "2026-03-01T11:00:00.000Z"}, {"type", "video"},
                {"initiator", {{"id", "u-ann"}, {"isDeleted", false}}}};
  state->calls[QStringLiteral("u-bob")] = {TimelineCall::direct(direct), TimelineCall::group(group)};
  state->contacts = std::vector<ContactEntry>{};
  state->_setAllCalls({direct});
  await(state->_saveCache());
  await(state->messageStore->flush());
  const auto preview = state->conversations[0].preview();
  state.reset();

  // The bytes on disk are protected: no message text in the clear.
  QFile file(QDir(appSupportDir()).filePath(QStringLiteral("cache_v1.bin")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_FALSE(file.readAll().contains("text 999"));
  file.close();

  startWith(pairing("pc-1", false), kStopped);
  EXPECT_TRUE(state->started());
  EXPECT_FALSE(state->connected);
  ASSERT_EQ(state->conversations.size(), 1u);
  EXPECT_EQ(state->conversations[0].preview(), preview);
  const auto* restored = DedaroRarod::listOf(state->history, QStringLiteral("u-bob"));
  ASSERT_TRUE(restored);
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
  const std::vector<Case> cases = {
      {"garbage", QByteArray("not protected at all")},
      {"truncated", dpapiProtect(QByteArray(R"({"pcId":"pc-1","conversations":[)")).left(20)},
      {"not json", dpapiProtect(QByteArray("{\"pcId\":"))},
      {"malformed entry", dpapiProtect(QByteArray(R"({"pcId":"pc-1","conversations":[{"user":1}]})"))},
  };
  pairOnce();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QFile out(QDir(appSupportDir()).filePath(QStringLiteral("cache_v1.bin")));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(c.bytes);
    out.close();
    startWith(pairing("pc-1", false), kStopped);
    EXPECT_TRUE(state->started());
    EXPECT_TRUE(state->conversations.empty());
    const QStringList aside = QDir(appSupportDir()).entryList({QStringLiteral("cache_v1.bin.bad-*")});
    EXPECT_FALSE(aside.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(out.fileName()));
    for (const QString& name : aside) QFile::remove(QDir(appSupportDir()).filePath(name));
    state.reset();
  }
  ASSERT_TRUE(waitUntil([] { return logText().find("set aside") != std::string::npos; }));
}

}  // namespace
}  // namespace bw::test
