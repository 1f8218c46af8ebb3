/*
 * Checks the message store against real files. Tests put JSON records, preferences, unread counts
 * and processed ids into a store, await a flush, then look at the result in two ways: by
 * unprotecting the files directly, or through a second store that loads the same folder. The
 * fixture hands out a new folder path per test, so the files of one test do not reach another.
 * Changes live in memory until a flush or the timer writes them, so a test has to await the write
 * before it opens the second store. Later tests damage, block or interrupt that path and check
 * what is kept, retried or set aside.
 */
#include "app/services/engine/pc_message_store.h"

#include "app/services/core/app_log.h"
#include "app/services/core/dpapi.h"
#include "app/utils/errors.h"
#include "app/utils/paths.h"
#include "tests/support/qt_test.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace bw {
namespace {

using namespace std::chrono_literals;

// Member order matters: FolderFileNamesAndProtectedContents compares the stored text character by
// character, so moving or adding a member here changes that expected string too.
Json record(const std::string& id, const std::string& createdAt, const std::string& text = "hi") {
  return Json{{"id", id},         {"senderId", "u1"},   {"recipientId", "me"}, {"createdAt", createdAt},
              {"viewOnce", false}, {"viewed", false},    {"deleted", false},    {"deletedByAdmin", false},
              {"failed", false},   {"pinned", false},    {"text", text}};
}

// Takes the ids in list order, so comparing the result checks both which records are present and
// their order. A record whose id is not a string makes get() throw.
std::vector<std::string> idsOf(const PcMessageStore::RecordList& list) {
  std::vector<std::string> ids;
  for (const auto& stored : list) ids.push_back((*stored)["id"].get<std::string>());
  return ids;
}

// A file that cannot be opened gives an empty array, the same as an empty file. Tests that care
// about the difference ask QFile::exists.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The folder must already exist, since opening a file does not create it. A failed ASSERT leaves
// only this helper: the test is marked as failed, but its next statement still runs.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// Sorted by name so the result can be compared with a fixed list. Folders are listed as well, so a
// stray subfolder fails the comparison just as a stray file does.
QStringList entries(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

// The log lies in appSupportDir(), not in the test's own folder, so lines from other tests can be
// in it. Callers poll this through waitUntil, which allows for a line that reaches the file a
// little later.
bool logContains(const QString& text) {
  return QString::fromUtf8(readFile(QDir(appSupportDir()).filePath(QStringLiteral("app_log.txt")))).contains(text);
}

class MessageStoreTest : public ::testing::Test {
 protected:
  // The counter is static, so another call gives another path: store-1/pc_messages, then
  // store-2/pc_messages. UnreadableFilesAreSetAsideAndTheRestLoads relies on this by calling
  // SetUp() again for a clean start. The folder is only named here, not created.
  void SetUp() override {
    static int counter = 0;
    folder = QDir(test::testRoot()).filePath(QStringLiteral("store-%1/pc_messages").arg(++counter));
  }

  // Uses the store's own naming, so it would follow a change of scheme silently. The literal names
  // in FolderFileNamesAndProtectedContents are what pin the scheme.
  QString pathOf(const QString& chatKey) const { return QDir(folder).filePath(PcMessageStore::fileName(chatKey)); }
  QString metaPath() const { return QDir(folder).filePath(QStringLiteral("meta.bin")); }

  // What a new run would see.
  std::unique_ptr<PcMessageStore> reopen() const {
    // The new store shares no memory with the one under test, so whatever it returns came from
    // disk, and changes not yet flushed are missing from it. Loading can also alter the folder:
    // leftover temp files are removed and unreadable files are renamed.
    auto store = std::make_unique<PcMessageStore>(folder);
    test::await(store->load());
    return store;
  }

  QString folder;
};

// Pins the format on disk: file names, member order and protection. If a literal here has to
// change, files written earlier would no longer be found or read the same way.
TEST_F(MessageStoreTest, FolderFileNamesAndProtectedContents) {
  // The default constructor points at the application's real folder, so this temporary is asked
  // for its path and given no data.
  EXPECT_EQ(PcMessageStore().folder(), QDir(appSupportDir()).filePath(QStringLiteral("pc_messages")));
  EXPECT_EQ(PcMessageStore::dmKey(QStringLiteral("u1")), QStringLiteral("dm:u1"));
  EXPECT_EQ(PcMessageStore::groupKey(QStringLiteral("g1")), QStringLiteral("group:g1"));
  // SHA-256 of the UTF-8 key, first 32 hex digits, computed independently.
  EXPECT_EQ(PcMessageStore::fileName(QStringLiteral("dm:u1")), QStringLiteral("bc486170c8acc67f421e3a14cf489ee9.bin"));
  EXPECT_EQ(PcMessageStore::fileName(QStringLiteral("group:g1")), QStringLiteral("f634477ff1563a5dc56a90ad94e0e529.bin"));
  // The Cyrillic letter takes two bytes in UTF-8. Hashing the key in another encoding would give a
  // different name for this key while the two ASCII keys above could still match.
  EXPECT_EQ(PcMessageStore::fileName(QStringLiteral("dm:Ж")), QStringLiteral("50cd025c6387a1d49a116a2959db3129.bin"));

  PcMessageStore store(folder);
  store.put(QStringLiteral("dm:u1"), record("m1", "2026-01-02T10:00:00.000Z", "secret words"));
  // This record gets an extra member so that the group file can be compared with the whole object,
  // showing that members the store does not need for sorting are kept.
  Json grouped = record("g-1", "2026-01-02T09:00:00.000Z");
  grouped["groupId"] = "g1";
  store.put(QStringLiteral("group:g1"), grouped);
  // Preferences, unread counts and processed ids share meta.bin, so these three calls add one file
  // beside the two chat files.
  store.setPref(QStringLiteral("readReceipts"), true);
  store.setUnread(QStringLiteral("dm:u1"), 3);
  store.markProcessed(QStringLiteral("ctl-1"));
  test::await(store.flush());

  EXPECT_EQ(entries(folder), (QStringList{QStringLiteral("bc486170c8acc67f421e3a14cf489ee9.bin"),
                                          QStringLiteral("f634477ff1563a5dc56a90ad94e0e529.bin"),
                                          QStringLiteral("meta.bin")}))
      << "no temp file is left behind";
  const QByteArray raw = readFile(pathOf(QStringLiteral("dm:u1")));
  EXPECT_FALSE(raw.contains("secret words")) << "chat files are protected";
  // Comparing text instead of parsed JSON also fixes the order of members and the absence of
  // spaces.
  EXPECT_EQ(dpapiUnprotect(raw).toStdString(),
            R"({"chat":"dm:u1","messages":[{"id":"m1","senderId":"u1","recipientId":"me",)"
            R"("createdAt":"2026-01-02T10:00:00.000Z","viewOnce":false,"viewed":false,"deleted":false,)"
            R"("deletedByAdmin":false,"failed":false,"pinned":false,"text":"secret words"}]})");
  EXPECT_EQ(Json::parse(dpapiUnprotect(readFile(pathOf(QStringLiteral("group:g1")))).toStdString())["messages"][0],
            grouped);
  // Members in the order they were first set; "done" maps ids to 1.
  EXPECT_EQ(dpapiUnprotect(readFile(metaPath())).toStdString(),
            R"({"prefs":{"readReceipts":true},"unread":{"dm:u1":3},"done":{"ctl-1":1}})");
}

// Checks where put() places a record: after those with the same or an earlier time and before
// later ones, with a known id keeping its place.
TEST_F(MessageStoreTest, PutKeepsChatsInCreationOrder) {
  struct Step {
    const char* id;
    const char* createdAt;
  };
  struct Case {
    const char* name;
    std::vector<Step> puts;
    std::vector<std::string> expected;
  };
  // Times are compared as instants, not as text. In the last case 11:30 at +02:00 is 09:30 UTC, so
  // b goes before a at 10:00 UTC. In the case of equal times, c at 10:00 arrives after z at 12:00
  // and lands behind a and b, which share its time, but ahead of z.
  const std::vector<Case> cases = {
      {"in order", {{"a", "2026-01-01T10:00:00.000Z"}, {"b", "2026-01-01T11:00:00.000Z"}}, {"a", "b"}},
      {"older than all goes first",
       {{"a", "2026-01-01T10:00:00.000Z"}, {"b", "2026-01-01T11:00:00.000Z"}, {"c", "2026-01-01T09:00:00.000Z"}},
       {"c", "a", "b"}},
      {"into the middle",
       {{"a", "2026-01-01T10:00:00.000Z"}, {"c", "2026-01-01T12:00:00.000Z"}, {"b", "2026-01-01T11:00:00.000Z"}},
       {"a", "b", "c"}},
      {"equal times keep arrival order",
       {{"a", "2026-01-01T10:00:00.000Z"}, {"b", "2026-01-01T10:00:00.000Z"}, {"z", "2026-01-01T12:00:00.000Z"},
        {"c", "2026-01-01T10:00:00.000Z"}},
       {"a", "b", "c", "z"}},
      {"a known id is replaced in place, not re-sorted",
       {{"a", "2026-01-01T10:00:00.000Z"}, {"b", "2026-01-01T11:00:00.000Z"}, {"a", "2026-01-01T12:00:00.000Z"}},
       {"a", "b"}},
      // Text order would put the microsecond form first and misplace the offset form.
      {"microsecond form within one millisecond",
       {{"a", "2026-01-01T10:00:00.000001Z"}, {"b", "2026-01-01T10:00:00.000Z"}}, {"b", "a"}},
      {"numeric offset", {{"a", "2026-01-01T10:00:00.000Z"}, {"b", "2026-01-01T11:30:00.000+02:00"}}, {"b", "a"}},
  };
  for (const Case& c : cases) {
    // A new store that has not loaded anything starts empty, so the cases can share one folder and
    // one chat key without seeing each other's records.
    PcMessageStore store(folder);
    for (const Step& step : c.puts) store.put(QStringLiteral("dm:u1"), record(step.id, step.createdAt));
    EXPECT_EQ(idsOf(store.messages(QStringLiteral("dm:u1"))), c.expected) << c.name;
  }

  // A replacement takes the new content, and the order survives a write and a load.
  PcMessageStore store(folder);
  store.put(QStringLiteral("dm:u1"), record("a", "2026-01-01T10:00:00.000Z"));
  store.put(QStringLiteral("dm:u1"), record("b", "2026-01-01T10:00:00.000Z"));
  store.put(QStringLiteral("dm:u1"), record("a", "2026-01-01T13:00:00.000Z", "edited"));
  EXPECT_EQ((*store.byId(QStringLiteral("a")))["text"], "edited");
  test::await(store.flush());
  auto loaded = reopen();
  // The stored order wins over the times: a now says 13:00 and b 10:00, so a load that sorted by
  // createdAt would give b, a.
  EXPECT_EQ(idsOf(loaded->messages(QStringLiteral("dm:u1"))), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ((*loaded->byId(QStringLiteral("a")))["createdAt"], "2026-01-01T13:00:00.000Z");

  // The id has to be present and has to be a string. The first record has no id, the second has a
  // number, and both are refused with FormatError.
  EXPECT_THROW(store.put(QStringLiteral("dm:u1"), Json{{"createdAt", "x"}}), FormatError);
  EXPECT_THROW(store.put(QStringLiteral("dm:u1"), Json{{"id", 5}}), FormatError);
}

TEST_F(MessageStoreTest, ChangesAreWrittenAndLoadedBack) {
  PcMessageStore store(folder);
  store.put(QStringLiteral("dm:u1"), record("m1", "2026-01-01T10:00:00.000Z"));
  store.put(QStringLiteral("dm:u1"), record("m2", "2026-01-01T11:00:00.000Z"));
  store.put(QStringLiteral("dm:u2"), record("m3", "2026-01-01T12:00:00.000Z"));
  store.put(QStringLiteral("group:g1"), record("m4", "2026-01-01T09:00:00.000Z"));
  // The address is taken before an older record goes in. m0 at 08:00 is placed ahead of m1 at
  // 10:00, which would shift m1 if the list held the records by value; callers may hold such a
  // pointer across a put() of another id.
  Json* first = store.byId(QStringLiteral("m1"));
  store.put(QStringLiteral("dm:u1"), record("m0", "2026-01-01T08:00:00.000Z"));
  EXPECT_EQ(store.byId(QStringLiteral("m1")), first) << "records stay put while their chat grows";
  test::await(store.flush());
  EXPECT_FALSE(store.hasPendingChanges());

  // update() runs the callback on the stored record itself and returns that record's address, so
  // no copy has to be put back. An unknown id gives nullptr.
  Json* changed = store.update(QStringLiteral("m2"), [](Json& item) { item["reactions"] = {{"u2", "👍"}}; });
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(changed, store.byId(QStringLiteral("m2")));
  EXPECT_EQ(store.update(QStringLiteral("nope"), [](Json& item) { item["x"] = 1; }), nullptr);
  store.remove(QStringLiteral("m1"));
  // Removing an id the store does not know is allowed and leaves the other records as they are.
  store.remove(QStringLiteral("nope"));
  store.clearChat(QStringLiteral("dm:u2"));
  store.setUnread(QStringLiteral("group:g1"), 2);
  store.setUnread(QStringLiteral("dm:u1"), 4);
  // An unread count set back to 0 has to replace the 4 before it. The reopened store is asked for
  // it again below, to show that the old count did not reach the disk.
  store.setUnread(QStringLiteral("dm:u1"), 0);
  store.setPref(QStringLiteral("names"), Json{{"u1", "Ana"}});
  store.setPref(QStringLiteral("gone"), 1);
  // Setting a preference to null removes it: pref() then returns a null pointer, not a pointer to
  // a JSON null.
  store.setPref(QStringLiteral("gone"), nullptr);
  EXPECT_EQ(store.unread(QStringLiteral("dm:u1")), 0);
  EXPECT_EQ(store.pref(QStringLiteral("gone")), nullptr);
  // clearChat() empties memory at once but leaves the file until the next flush. Without this
  // check the one after the flush would also pass if the file had never been written.
  ASSERT_TRUE(QFile::exists(pathOf(QStringLiteral("dm:u2"))));
  test::await(store.flush());
  EXPECT_FALSE(QFile::exists(pathOf(QStringLiteral("dm:u2")))) << "a cleared chat's file is deleted";

  auto loaded = reopen();
  EXPECT_EQ(idsOf(loaded->messages(QStringLiteral("dm:u1"))), (std::vector<std::string>{"m0", "m2"}));
  EXPECT_EQ((*loaded->byId(QStringLiteral("m2")))["reactions"]["u2"], "👍");
  EXPECT_EQ(loaded->byId(QStringLiteral("m1")), nullptr);
  EXPECT_EQ(loaded->byId(QStringLiteral("m3")), nullptr);
  EXPECT_TRUE(loaded->messages(QStringLiteral("dm:u2")).empty());
  EXPECT_EQ(loaded->chatOf(QStringLiteral("m4")), QStringLiteral("group:g1"));
  EXPECT_EQ(loaded->chatOf(QStringLiteral("m3")), std::nullopt);
  EXPECT_EQ(loaded->unread(QStringLiteral("group:g1")), 2);
  EXPECT_EQ(loaded->unread(QStringLiteral("dm:u1")), 0);
  ASSERT_NE(loaded->pref(QStringLiteral("names")), nullptr);
  EXPECT_EQ(*loaded->pref(QStringLiteral("names")), (Json{{"u1", "Ana"}}));
  EXPECT_EQ(loaded->pref(QStringLiteral("gone")), nullptr);

  // dm:u2 was cleared, so it has no entry, which leaves two chats. The last record of dm:u1 is m2,
  // the latest by time after m1 was removed.
  const auto last = loaded->lastOfEachChat();
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ((*last.at(QStringLiteral("dm:u1")))["id"], "m2");
  EXPECT_EQ((*last.at(QStringLiteral("group:g1")))["id"], "m4");
  EXPECT_FALSE(loaded->hasPendingChanges()) << "loading marks nothing";
}

TEST_F(MessageStoreTest, LoadKeepsValuesAsStored) {
  // Picked to catch a lossy reader: z stands before a, a string contains a NUL character, an array
  // and an object are empty, and u is 2^64 - 1, which fits neither a signed 64-bit integer nor,
  // exactly, a double.
  const Json nested = Json::parse(R"({"z":[[1,[2.5,null]],{"a":{"b":[]}}],"a":"Ж\u0000","n":-3,"u":18446744073709551615})");
  {
    PcMessageStore store(folder);
    store.setPref(QStringLiteral("nested"), nested);
    test::await(store.flush());
  }
  ASSERT_TRUE(QDir().mkpath(folder));
  // A repeated key keeps its first place and its last value.
  writeFile(pathOf(QStringLiteral("dm:u1")),
            dpapiProtect(R"({"chat":"dm:u1","messages":[{"id":"a","text":"x","createdAt":"t","text":"y"}]})"));
  auto loaded = reopen();
  ASSERT_NE(loaded->pref(QStringLiteral("nested")), nullptr);
  // dump() compares text, so member order and the form of numbers count as well as the values.
  EXPECT_EQ(loaded->pref(QStringLiteral("nested"))->dump(), nested.dump());
  ASSERT_NE(loaded->byId(QStringLiteral("a")), nullptr);
  // The createdAt here is "t", which is not a time, and the record still loads with it unchanged.
  EXPECT_EQ(loaded->byId(QStringLiteral("a"))->dump(), R"({"id":"a","text":"y","createdAt":"t"})");
}

// Two chats can hold a record with the same id, while byId() follows the latest put. Clearing one
// chat must not drop the lookup when it now belongs to the other.
TEST_F(MessageStoreTest, ClearingAChatKeepsAnIdThatMovedToAnotherChat) {
  PcMessageStore store(folder);
  store.put(QStringLiteral("dm:u1"), record("m1", "2026-01-01T10:00:00.000Z"));
  store.put(QStringLiteral("dm:u2"), record("m1", "2026-01-01T10:00:00.000Z", "moved"));
  // dm:u1 still has its own copy from the first put, so this replaces that copy and the chat stays
  // at one record.
  store.put(QStringLiteral("dm:u1"), record("m1", "2026-01-01T10:00:00.000Z", "back"));
  EXPECT_EQ(store.messages(QStringLiteral("dm:u1")).size(), 1u) << "replaced in place, not added";
  store.put(QStringLiteral("dm:u2"), record("m1", "2026-01-01T10:00:00.000Z", "moved"));
  // The last put made dm:u2 the owner of m1. Clearing dm:u1 removes the old copy there, and the
  // lookup must still find the one with the text "moved".
  store.clearChat(QStringLiteral("dm:u1"));
  ASSERT_NE(store.byId(QStringLiteral("m1")), nullptr);
  EXPECT_EQ((*store.byId(QStringLiteral("m1")))["text"], "moved");
}

TEST_F(MessageStoreTest, ProcessedIdsKeepTheNewest5000) {
  PcMessageStore store(folder);
  // Fills the list exactly to its limit with c1 to c5000, so nothing has been evicted yet and c1
  // is the oldest.
  for (int i = 1; i <= 5000; ++i) store.markProcessed(QStringLiteral("c%1").arg(i));
  EXPECT_TRUE(store.processed(QStringLiteral("c1")));
  store.markProcessed(QStringLiteral("c1"));  // already there: not moved to the end
  store.markProcessed(QStringLiteral("c5001"));
  EXPECT_FALSE(store.processed(QStringLiteral("c1"))) << "the oldest id leaves";
  EXPECT_TRUE(store.processed(QStringLiteral("c2")));
  EXPECT_TRUE(store.processed(QStringLiteral("c5001")));
  test::await(store.flush());

  // A loaded store goes on evicting in the stored order.
  auto loaded = reopen();
  EXPECT_FALSE(loaded->processed(QStringLiteral("c1")));
  EXPECT_TRUE(loaded->processed(QStringLiteral("c2")));
  // The file holds c2 to c5001, again 5000 ids, so this one pushes out c2. Had loading lost the
  // order, another id could leave instead.
  loaded->markProcessed(QStringLiteral("c5002"));
  EXPECT_FALSE(loaded->processed(QStringLiteral("c2")));
  EXPECT_TRUE(loaded->processed(QStringLiteral("c3")));
  test::await(loaded->flush());
  const std::string text = dpapiUnprotect(readFile(metaPath())).toStdString();
  // Parsed only to count the ids. nlohmann::json sorts its keys, so the order is checked on the
  // raw text below.
  EXPECT_EQ(nlohmann::json::parse(text)["done"].size(), 5000u);
  EXPECT_NE(text.find(R"("done":{"c3":1,"c4":1,)"), std::string::npos) << "kept in the order added";
}

TEST_F(MessageStoreTest, TimerWritesSoonAfterTheFirstChange) {
  PcMessageStore store(folder);
  store.put(QStringLiteral("dm:u1"), record("m1", "2026-01-01T10:00:00.000Z"));
  // The first change arms the timer but writes nothing itself, which is why the file must still be
  // missing on the next line.
  EXPECT_TRUE(store.flushTimerArmed());
  EXPECT_FALSE(QFile::exists(pathOf(QStringLiteral("dm:u1"))));
  ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(pathOf(QStringLiteral("dm:u1"))); }, 3s));
  // Waited for separately: the file can be visible on disk before the store has dropped its
  // pending mark.
  ASSERT_TRUE(test::waitUntil([&] { return !store.hasPendingChanges(); }));

  // A forced flush writes at once and leaves the armed timer alone; it then finds nothing to do.
  store.setUnread(QStringLiteral("dm:u1"), 1);
  // Lets the event loop run for a moment so the forced flush comes while the timer is part of the
  // way through its delay.
  test::spin(100ms);
  test::await(store.flush());
  EXPECT_TRUE(QFile::exists(metaPath()));
  EXPECT_FALSE(store.hasPendingChanges());
  EXPECT_TRUE(store.flushTimerArmed());
  ASSERT_TRUE(test::waitUntil([&] { return !store.flushTimerArmed(); }, 3s));
  // When the timer fires it is no longer armed, but the flush it starts may still be running.
  // idle() waits for that before the folder is read again.
  test::await(store.idle());
  EXPECT_EQ(reopen()->unread(QStringLiteral("dm:u1")), 1);
}

TEST_F(MessageStoreTest, InterruptedWriteLeavesTheLastCompleteFile) {
  {
    PcMessageStore store(folder);
    store.put(QStringLiteral("dm:u1"), record("m1", "2026-01-01T10:00:00.000Z"));
    store.setUnread(QStringLiteral("dm:u1"), 1);
    test::await(store.flush());
  }
  // A crash after the temp files were written and before they were renamed: the temp files hold
  // a torn and a complete newer version.
  const QByteArray newer = dpapiProtect(R"({"chat":"dm:u1","messages":[]})");
  writeFile(pathOf(QStringLiteral("dm:u1")) + QStringLiteral(".tmp-1f2e3d"), newer.left(newer.size() / 2));
  writeFile(pathOf(QStringLiteral("dm:u1")) + QStringLiteral(".tmp"), newer);
  // The three leftovers have different endings, .tmp-1f2e3d, .tmp and .tmp-99, and one belongs to
  // meta.bin, so the cleanup has to recognise more than a single fixed name.
  writeFile(metaPath() + QStringLiteral(".tmp-99"), QByteArray("\x00\x01", 2));

  auto loaded = reopen();
  EXPECT_EQ(idsOf(loaded->messages(QStringLiteral("dm:u1"))), (std::vector<std::string>{"m1"}));
  EXPECT_EQ(loaded->unread(QStringLiteral("dm:u1")), 1);
  EXPECT_EQ(entries(folder), (QStringList{PcMessageStore::fileName(QStringLiteral("dm:u1")), QStringLiteral("meta.bin")}))
      << "leftover temp files are removed, nothing is set aside";

  // The store must stay usable after the cleanup: the new record joins m1 and both are there after
  // another load.
  loaded->put(QStringLiteral("dm:u1"), record("m2", "2026-01-01T11:00:00.000Z"));
  test::await(loaded->flush());
  EXPECT_EQ(idsOf(reopen()->messages(QStringLiteral("dm:u1"))), (std::vector<std::string>{"m1", "m2"}));
}

TEST_F(MessageStoreTest, UnreadableFilesAreSetAsideAndTheRestLoads) {
  struct Case {
    const char* name;
    QByteArray bytes;
  };
  // The first two fail when the protection is removed, the others when the text is parsed or its
  // shape is checked. A single bad record rejects the whole file: in the case with the 3 in the
  // list, the valid record a is not loaded either.
  const std::vector<Case> cases = {
      {"not protected", QByteArray("{\"chat\":\"dm:x\",\"messages\":[]}")},
      {"truncated blob", dpapiProtect(R"({"chat":"dm:x","messages":[]})").chopped(3)},
      {"not JSON", dpapiProtect("{\"chat\":")},
      {"invalid UTF-8", dpapiProtect("{\"chat\":\"dm:\xff\",\"messages\":[]}")},
      {"no chat", dpapiProtect(R"({"messages":[]})")},
      {"messages not a list", dpapiProtect(R"({"chat":"dm:x","messages":{}})")},
      {"a record not an object", dpapiProtect(R"({"chat":"dm:x","messages":[{"id":"a"},3]})")},
      {"not an object", dpapiProtect(R"([1,2])")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Called by hand to move to a new folder. Otherwise files set aside in earlier cases would add
    // to the count of one checked below.
    SetUp();
    {
      PcMessageStore store(folder);
      store.put(QStringLiteral("dm:u1"), record("m1", "2026-01-01T10:00:00.000Z"));
      // dm:x is first written properly and then overwritten, so the bad bytes sit under the name
      // the store really uses, next to a chat and a meta file that must still load.
      store.put(QStringLiteral("dm:x"), record("x1", "2026-01-01T10:00:00.000Z"));
      store.setPref(QStringLiteral("readReceipts"), false);
      test::await(store.flush());
    }
    writeFile(pathOf(QStringLiteral("dm:x")), c.bytes);
    auto loaded = reopen();
    EXPECT_EQ(idsOf(loaded->messages(QStringLiteral("dm:u1"))), (std::vector<std::string>{"m1"}));
    EXPECT_TRUE(loaded->messages(QStringLiteral("dm:x")).empty());
    EXPECT_EQ(loaded->byId(QStringLiteral("x1")), nullptr);
    ASSERT_NE(loaded->pref(QStringLiteral("readReceipts")), nullptr);
    const QStringList aside = QDir(folder).entryList({PcMessageStore::fileName(QStringLiteral("dm:x")) + QStringLiteral(".bad-*")});
    ASSERT_EQ(aside.size(), 1) << "the unreadable file is kept aside";
    // The bytes are kept exactly as found, so the content is not lost even though the store could
    // not use it.
    EXPECT_EQ(readFile(QDir(folder).filePath(aside.front())), c.bytes);
    EXPECT_FALSE(QFile::exists(pathOf(QStringLiteral("dm:x"))));
  }
  EXPECT_TRUE(test::waitUntil([] { return logContains(QStringLiteral("message store: unreadable file set aside")); }));

  // An unreadable meta file does not keep the chats from loading.
  SetUp();
  {
    PcMessageStore store(folder);
    store.put(QStringLiteral("dm:u1"), record("m1", "2026-01-01T10:00:00.000Z"));
    store.setUnread(QStringLiteral("dm:u1"), 5);
    test::await(store.flush());
  }
  // This is valid JSON and properly protected, but a list where an object is expected. The unread
  // count of 5 is lost and reads as 0, while the chat loads.
  writeFile(metaPath(), dpapiProtect("[]"));
  auto loaded = reopen();
  EXPECT_EQ(idsOf(loaded->messages(QStringLiteral("dm:u1"))), (std::vector<std::string>{"m1"}));
  EXPECT_EQ(loaded->unread(QStringLiteral("dm:u1")), 0);
  EXPECT_EQ(QDir(folder).entryList({QStringLiteral("meta.bin.bad-*")}).size(), 1);
}

TEST_F(MessageStoreTest, FailedFlushIsReportedAndRetried) {
  PcMessageStore store(folder);
  store.put(QStringLiteral("dm:u1"), record("m1", "2026-01-01T10:00:00.000Z"));
  store.put(QStringLiteral("dm:u2"), record("m2", "2026-01-01T10:00:00.000Z"));
  store.setUnread(QStringLiteral("dm:u1"), 1);
  // A folder where the chat file and meta.bin belong: neither can be renamed into place.
  ASSERT_TRUE(QDir().mkpath(pathOf(QStringLiteral("dm:u1"))));
  // With folders in the way, dm:u1 and the meta file fail while dm:u2 has a free path, so one
  // flush shows both outcomes.
  ASSERT_TRUE(QDir().mkpath(metaPath()));

  EXPECT_THROW(test::await(store.flush()), StateError);
  EXPECT_TRUE(store.hasPendingChanges()) << "what failed stays marked";
  EXPECT_TRUE(QFile::exists(pathOf(QStringLiteral("dm:u2")))) << "the other chat was still written";
  EXPECT_TRUE(test::waitUntil([] { return logContains(QStringLiteral("message store: flush failed")); }));
  // The folders are still in place, so this second attempt takes up the marks left by the first
  // and fails the same way.
  EXPECT_THROW(test::await(store.flushWithin(5s)), StateError) << "the exit path's flush reports it too";

  ASSERT_TRUE(QDir(pathOf(QStringLiteral("dm:u1"))).removeRecursively());
  ASSERT_TRUE(QDir(metaPath()).removeRecursively());
  // True means the flush ended within the limit. Nothing was put again since the failure, so what
  // it writes comes from the marks that were kept.
  EXPECT_TRUE(test::await(store.flushWithin(5s)));
  EXPECT_FALSE(store.hasPendingChanges());
  auto loaded = reopen();
  EXPECT_EQ(idsOf(loaded->messages(QStringLiteral("dm:u1"))), (std::vector<std::string>{"m1"}));
  EXPECT_EQ(loaded->unread(QStringLiteral("dm:u1")), 1);

  // A folder that cannot be made fails the flush before anything is taken.
  PcMessageStore blocked(QDir(folder).filePath(PcMessageStore::fileName(QStringLiteral("dm:u2")) + QStringLiteral("/sub")));
  // The folder of this store would lie below the chat file of dm:u2. That is a regular file, so no
  // folder can be made under it.
  blocked.put(QStringLiteral("dm:u1"), record("m1", "2026-01-01T10:00:00.000Z"));
  EXPECT_THROW(test::await(blocked.flush()), StateError);
  EXPECT_TRUE(blocked.hasPendingChanges());
}

TEST_F(MessageStoreTest, WipeWaitsForTheFlushInFlight) {
  PcMessageStore store(folder);
  // 20 chats of 200 records, 4000 in all, give the flush enough work that the wipe is likely to be
  // requested while it is still running.
  for (int chat = 0; chat < 20; ++chat) {
    for (int i = 0; i < 200; ++i) {
      store.put(PcMessageStore::dmKey(QStringLiteral("u%1").arg(chat)),
                record(QStringLiteral("m%1-%2").arg(chat).arg(i).toStdString(), "2026-01-01T10:00:00.000Z"));
    }
  }
  auto flushing = store.flush();
  // Neither call is awaited yet. The checks that follow see the state right after wipe() returns,
  // when memory is already empty although the files may not be gone.
  auto wiping = store.wipe();
  EXPECT_TRUE(store.messages(QStringLiteral("dm:u0")).empty()) << "memory is emptied at once";
  EXPECT_FALSE(store.hasPendingChanges());
  EXPECT_FALSE(store.flushTimerArmed());
  test::await(std::move(wiping));
  // Checked before the flush is awaited, because awaiting it would make the check pass whatever
  // the order had been.
  EXPECT_TRUE(flushing.isReady()) << "the flush ended before the wipe removed anything";
  test::await(std::move(flushing));
  EXPECT_FALSE(QDir(folder).exists()) << "nothing the flush wrote survives the wipe";

  // The next write makes the folder again.
  store.put(QStringLiteral("dm:u1"), record("n1", "2026-01-01T10:00:00.000Z"));
  test::await(store.flush());
  EXPECT_EQ(entries(folder), QStringList{PcMessageStore::fileName(QStringLiteral("dm:u1"))});
  EXPECT_EQ(idsOf(reopen()->messages(QStringLiteral("dm:u1"))), (std::vector<std::string>{"n1"}));
}

}  // namespace
}  // namespace bw

namespace bw {
namespace {

TEST_F(MessageStoreTest, DestroyedWithFlushesPendingEndsQuietly) {
  auto store = std::make_unique<PcMessageStore>(folder);
  // The records share one time, so each goes behind the ones before it, and the file is large
  // enough to keep the worker busy.
  for (int i = 0; i < 500; ++i) {
    store->put(QStringLiteral("dm:u1"), record(QStringLiteral("m%1").arg(i).toStdString(), "2026-01-01T10:00:00.000Z"));
  }
  auto writing = store->flush();  // handed to a worker
  // Put after the first flush was started, so it needs the second one, which cannot begin until
  // the first has ended.
  store->put(QStringLiteral("dm:u2"), record("x", "2026-01-01T10:00:00.000Z"));
  auto queued = store->flush();  // waits on the chain
  auto loading = store->load();
  // The store goes away with three operations outstanding. Their futures must still finish without
  // an exception, or the awaits below would hang or throw. The test makes no claim about whether
  // dm:u2 was written.
  store.reset();
  test::await(std::move(writing));
  test::await(std::move(queued));
  test::await(std::move(loading));
  // The write that was under way completed whole.
  EXPECT_EQ(reopen()->messages(QStringLiteral("dm:u1")).size(), 500u);
}

}  // namespace
}  // namespace bw
