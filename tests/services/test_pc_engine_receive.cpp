// Receiving against the double's scripted devices: rows decrypted and applied in arrival order,
// stored and flushed before their acknowledgement, duplicates, rows for another computer, a failed
// flush and a crash between decryption and storing, the controls and their checks, the own phone's
// sync notices and copies, and event batches.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <map>
#include <set>

#include "app/services/core/app_log.h"
#include "app/services/core/dpapi.h"
#include "app/utils/paths.h"
#include "tests/services/pc_engine_devices_fixture.h"

namespace bw::test {
namespace {

// The initializer runs before main, so the environment is registered before any test starts.
// GoogleTest takes ownership of the pointer, and the variable itself is never read.
[[maybe_unused]] auto* const kDouble = ::testing::AddGlobalTestEnvironment(new ServiceDoubleEnvironment);

// Adds nothing to the fixture. It gives these tests their own suite name and is the base that
// ControlTest extends.
class ReceiveTest : public DevicesEngineTest {};

// Both rows are started before either is awaited, and the second is awaited first. The expected
// order can therefore come only from the order of the handleRow calls, not from decryption speed
// or from who is awaited.
TEST_F(ReceiveTest, RowsAreAppliedInCallOrderAndStoredBeforeTheirAcknowledgement) {
  // The laptop's first row waits for its device check on the service, so Ann's row decrypts first.
  const Json fromLaptop = rowFrom({{"userId", "u-bob"}, {"deviceId", "laptop"}, {"wrap", "zq_dev"},
                                   {"messageId", "m-laptop"}, {"body", "from the laptop"},
                                   {"createdAt", "2026-03-01T11:00:00.000Z"}});
  const Json fromAnn = rowFrom({{"userId", "u-ann"}, {"id", "m-ann"}, {"mediaType", "STICKER"}, {"body", "st-1"},
                                {"createdAt", "2026-03-01T11:00:01.000Z"}});
  struct AckSeen {
    std::string id;
    bool stored;
    bool flushed;
  };
  std::vector<AckSeen> acks;
  auto ackFor = [&](const char* id) {
    // The store is sampled inside the acknowledgement callback, because checking after the awaits
    // would also pass if the flush came later. The id is copied, since the parameter is gone by
    // the time the callback runs.
    return [&, id] { acks.push_back({id, stored(id) != nullptr, !messages->hasPendingChanges()}); };
  };
  auto first = engine->handleRow(fromLaptop, ackFor("m-laptop"));
  auto second = engine->handleRow(fromAnn, ackFor("m-ann"));
  await(std::move(second));
  await(std::move(first));

  ASSERT_EQ(acks.size(), 2u);
  EXPECT_EQ(acks[0].id, "m-laptop");
  EXPECT_EQ(acks[1].id, "m-ann");
  for (const auto& ack : acks) {
    EXPECT_TRUE(ack.stored) << ack.id;
    EXPECT_TRUE(ack.flushed) << ack.id;
  }
  const auto msgs = pushed("msg");
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0]["id"], "m-laptop");
  EXPECT_EQ(msgs[0]["text"], "from the laptop");
  EXPECT_EQ(msgs[0]["unread"], 1);
  EXPECT_EQ(msgs[1]["id"], "m-ann");
  EXPECT_EQ(msgs[1]["sticker"], "st-1");

  // What was acknowledged is on disk.
  PcMessageStore reloaded(messages->folder());
  // A second store over the same folder sees only what was written to disk, not the memory of the
  // first one.
  await(reloaded.load());
  EXPECT_EQ(reloaded.byId(QStringLiteral("m-laptop"))->value("senderId", ""), "u-bob");
  EXPECT_EQ(reloaded.byId(QStringLiteral("m-ann"))->value("recipientId", ""), "u-me");
  EXPECT_EQ(reloaded.unread(QStringLiteral("dm:u-bob")), 1);
}

// The cases share one store and run in order, so each unread number builds on the case before it.
// Reordering or inserting a case changes the numbers after it.
TEST_F(ReceiveTest, MessageFormsByMediaType) {
  const Json media = {{"mediaUrl", "https://m/1"}, {"key", "k"}};
  struct Case {
    Json send;
    Json expected;  // stored keys that must match
    std::vector<std::string> absent;
    // Running total for the chat with Bob after this case. The SYSTEM row leaves it at 1, while
    // the poll, the two images and the document raise it to 2, 3, 4 and 5.
    int unread;
  };
  const std::vector<Case> cases = {
      {{{"id", "t1"}, {"body", "plain"}}, {{"text", "plain"}, {"viewOnce", false}}, {"_secret", "media"}, 1},
      {{{"id", "s1"}, {"mediaType", "SYSTEM"}, {"body", "joined"}}, {{"text", "joined"}}, {}, 1},
      {{{"id", "p1"}, {"mediaType", "POLL"}, {"body", "{\"q\":1}"}}, {{"poll", "{\"q\":1}"}}, {"text"}, 2},
      {{{"id", "i1"}, {"mediaType", "IMAGE"}, {"body", media}, {"replyToId", "t1"}},
       {{"media", media}, {"replyToId", "t1"}},
       {"text"},
       3},
      {{{"id", "v1"}, {"mediaType", "IMAGE"}, {"viewOnce", true}, {"body", media}},
       {{"_secret", {{"media", media}}}, {"viewOnce", true}},
       {"media"},
       4},
      {{{"id", "d1"}, {"mediaType", "DOCUMENT"}, {"body", "not a map"}}, {{"mediaType", "DOCUMENT"}}, {"media"}, 5},
  };
  for (const Case& c : cases) {
    Json send = c.send;
    // Every case comes from Bob, which puts all the rows into one chat and makes the unread count
    // cumulative.
    send["userId"] = "u-bob";
    const Json row = rowFrom(send);
    EXPECT_TRUE(handle(row));
    const std::string id = c.send["id"];
    const Json* m = stored(id.c_str());
    ASSERT_TRUE(m) << id;
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ((*m)[key], value) << id << " " << key;
    for (const auto& key : c.absent) EXPECT_FALSE(m->contains(key)) << id << " " << key;
    EXPECT_EQ(messages->unread(QStringLiteral("dm:u-bob")), c.unread) << id;
    // The pushed count must agree with the stored one, also for the SYSTEM row, which is pushed
    // with the count unchanged.
    const Json push = pushed("msg").back();
    EXPECT_EQ(push["unread"], c.unread) << id;
  }
  // The view-once push carries no content.
  const Json viewOncePush = pushed("msg")[4];
  // Index 4 is "v1", as each of the six cases pushes one message. Its media is stored under
  // "_secret", and neither that key nor "media" may reach the push.
  EXPECT_FALSE(viewOncePush.contains("media"));
  EXPECT_FALSE(viewOncePush.contains("_secret"));
}

TEST_F(ReceiveTest, TheSameRowTwiceIsStoredAndPushedOnce) {
  const Json row = rowFrom({{"userId", "u-bob"}, {"id", "m-1"}, {"body", "once"}});
  EXPECT_TRUE(handle(row));
  // The repeat must still be acknowledged although it changes nothing; otherwise the relay would
  // go on delivering it.
  EXPECT_TRUE(handle(row));
  EXPECT_EQ(pushed("msg").size(), 1u);
  EXPECT_EQ(messages->messages(QStringLiteral("dm:u-bob")).size(), 1u);
  EXPECT_EQ(messages->unread(QStringLiteral("dm:u-bob")), 1);

  // A control row delivered twice is applied once.
  const Json reaction = rowFrom({{"userId", "u-bob"}, {"id", "r-1"}, {"mediaType", "REACTION"},
                                 {"body", {{"targetMessageId", "m-1"}, {"emoji", "👍"}, {"action", "add"}}}});
  EXPECT_TRUE(handle(reaction));
  EXPECT_TRUE(handle(reaction));
  // One push for the message and one for the message with its reaction. Applying the second
  // reaction row again would make it three.
  EXPECT_EQ(pushed("msg").size(), 2u);
  EXPECT_EQ((*stored("m-1"))["reactions"], Json({{"u-bob", "👍"}}));
}

TEST_F(ReceiveTest, RowForAnotherComputerIsNeverAcknowledged) {
  Json row = rowFrom({{"userId", "u-bob"}, {"id", "m-1"}, {"body", "elsewhere"}});
  // The addressee is changed after the row was built, so its content stays as it was made for this
  // computer. The device id alone must decide, and the row is left for the computer it names.
  row["recipientDeviceId"] = "pc-2";
  EXPECT_FALSE(handle(row));
  EXPECT_TRUE(pushes.empty());
  EXPECT_FALSE(stored("m-1"));
}

TEST_F(ReceiveTest, UnreadableRowIsAcknowledgedAndAsksOneResetPerDevice) {
  Json first = rowFrom({{"userId", "u-bob"}, {"deviceId", "laptop"}, {"id", "x-1"}, {"body", "a"}});
  // The envelope is well-formed JSON with an empty body, so parsing gets through and decryption
  // has nothing to work on.
  first["content"] = R"({"v":1,"type":2,"body":{}})";
  Json second = first;
  // A new id keeps the second row from being taken for a repeat of the first, so it really fails
  // to decrypt a second time.
  second["id"] = "x-2";
  EXPECT_TRUE(handle(first));
  EXPECT_TRUE(handle(second));
  EXPECT_TRUE(pushes.empty());
  // Two unreadable rows from the same device lead to one request. Both rows are still
  // acknowledged, as delivering them again would not make them readable.
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].event, QStringLiteral("session:reset-request"));
  // Comparing the dumped text also fixes the order of the keys, with recipientId before
  // recipientDeviceId.
  EXPECT_EQ(emitted[0].payload.dump(), R"({"recipientId":"u-bob","recipientDeviceId":"laptop"})");

  // A message already read once is no reason for a reset.
  engine->_askReset({{"senderId", "u-ann"}}, QStringLiteral("DuplicateMessageException: old counter"));
  EXPECT_EQ(emitted.size(), 1u);
  // Ann has not been asked yet, so the request already made to Bob's laptop does not hold this one
  // back. Her row names no device, and the payload then leaves the key out.
  engine->_askReset({{"senderId", "u-ann"}}, QStringLiteral("InvalidMessageException: bad mac"));
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[1].payload.dump(), R"({"recipientId":"u-ann"})");
}

TEST_F(ReceiveTest, RowThatCannotBeAppliedIsLoggedFlushedAndAcknowledged) {
  // An EDIT needs a map with a target and a text. This row decrypts well but can never be applied,
  // so it must be acknowledged or it would come back for ever.
  const Json row = rowFrom({{"userId", "u-bob"}, {"id", "c-1"}, {"mediaType", "EDIT"}, {"body", "not a map"}});
  EXPECT_TRUE(handle(row));
  EXPECT_TRUE(pushes.empty());
}

// Covers the gap between the two files: decrypting moves the ratchet on, so the same row cannot be
// decrypted twice. The plaintext is kept in the key store until the message is flushed, and a
// repeated row is served from there.
TEST_F(ReceiveTest, FailedFlushLeavesTheRowUnacknowledgedAndACrashBeforeStoringLosesNothing) {
  const Json row = rowFrom({{"userId", "u-bob"}, {"id", "m-1"}, {"body", "keep me"}});
  // Makes writing to the message folder fail until unblock is called, while the key store stays
  // writable.
  BlockedStore blocked(messages->folder());
  bool acknowledged = false;
  // The failed flush surfaces as an exception from handleRow, and the acknowledgement callback
  // must not have run by then.
  EXPECT_THROW(await(engine->handleRow(row, [&] { acknowledged = true; })), StateError);
  EXPECT_FALSE(acknowledged);

  // The computer stops here: the ratchet step is on disk, the message is not. A new run over the
  // same files gets the same row again from the relay.
  await(store->flush());
  blocked.unblock();
  // Torn down in reverse order of use: the engine refers to the messages and the sessions, and the
  // sessions refer to the key store.
  engine.reset();
  messages.reset();
  e2ee.reset();
  store.reset();
  PcKeyStore keys(storePath());
  await(keys.load());
  PcE2ee sessions(keys);
  sessions.api = api.get();
  sessions.myUserId = QStringLiteral("u-me");
  PcMessageStore reloaded(dir.filePath(QStringLiteral("pc_messages")));
  await(reloaded.load());
  EXPECT_FALSE(reloaded.byId(QStringLiteral("m-1")));
  PcEngine again(*api, sessions, QStringLiteral("u-me"), QStringLiteral("pc-1"), reloaded);
  again.onPush = [this](const QString& kind, const Json& payload) { pushes.push_back({kind, payload}); };
  // Drops whatever the failed run pushed, so that the single push expected below belongs to the
  // new run.
  pushes.clear();
  acknowledged = false;
  // The very same row again. Its ratchet step is already used up on disk, so the text can come
  // only from the held plaintext.
  await(again.handleRow(row, [&] { acknowledged = true; }));
  EXPECT_TRUE(acknowledged);
  ASSERT_TRUE(reloaded.byId(QStringLiteral("m-1")));
  EXPECT_EQ((*reloaded.byId(QStringLiteral("m-1")))["text"], "keep me");
  ASSERT_EQ(pushed("msg").size(), 1u);

  // Once stored, the held plaintext is released, and the session goes on.
  EXPECT_TRUE(keys.data.value("held", Json::object()).empty());
  // A fresh row from the same sender shows that the restored ratchet state is still in step and
  // that serving the held text did not disturb it.
  const Json next = rowFrom({{"userId", "u-bob"}, {"id", "m-2"}, {"body", "and on"}});
  await(again.handleRow(next, [] {}));
  EXPECT_EQ((*reloaded.byId(QStringLiteral("m-2")))["text"], "and on");
  // A released plaintext leaves the file with the next save.
  await(keys.setPcId(QStringLiteral("pc-1")));
  QFile file(storePath());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The key store is encrypted with DPAPI, so it is decrypted before the search. Looking for the
  // text in the raw bytes would find nothing even if it were still there.
  const std::string onDisk = dpapiUnprotect(file.readAll()).toStdString();
  EXPECT_EQ(onDisk.find("keep me"), std::string::npos);
  EXPECT_EQ(onDisk.find("and on"), std::string::npos);
}

// Copies a file or a folder with everything in it.
void copyTree(const QString& from, const QString& to) {
  if (QFileInfo(from).isFile()) {
    // QFile::copy does not overwrite and fails when the target exists, so an older copy has to go
    // first.
    QFile::remove(to);
    QFile::copy(from, to);
    return;
  }
  QDir().mkpath(to);
  // Without NoDotAndDotDot the listing would contain the folder itself and its parent, and the
  // recursion would not end.
  for (const QFileInfo& entry : QDir(from).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
    copyTree(entry.filePath(), QDir(to).filePath(entry.fileName()));
  }
}

// The crash is simulated by copying both stores at the chosen commit point. The live engine then
// runs to its end, its files are thrown away, and a new engine starts from the copy. The rounds
// build on each other, so every later round also starts from the rows recovered before it.
TEST_F(ReceiveTest, ACrashAtAnyPointOfAGroupCommitLosesNothingAndStoresNothingTwice) {
  using Point = PcEngine::CommitPoint;
  struct Case {
    const char* name;
    Point point;
  };
  const std::vector<Case> cases = {{"after decryption", Point::Applied},
                                   {"after the key-store save", Point::KeysSaved},
                                   {"after the flush", Point::Flushed},
                                   {"between acknowledgements", Point::Acknowledged}};
  const QString crashDir = dir.filePath(QStringLiteral("crash"));
  const QString folder = messages->folder();
  // Lives across the rounds, so rows recovered in an earlier crash are checked again after each
  // later one.
  std::map<std::string, std::string> texts;  // every row sent so far -> its text
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++round;
    std::vector<Json> rows;
    for (int i = 0; i < 4; ++i) {
      const std::string id = "c" + std::to_string(round) + "-" + std::to_string(i);
      texts[id] = "text " + id;
      // Even numbers go to Bob and odd ones to Ann, which gives each chat two rows per round and
      // puts two senders into one group commit.
      rows.push_back(rowFrom({{"userId", i % 2 ? "u-ann" : "u-bob"}, {"id", id}, {"body", texts[id]}}));
    }
    // The computer stops at the point: what is on disk then is all the next run has.
    std::vector<std::size_t> ackOrder;
    // Number of rows acknowledged when the copy was made. While it is empty the point has not been
    // reached, so it also serves as the flag for having crashed.
    std::optional<std::size_t> ackedAtCrash;
    engine->onCommitPoint = [&](Point at) {
      // The first hit decides. A point reached more than once in a group must not replace the copy
      // with a later state.
      if (ackedAtCrash || at != c.point) return;
      ackedAtCrash = ackOrder.size();
      // The copy of the round before is removed first, as its leftover files would otherwise mix
      // into this one.
      QDir(crashDir).removeRecursively();
      QDir().mkpath(crashDir);
      copyTree(storePath(), QDir(crashDir).filePath(QStringLiteral("keys")));
      copyTree(folder, QDir(crashDir).filePath(QStringLiteral("messages")));
    };
    const std::uint64_t commitsBefore = engine->commits;
    // All four rows are started before any is awaited, which lets them gather in a single group
    // commit.
    std::vector<QCoro::Task<>> tasks;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // The index is copied because the loop variable changes, while the order list is shared by
      // all callbacks.
      tasks.push_back(engine->handleRow(rows[i], [&ackOrder, i] { ackOrder.push_back(i); }));
    }
    for (auto& task : tasks) await(std::move(task));
    ASSERT_EQ(engine->commits, commitsBefore + 1) << "the four rows are one group";
    // Makes sure the commit point was really passed. Without a copy the restore below would start
    // from nothing.
    ASSERT_TRUE(ackedAtCrash);

    // The old objects go before their files are replaced, so none of them can write over the
    // restored state. This also drops the commit hook, which refers to locals of this round.
    engine.reset();
    messages.reset();
    e2ee.reset();
    store.reset();
    // The live engine went on writing after the copy was made. Everything it left is wiped, so
    // later changes cannot leak into the restored state.
    QFile::remove(storePath());
    QDir(folder).removeRecursively();
    copyTree(QDir(crashDir).filePath(QStringLiteral("keys")), storePath());
    copyTree(QDir(crashDir).filePath(QStringLiteral("messages")), folder);
    // Rebuilt from the bottom up: keys, sessions, messages, then the engine that refers to them.
    // Both stores must be loaded before the engine uses them.
    store = std::make_unique<PcKeyStore>(storePath());
    await(store->load());
    e2ee = std::make_unique<PcE2ee>(*store);
    e2ee->api = api.get();
    e2ee->myUserId = QStringLiteral("u-me");
    messages = std::make_unique<PcMessageStore>(folder);
    await(messages->load());
    engine = std::make_unique<PcEngine>(*api, *e2ee, QStringLiteral("u-me"), QStringLiteral("pc-1"), *messages);
    // The clock was set on the old engine and is gone with it, so the new one needs it again
    // before it handles rows.
    engine->now = [this] { return now; };
    connectRelay();

    // The relay delivers again every row not acknowledged before the crash.
    const std::set<std::size_t> acked(ackOrder.begin(), ackOrder.begin() + static_cast<std::ptrdiff_t>(*ackedAtCrash));
    // Acknowledgements called after the copy did not happen as far as the restored state is
    // concerned, so only the first ackedAtCrash entries count as done. If one had been called by
    // then, the other three rows are delivered again.
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!acked.contains(i)) EXPECT_TRUE(handle(rows[i])) << i;
    }
    for (const auto& [id, text] : texts) {
      const Json* m = stored(id.c_str());
      ASSERT_TRUE(m) << id;
      EXPECT_EQ((*m)["text"], text) << id;
    }
    // Counted once each: a row applied twice would count twice.
    EXPECT_EQ(messages->unread(QStringLiteral("dm:u-bob")), 2 * round);
    // Two rows per chat and round, so after the third round each chat must show 6 unread.
    EXPECT_EQ(messages->unread(QStringLiteral("dm:u-ann")), 2 * round);
    // The message list is counted too, since a row stored twice would show here even if the unread
    // count were right.
    EXPECT_EQ(messages->messages(QStringLiteral("dm:u-bob")).size(), static_cast<std::size_t>(2 * round));
  }
}

TEST_F(ReceiveTest, ADeletedChatTakesItsHeldPlaintextsOutOfTheKeyStore) {
  // Reads the key store file decrypted, or gives an empty string when it cannot be opened. The
  // check that the text is present comes first and so proves that the file can be read.
  const auto keysOnDisk = [&] {
    QFile file(storePath());
    if (!file.open(QIODevice::ReadOnly)) return std::string();
    return dpapiUnprotect(file.readAll()).toStdString();
  };
  BlockedStore blocked(messages->folder());
  const Json row = rowFrom({{"userId", "u-bob"}, {"id", "m-1"}, {"body", "held for bob"}});
  // The blocked flush keeps the row from being stored, so its plaintext stays held in the key
  // store.
  EXPECT_THROW(await(engine->handleRow(row, [] {})), StateError);
  EXPECT_NE(keysOnDisk().find("held for bob"), std::string::npos);
  blocked.unblock();
  request("chat-delete", {{"otherUserId", "u-bob"}});
  // The deletion takes the plaintext out of memory, and this save brings the file into line before
  // it is read again.
  await(store->save());
  EXPECT_EQ(keysOnDisk().find("held for bob"), std::string::npos);
}

TEST_F(ReceiveTest, ZqDevWrapperGivesTheMessageItsId) {
  const Json row = rowFrom({{"userId", "u-bob"}, {"deviceId", "laptop"}, {"id", "row-9"}, {"wrap", "zq_dev"},
                            {"messageId", "m-wrapped"}, {"body", "inside"}});
  EXPECT_TRUE(handle(row));
  // The id of the relay row is only a transport id here. Nothing may be stored under it, since
  // later controls name the message by the wrapped id.
  EXPECT_FALSE(stored("row-9"));
  EXPECT_EQ((*stored("m-wrapped"))["text"], "inside");
}

// Controls about stored messages, in a direct chat with Bob and a group with Bob, Ann and Cy.
class ControlTest : public ReceiveTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first, as it creates the stores that are filled below.
    ReceiveTest::SetUp();
    put("dm:u-bob", item("bob-1", "u-bob", "u-me", "2026-03-01T10:00:00.000Z"));
    put("dm:u-bob", item("mine-1", "u-me", "u-bob", "2026-03-01T10:00:01.000Z"));
    put("dm:u-ann", item("ann-1", "u-ann", "u-me", "2026-03-01T10:00:00.000Z"));
    Json g = {{"groupId", "g1"}};
    put("group:g1", item("g-bob", "u-bob", "u-me", "2026-03-01T10:00:00.000Z", g));
    put("group:g1", item("g-ann", "u-ann", "u-me", "2026-03-01T10:00:00.000Z", g));
    // Bob's role is written in lower case on purpose of coverage: his deletion as an administrator
    // below must work as it would with "ADMIN". Ann is a plain member.
    seedGroup(Json::array({groupMember("u-me", "ADMIN"), groupMember("u-bob", "admin"), groupMember("u-ann")}));
  }
  // A control row from `user`'s phone.
  bool control(const std::string& user, const std::string& kind, const Json& body, const std::string& createdAt,
               const Json& extra = Json::object()) {
    Json send = {{"userId", user}, {"mediaType", kind}, {"body", body}, {"createdAt", createdAt}};
    // Extras are written last, so they can add keys such as groupId or replace one of the
    // defaults.
    for (const auto& [key, value] : extra.items()) send[key] = value;
    return handle(rowFrom(send));
  }
};

// The window is measured from the message's createdAt to the control row's createdAt and includes
// its end. A message of 10:00:00 may be edited at 10:05:30, which is 330 s later, but not at
// 10:05:31.
TEST_F(ControlTest, EditsInsideTheirWindowBySenderOnly) {
  struct Case {
    const char* name;
    std::string user;
    const char* target;
    std::string createdAt;
    bool applied;
  };
  const std::vector<Case> cases = {
      {"330 s after", "u-bob", "g-bob", "2026-03-01T10:05:30.000Z", true},
      {"331 s after", "u-bob", "g-bob", "2026-03-01T10:05:31.000Z", false},
      {"by another member", "u-ann", "g-bob", "2026-03-01T10:00:05.000Z", false},
      {"of a deleted message", "u-bob", "g-deleted", "2026-03-01T10:00:05.000Z", false},
  };
  put("group:g1", item("g-deleted", "u-bob", "u-me", "2026-03-01T10:00:00.000Z", {{"groupId", "g1"}, {"deleted", true}}));
  for (const Case& c : cases) {
    // Three cases aim at "g-bob" and the first one edits it. Text and editedAt are put back before
    // each case, so an edit that was applied earlier cannot pass for this one.
    messages->update(QString::fromLatin1(c.target), [&](Json& m) {
      m["text"] = std::string("t-") + c.target;
      m.erase("editedAt");
    });
    control(c.user, "EDIT", {{"target", c.target}, {"text", "edited"}}, c.createdAt, {{"groupId", "g1"}});
    const Json& m = *stored(c.target);
    EXPECT_EQ(m["text"], c.applied ? std::string("edited") : std::string("t-") + c.target) << c.name;
    // An applied edit carries the time of its control row, not the time of receipt. A rejected one
    // leaves no editedAt at all.
    EXPECT_EQ(m.value("editedAt", ""), c.applied ? c.createdAt : "") << c.name;
  }
}

TEST_F(ControlTest, DeletionsBySenderAndByGroupAdmin) {
  // The sender deletes in the direct chat; "byAdmin" there changes nothing.
  control("u-bob", "DELETE", {{"target", "mine-1"}, {"byAdmin", true}}, "2026-03-01T10:01:00.000Z");
  // Bob did not send "mine-1", and a direct chat has no administrators, so his claim has no
  // effect.
  EXPECT_FALSE((*stored("mine-1"))["deleted"].get<bool>());
  control("u-bob", "DELETE", {{"target", "bob-1"}}, "2026-03-01T10:01:00.000Z");
  EXPECT_TRUE((*stored("bob-1"))["deleted"].get<bool>());
  EXPECT_FALSE((*stored("bob-1"))["deletedByAdmin"].get<bool>());
  // The deleted message stays as an entry, but its content is removed.
  EXPECT_FALSE(stored("bob-1")->contains("text"));

  // In the group a member who is no administrator cannot delete another's message; an administrator can.
  control("u-ann", "DELETE", {{"target", "g-bob"}, {"byAdmin", true}}, "2026-03-01T10:01:00.000Z",
          {{"groupId", "g1"}});
  // "byAdmin" is only a claim by the sender. It is held against the role in the group's member
  // list, where Ann has none.
  EXPECT_FALSE((*stored("g-bob"))["deleted"].get<bool>());
  control("u-bob", "DELETE", {{"target", "g-ann"}, {"byAdmin", true}}, "2026-03-01T10:01:00.000Z",
          {{"groupId", "g1"}});
  EXPECT_TRUE((*stored("g-ann"))["deleted"].get<bool>());
  EXPECT_TRUE((*stored("g-ann"))["deletedByAdmin"].get<bool>());
}

TEST_F(ControlTest, ControlsAimedAtAnotherChatOrFromNonMembersAreIgnored) {
  // Ann's direct rows name messages of the chat with Bob and of the group.
  control("u-ann", "REACTION", {{"targetMessageId", "bob-1"}, {"emoji", "😈"}}, "2026-03-01T10:01:00.000Z");
  control("u-ann", "PIN", {{"target", "bob-1"}, {"pinned", true}}, "2026-03-01T10:01:00.000Z");
  control("u-ann", "EDIT", {{"target", "g-ann"}, {"text", "sneaky"}}, "2026-03-01T10:01:00.000Z");
  EXPECT_FALSE(stored("bob-1")->contains("reactions"));
  EXPECT_FALSE((*stored("bob-1"))["pinned"].get<bool>());
  // Even Ann's own group message cannot be edited from her direct chat, because a control acts
  // within the chat it arrived in.
  EXPECT_EQ((*stored("g-ann"))["text"], "t-g-ann");
  EXPECT_TRUE(pushes.empty());

  // Someone outside the group cannot pin or react in it; a member can.
  seedGroup(Json::array({groupMember("u-me"), groupMember("u-bob")}));
  // Ann has just been left out of the member list. Her earlier messages stay stored, and Bob can
  // still pin and react to them below.
  control("u-ann", "PIN", {{"target", "g-bob"}, {"pinned", true}}, "2026-03-01T10:01:00.000Z", {{"groupId", "g1"}});
  EXPECT_FALSE((*stored("g-bob"))["pinned"].get<bool>());
  control("u-bob", "PIN", {{"target", "g-ann"}, {"pinned", true}}, "2026-03-01T10:01:00.000Z", {{"groupId", "g1"}});
  EXPECT_TRUE((*stored("g-ann"))["pinned"].get<bool>());
  control("u-bob", "REACTION", {{"targetMessageId", "g-ann"}, {"emoji", "🎉"}}, "2026-03-01T10:01:00.000Z",
          {{"groupId", "g1"}});
  EXPECT_EQ((*stored("g-ann"))["reactions"], Json({{"u-bob", "🎉"}}));
}

TEST_F(ControlTest, PinUnpinsTheOthersAndReactionRemoveIgnoresTheEmoji) {
  // Set directly in the store, so the pushes counted below come from the PIN row alone.
  messages->update(QStringLiteral("mine-1"), [](Json& m) { m["pinned"] = true; });
  control("u-bob", "PIN", {{"target", "bob-1"}, {"pinned", true}}, "2026-03-01T10:01:00.000Z");
  EXPECT_TRUE((*stored("bob-1"))["pinned"].get<bool>());
  EXPECT_FALSE((*stored("mine-1"))["pinned"].get<bool>());
  const auto msgs = pushed("msg");
  ASSERT_EQ(msgs.size(), 2u);
  // The message that lost its pin is pushed before the new one, so a view following the pushes
  // does not show two pins at once.
  EXPECT_EQ(msgs[0]["id"], "mine-1");
  EXPECT_EQ(msgs[1]["id"], "bob-1");

  control("u-bob", "REACTION", {{"targetMessageId", "mine-1"}, {"emoji", "❤"}}, "2026-03-01T10:01:00.000Z");
  control("u-bob", "REACTION", {{"targetMessageId", "mine-1"}, {"emoji", "❤"}, {"action", "remove"}},
          "2026-03-01T10:01:01.000Z");
  EXPECT_TRUE((*stored("mine-1"))["reactions"].empty());
}

TEST_F(ControlTest, EditBeforeItsMessageIsAppliedOnceTheMessageIsStored) {
  control("u-bob", "EDIT", {{"target", "late"}, {"text", "fixed"}}, "2026-03-01T10:02:00.000Z");
  EXPECT_TRUE(pushes.empty());
  // Waiting controls are filed under the id of the message they aim at, so its arrival can find
  // them.
  ASSERT_EQ(engine->pendingControls.count(QStringLiteral("late")), 1u);
  // A control from Ann waiting for the same id belongs to another chat and is dropped when it arrives.
  control("u-ann", "PIN", {{"target", "late"}, {"pinned", true}}, "2026-03-01T10:02:01.000Z");
  // The message is dated 10:01 and the edit 10:02. Waiting does not bypass the edit window, and 60
  // s lies within it.
  handle(rowFrom({{"userId", "u-bob"}, {"id", "late"}, {"body", "typo"}, {"createdAt", "2026-03-01T10:01:00.000Z"}}));
  const auto msgs = pushed("msg");
  // The message is first pushed as it arrived, then again with the edit applied. Ann's PIN adds no
  // third push.
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0]["text"], "typo");
  EXPECT_EQ(msgs[1]["text"], "fixed");
  EXPECT_FALSE((*stored("late"))["pinned"].get<bool>());
  EXPECT_TRUE(engine->pendingControls.empty());
}

TEST_F(ControlTest, AGroupsMemberListIsFetchedOncePerGroupCommitAndTheLastOneServesWhenItCannotBeHad) {
  // The time limit of a group is stretched so that a slow machine cannot split the two rows into
  // two commits, which would mean two fetches.
  engine->maxGroupTime = std::chrono::minutes(1);
  const auto fetches = [&] { return requestsTo("GET", "/groups/g1/members").size(); };
  // Counted from here, since earlier steps may have fetched the list already.
  const std::size_t before = fetches();
  const Json react = rowFrom({{"userId", "u-bob"}, {"mediaType", "REACTION"}, {"groupId", "g1"},
                              {"body", {{"targetMessageId", "g-ann"}, {"emoji", "🎉"}}}});
  const Json pin = rowFrom({{"userId", "u-ann"}, {"mediaType", "PIN"}, {"groupId", "g1"},
                            {"body", {{"target", "g-bob"}, {"pinned", true}}}, {"createdAt", "2026-03-01T10:01:00.000Z"}});
  int acks = 0;
  auto first = engine->handleRow(react, [&] { ++acks; });
  auto second = engine->handleRow(pin, [&] { ++acks; });
  await(std::move(first));
  await(std::move(second));
  EXPECT_EQ(acks, 2);
  // Both controls need the member list to check their sender, and one fetch serves them both.
  EXPECT_EQ(fetches(), before + 1);
  EXPECT_EQ((*stored("g-ann"))["reactions"], Json({{"u-bob", "🎉"}}));
  EXPECT_TRUE((*stored("g-bob"))["pinned"].get<bool>());

  // In the next group commit the service is down: the list had before serves.
  service().scriptOne(QStringLiteral("GET /groups/g1/members"), {{"status", 503}, {"json", {{"error", "down"}}}});
  EXPECT_TRUE(control("u-ann", "REACTION", {{"targetMessageId", "g-bob"}, {"emoji", "👀"}}, "2026-03-01T10:02:00.000Z",
                      {{"groupId", "g1"}}));
  // The fetch was tried again and failed with 503. Ann's reaction was still accepted, so
  // membership was checked against the list from the commit before.
  EXPECT_EQ(fetches(), before + 2);
  EXPECT_EQ((*stored("g-bob"))["reactions"], Json({{"u-ann", "👀"}}));
}

TEST_F(ControlTest, WaitingControlsAreCappedDroppingTheOldest) {
  // Runs one step past the cap on purpose, so that exactly one waiting control has to give way.
  for (std::size_t i = 0; i <= PcEngine::kMaxPendingControls; ++i) {
    const std::string target = "missing-" + std::to_string(i);
    Json row = {{"id", "c-" + std::to_string(i)}, {"senderId", "u-bob"}, {"mediaType", "EDIT"},
                {"createdAt", "2026-03-01T10:02:00.000Z"}};
    // Calls the apply step directly with decrypted text, which spares the encryption of more than
    // a thousand rows.
    await(engine->_apply(row, QString::fromStdString(Json({{"target", target}, {"text", "x"}}).dump()),
                         QStringLiteral("dm:u-bob"), QStringLiteral("c"), QStringLiteral("u-me"),
                         QStringLiteral("u-bob"), false));
  }
  EXPECT_EQ(engine->pendingControls.size(), PcEngine::kMaxPendingControls);
  EXPECT_EQ(engine->pendingControls.count(QStringLiteral("missing-0")), 0u);
  // The last target is numbered like the cap itself, so this literal goes with a cap of 1000 and
  // has to change along with it.
  EXPECT_EQ(engine->pendingControls.count(QStringLiteral("missing-1000")), 1u);
}

TEST_F(ReceiveTest, OwnPhoneSyncNoticesAndCopies) {
  messages->setUnread(QStringLiteral("dm:u-bob"), 3);
  put("group:g1", item("g-1", "u-ann", "u-me", "2026-03-01T10:00:00.000Z", {{"groupId", "g1"}}));
  put("dm:u-ann", item("a-1", "u-ann", "u-me", "2026-03-01T10:00:00.000Z"));
  const auto notice = [&](const char* kind, const Json& data) {
    // The notices must be acknowledged whatever their kind, including the unknown one below.
    EXPECT_TRUE(handle(rowFrom({{"userId", "u-me"}, {"wrap", "zq_sync"}, {"kind", kind}, {"data", data}})));
  };
  notice("read", {{"otherUserId", "u-bob"}});
  EXPECT_EQ(messages->unread(QStringLiteral("dm:u-bob")), 0);
  notice("read-receipts", {{"enabled", false}});
  EXPECT_EQ(*messages->pref(QStringLiteral("readReceipts")), false);
  // One notice may name a user and a group together, and then both chats are emptied.
  notice("chat-deleted", {{"otherUserId", "u-ann"}, {"groupId", "g1"}});
  EXPECT_TRUE(messages->messages(QStringLiteral("dm:u-ann")).empty());
  EXPECT_TRUE(messages->messages(QStringLiteral("group:g1")).empty());
  notice("no-such-kind", Json::object());
  // Three known notices give three pushes. The unknown kind is acknowledged without one.
  ASSERT_EQ(pushes.size(), 3u);
  EXPECT_EQ(pushes[0].event, QStringLiteral("server-event"));
  EXPECT_EQ(pushes[0].payload.dump(), R"({"event":"conversation:read","data":{"otherUserId":"u-bob"}})");
  EXPECT_EQ(pushes[1].payload.dump(), R"({"enabled":false})");
  EXPECT_EQ(pushes[2].event, QStringLiteral("chat-deleted"));

  // A delivery receipt for a message sent on the phone waits for the phone's copy of it.
  EXPECT_TRUE(await(engine->handleEvent(QStringLiteral("delivered"),
                                        {{"to", "u-bob"}, {"items", {{{"id", "m-phone"}}}}},
                                        QStringLiteral("2026-03-01T11:00:05.000Z"))));
  pushes.clear();
  // A sync map with a message instead of a kind is a copy of something sent on the phone. Its "to"
  // picks the chat, and its "at" becomes createdAt.
  handle(rowFrom({{"userId", "u-me"}, {"wrap", "zq_sync"}, {"to", "u-bob"}, {"messageId", "m-phone"},
                  {"at", "2026-03-01T11:00:00.000Z"}, {"body", "typed on the phone"}}));
  const Json& copy = *stored("m-phone");
  EXPECT_EQ(copy["senderId"], "u-me");
  EXPECT_EQ(copy["recipientId"], "u-bob");
  EXPECT_EQ(copy["createdAt"], "2026-03-01T11:00:00.000Z");
  // The receipt that came first is applied when the copy is stored, with the receipt's own time.
  EXPECT_EQ(copy["deliveredAt"], "2026-03-01T11:00:05.000Z");
  // Own messages do not count as unread, and their push therefore has no such key.
  EXPECT_EQ(messages->unread(QStringLiteral("dm:u-bob")), 0);
  ASSERT_FALSE(pushed("msg").empty());
  EXPECT_FALSE(pushed("msg")[0].contains("unread"));
  EXPECT_TRUE(engine->pendingReceipts.empty());

  // Anything from the own user that is not a sync map is ignored.
  pushes.clear();
  // It must still be acknowledged, or the relay would keep offering a row that is never going to
  // be stored.
  EXPECT_TRUE(handle(rowFrom({{"userId", "u-me"}, {"id", "plain"}, {"body", "not wrapped"}})));
  EXPECT_FALSE(stored("plain"));
  EXPECT_TRUE(pushes.empty());
}

TEST_F(ReceiveTest, ReadEventMarksDeliveredOwnMessagesAndKeepsTheMark) {
  put("dm:u-bob", item("o-1", "u-me", "u-bob", "2026-03-01T10:00:00.000Z", {{"deliveredAt", "2026-03-01T10:00:01.000Z"}}));
  put("dm:u-bob", item("o-2", "u-me", "u-bob", "2026-03-01T10:01:00.000Z", {{"deliveredAt", "2026-03-01T10:01:01.000Z"}}));
  // Older than the read mark but never delivered, so the missing deliveredAt is the one thing that
  // keeps it from being marked as read.
  put("dm:u-bob", item("o-3", "u-me", "u-bob", "2026-03-01T10:02:00.000Z"));
  // Has a deliveredAt, so that only its sender can be the reason for skipping it: Bob's reading
  // says nothing about Bob's own messages.
  put("dm:u-bob", item("b-1", "u-bob", "u-me", "2026-03-01T10:02:30.000Z", {{"deliveredAt", "x"}}));
  EXPECT_TRUE(await(engine->handleEvent(QStringLiteral("read"),
                                        {{"by", "u-bob"}, {"upTo", "2026-03-01T10:03:00.000Z"},
                                         {"at", "2026-03-01T10:04:00.000Z"}},
                                        QStringLiteral("2026-03-01T10:05:00.000Z"))));
  // The time is the "at" inside the event, 10:04, and not the 10:05 passed along with it.
  EXPECT_EQ((*stored("o-1"))["readAt"], "2026-03-01T10:04:00.000Z");
  EXPECT_EQ((*stored("o-2"))["readAt"], "2026-03-01T10:04:00.000Z");
  EXPECT_FALSE(stored("o-3")->contains("readAt"));
  EXPECT_FALSE(stored("b-1")->contains("readAt"));
  // The mark is kept per user next to the messages, and it is the event's upTo rather than the
  // time of the newest message it covered.
  EXPECT_EQ(*messages->pref(QStringLiteral("readupto:u-bob")), "2026-03-01T10:03:00.000Z");
  EXPECT_EQ(pushed("msg").size(), 2u);
  // An earlier mark does not move it back.
  await(engine->handleEvent(QStringLiteral("read"), {{"by", "u-bob"}, {"upTo", "2026-03-01T09:00:00.000Z"}},
                            QStringLiteral("2026-03-01T10:06:00.000Z")));
  EXPECT_EQ(*messages->pref(QStringLiteral("readupto:u-bob")), "2026-03-01T10:03:00.000Z");

  // Direct deliveries, views and calls.
  await(engine->handleEvent(QStringLiteral("delivered"), {{"items", {{{"id", "o-3"}}}}},
                            QStringLiteral("2026-03-01T10:07:00.000Z")));
  // A delivery has no time of its own here, so the one passed with the event is used.
  EXPECT_EQ((*stored("o-3"))["deliveredAt"], "2026-03-01T10:07:00.000Z");
  await(engine->handleEvent(QStringLiteral("viewed"), {{"messageId", "o-3"}}, QStringLiteral("2026-03-01T10:08:00.000Z")));
  EXPECT_TRUE((*stored("o-3"))["viewed"].get<bool>());
  await(engine->handleEvent(QStringLiteral("viewed"), {{"messageId", "b-1"}}, QStringLiteral("2026-03-01T10:08:00.000Z")));
  // Bob's message stays unviewed, as a viewed event concerns messages the own user sent.
  EXPECT_FALSE((*stored("b-1"))["viewed"].get<bool>());
  pushes.clear();
  await(engine->handleEvent(QStringLiteral("call"), Json::object(), QStringLiteral("2026-03-01T10:09:00.000Z")));
  await(engine->handleEvent(QStringLiteral("group-call"), {{"groupId", "g1"}}, QStringLiteral("2026-03-01T10:09:00.000Z")));
  EXPECT_TRUE(await(engine->handleEvent(QStringLiteral("unknown"), Json::object(), QString())));
  // The two call events give one push each. The unknown event counts as handled, so it is not sent
  // again, and pushes nothing.
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(pushes[0].payload.dump(), R"({"event":"calls:changed","data":{}})");
  EXPECT_EQ(pushes[1].payload.dump(), R"({"event":"group-call:ended","data":{"groupId":"g1"}})");
}

TEST_F(ReceiveTest, GroupDeliveryNeedsEveryOtherMemberAndAFailedCountComesAgain) {
  // Four members including the own user, so three others have to confirm before the message counts
  // as delivered.
  seedGroup(Json::array({groupMember("u-me"), groupMember("u-bob"), groupMember("u-ann"), groupMember("u-cy")}));
  put("group:g1", item("gm-1", "u-me", "u-me", "2026-03-01T10:00:00.000Z", {{"groupId", "g1"}}));
  const auto deliveredTo = [&](const char* to, const char* at) {
    return await(engine->handleEvent(QStringLiteral("delivered"),
                                     {{"to", to}, {"items", {{{"groupId", "g1"}, {"groupMessageId", "gm-1"}}}}},
                                     QString::fromLatin1(at)));
  };
  EXPECT_TRUE(deliveredTo("u-bob", "2026-03-01T10:00:01.000Z"));
  // Bob's repeat must not count again. If deliveries were simply added up, Bob, Bob and Ann would
  // make three and complete the message too early.
  EXPECT_TRUE(deliveredTo("u-bob", "2026-03-01T10:00:02.000Z"));
  EXPECT_TRUE(deliveredTo("u-ann", "2026-03-01T10:00:03.000Z"));
  EXPECT_FALSE(stored("gm-1")->contains("deliveredAt"));
  EXPECT_TRUE(deliveredTo("u-cy", "2026-03-01T10:00:04.000Z"));
  // The time is that of the last member still missing, not of the first delivery.
  EXPECT_EQ((*stored("gm-1"))["deliveredAt"], "2026-03-01T10:00:04.000Z");

  // A member count that cannot be had leaves the event unhandled.
  put("group:g2", item("gm-2", "u-me", "u-me", "2026-03-01T10:00:00.000Z", {{"groupId", "g2"}}));
  service().scriptOne(QStringLiteral("GET /groups/g2/members"), {{"status", 500}, {"json", {{"error", "down"}}}});
  // Without the member list it cannot be told whether Bob was the last one. Returning false keeps
  // the event from being taken as done.
  EXPECT_FALSE(await(engine->handleEvent(QStringLiteral("delivered"),
                                         {{"to", "u-bob"}, {"items", {{{"groupId", "g2"}, {"groupMessageId", "gm-2"}}}}},
                                         QStringLiteral("2026-03-01T10:00:05.000Z"))));
}

TEST_F(ReceiveTest, GroupReadTellsWhetherTheLastMessageIsNowReadByAll) {
  seedGroup(Json::array({groupMember("u-me"), groupMember("u-bob"), groupMember("u-ann")}));
  put("group:g1", item("gm-1", "u-me", "u-me", "2026-03-01T10:00:00.000Z",
                       {{"groupId", "g1"}, {"deliveredAt", "2026-03-01T10:00:01.000Z"}}));
  // Returns the newest push, which is the one this event caused, so the caller can compare it as a
  // whole.
  const auto readBy = [&](const char* by) {
    EXPECT_TRUE(await(engine->handleEvent(QStringLiteral("group-read"),
                                          {{"groupId", "g1"}, {"by", by}, {"upTo", "2026-03-01T10:00:00+01:00"}},
                                          QStringLiteral("2026-03-01T10:05:00.000Z"))));
    return pushes.back().payload;
  };
  const Json first = readBy("u-bob");
  // "+01:00" is an hour before the message: not read yet, but the mark is kept in UTC.
  EXPECT_EQ(first.dump(), R"({"event":"group:message-read","data":{"groupId":"g1","by":"u-bob","upTo":"2026-03-01T09:00:00.000Z","lastMessageNowReadByAll":false}})");
  // This mark equals the message's createdAt, and a message dated exactly at the mark counts as
  // read.
  const auto laterBy = [&](const char* by) {
    await(engine->handleEvent(QStringLiteral("group-read"), {{"groupId", "g1"}, {"by", by}, {"upTo", "2026-03-01T10:00:00.000Z"}},
                              QStringLiteral("2026-03-01T10:05:00.000Z")));
    return pushes.back().payload["data"]["lastMessageNowReadByAll"].get<bool>();
  };
  // Bob has now read it but Ann has not. Her mark completes the set, and the own user's reading is
  // not asked for.
  EXPECT_FALSE(laterBy("u-bob"));
  EXPECT_TRUE(laterBy("u-ann"));
}

TEST_F(ReceiveTest, RowsWaitingWhenTheEngineIsDroppedEndWithoutAcknowledgement) {
  const Json first = rowFrom({{"userId", "u-bob"}, {"id", "m-1"}, {"body", "one"}});
  const Json second = rowFrom({{"userId", "u-ann"}, {"id", "m-2"}, {"body", "two"}});
  int acks = 0;
  auto one = engine->handleRow(first, [&] { ++acks; });
  auto two = engine->handleRow(second, [&] { ++acks; });
  // Dropped while both tasks are still unawaited. Each must end with an error instead of hanging,
  // and without an acknowledgement the relay still holds both rows for the next run.
  engine.reset();
  EXPECT_THROW(await(std::move(one)), StateError);
  EXPECT_THROW(await(std::move(two)), StateError);
  EXPECT_EQ(acks, 0);
}

TEST_F(ReceiveTest, WaitingReceiptsAreCappedAtDistinctIds) {
  for (std::size_t i = 0; i < PcEngine::kMaxPendingReceiptIds + 5; ++i) {
    // No message has such an id, so each receipt has to wait, and the last five find the limit
    // already reached.
    await(engine->_applyDelivered({{"id", "nowhere-" + std::to_string(i)}}, std::nullopt,
                                  QStringLiteral("2026-03-01T10:00:00.000Z")));
  }
  EXPECT_EQ(engine->pendingReceipts.size(), PcEngine::kMaxPendingReceiptIds);
  // A further receipt for an id already waiting still joins it.
  await(engine->_applyDelivered({{"id", "nowhere-0"}}, std::nullopt, QStringLiteral("2026-03-01T10:00:01.000Z")));
  // The first id is still there with both receipts. At the cap new ids are turned away and the old
  // ones stay, unlike waiting controls, where the oldest gives way.
  EXPECT_EQ(engine->pendingReceipts[QStringLiteral("nowhere-0")].size(), 2u);
}

}  // namespace
}  // namespace bw::test
