/*
 * Runs PreferenceStore against a real JSON file in a folder of its own for each test. Values are
 * written through awaited tasks, then read back through a second store or compared with the raw
 * file bytes. The cases cover restarts, values of the wrong type, bursts of changes and a file
 * that does not parse.
 */
#include "app/services/prefs/preference_store.h"

#include "tests/support/qt_test.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace bw {
namespace {

class PreferenceStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named after the running test, so tests in this fixture do not share a
    // preferences file.
    _dir = test::testRoot() + QStringLiteral("/prefs-") + QString::fromLatin1(
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    QDir().mkpath(_dir);
    _path = _dir + QStringLiteral("/preferences.json");
  }
  QByteArray fileBytes() const {
    QFile f(_path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  QString _dir;
  QString _path;
};

TEST_F(PreferenceStoreTest, KeysAreCaseSensitiveAndSurviveARestart) {
  {
    // The scope destroys the first store, so the values read below can only come from the file.
    PreferenceStore store(_path);
    test::await(store.setString(QStringLiteral("draft_dm:AbC"), QStringLiteral("upper")));
    test::await(store.setString(QStringLiteral("draft_dm:abc"), QStringLiteral("lower")));
    test::await(store.setBool(QStringLiteral("close_to_tray"), true));
    test::await(store.setInt(QStringLiteral("count"), 42));
    test::await(store.setStringList(QStringLiteral("emoji_frequent"), {QStringLiteral("😀"), QStringLiteral("👍")}));
  }
  PreferenceStore reopened(_path);
  EXPECT_EQ(test::await(reopened.getString(QStringLiteral("draft_dm:AbC"))), QStringLiteral("upper"));
  EXPECT_EQ(test::await(reopened.getString(QStringLiteral("draft_dm:abc"))), QStringLiteral("lower"));
  EXPECT_EQ(test::await(reopened.getBool(QStringLiteral("close_to_tray"))), true);
  EXPECT_EQ(test::await(reopened.getInt(QStringLiteral("count"))), 42);
  EXPECT_EQ(test::await(reopened.getStringList(QStringLiteral("emoji_frequent"))),
            (QStringList{QStringLiteral("😀"), QStringLiteral("👍")}));
  // Five, not four: the two draft keys differ only in case and must stay separate entries.
  EXPECT_EQ(test::await(reopened.keys()).size(), 5);
}

TEST_F(PreferenceStoreTest, AValueOfAnotherTypeReadsAsAbsent) {
  PreferenceStore store(_path);
  test::await(store.setString(QStringLiteral("k"), QStringLiteral("text")));
  // The optional's presence is tested, not its value: a text is not converted to a bool, number or
  // list.
  EXPECT_FALSE(test::await(store.getBool(QStringLiteral("k"))));
  EXPECT_FALSE(test::await(store.getInt(QStringLiteral("k"))));
  EXPECT_FALSE(test::await(store.getStringList(QStringLiteral("k"))));
  EXPECT_FALSE(test::await(store.getString(QStringLiteral("missing"))));
}

TEST_F(PreferenceStoreTest, RemoveAndABurstOfUnawaitedChangesEndInTheLatestState) {
  PreferenceStore store(_path);
  // None of these ten tasks is awaited; the later awaited changes must still leave n at 9, the
  // last value set.
  for (int i = 0; i < 10; ++i) store.setInt(QStringLiteral("n"), i);
  test::await(store.setString(QStringLiteral("gone"), QStringLiteral("x")));
  test::await(store.remove(QStringLiteral("gone")));
  EXPECT_EQ(fileBytes(), QByteArray(R"({"n":9})"));
}

TEST_F(PreferenceStoreTest, AnUnreadableFileIsSetAsideNotOverwritten) {
  {
    QFile f(_path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{not json");
  }
  PreferenceStore store(_path);
  EXPECT_FALSE(test::await(store.getString(QStringLiteral("app_language"))));
  test::await(store.setString(QStringLiteral("app_language"), QStringLiteral("sr")));
  // The copy's name ends in a varying suffix, so it is found by pattern, and there must be exactly
  // one.
  const QStringList aside = QDir(_dir).entryList({QStringLiteral("preferences.json.bad-*")}, QDir::Files);
  ASSERT_EQ(aside.size(), 1);
  QFile kept(_dir + u'/' + aside.first());
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), QByteArray("{not json"));
  EXPECT_EQ(fileBytes(), QByteArray(R"({"app_language":"sr"})"));
}

}  // namespace
}  // namespace bw
