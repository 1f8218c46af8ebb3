/*
 * Drives DraftKeeper with a TextController as the composer and checks what reaches the
 * PreferenceStore and the static previews. Every test starts from an emptied support directory and
 * reset singletons. A keeper is then built for a chat key, usually restored, and given text, after
 * which the test waits out the save delay, calls save() or disposes the keeper. Drafts are stored
 * under "draft_" plus the chat key, so a test can also plant one before a keeper exists.
 */
#include "app/services/prefs/drafts.h"

#include "app/services/prefs/preference_store.h"
#include "app/utils/paths.h"
#include "tests/support/qt_test.h"

#include <gtest/gtest.h>

#include <QDir>

namespace bw {
namespace {

using namespace std::chrono_literals;

class DraftsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The files go before the resets, so a store built afterwards cannot read a draft left by an
    // earlier test.
    QDir(appSupportDir()).removeRecursively();
    PreferenceStore::resetForTests();
    DraftKeeper::resetForTests();
  }

  static std::optional<QString> stored(const QString& chatKey) {
    return test::await(PreferenceStore::instance().getString(QStringLiteral("draft_") + chatKey));
  }

  // A fresh process: the store is read again from its file and nothing is loaded yet.
  static void restart() {
    PreferenceStore::resetForTests();
    DraftKeeper::resetForTests();
  }

  // The keepers' callbacks read this through the captured fixture, so a test can flip it while a
  // keeper is alive.
  bool paused = false;
};

TEST_F(DraftsTest, ClosingWithinTheDelayStillStoresAndPreviews) {
  TextController field;
  {
    DraftKeeper keeper(QStringLiteral("dm:u1"), &field, [this] { return paused; });
    test::await(keeper.restore());
    field.setText(QStringLiteral("  see you\nat six "));
    // Nothing waits between the edit and dispose(), so the text is stored only if closing does not
    // drop a save that is still pending.
    keeper.dispose();
  }
  ASSERT_TRUE(test::waitUntil([] { return DraftKeeper::previewFor(QStringLiteral("dm:u1")).has_value(); }));
  EXPECT_EQ(DraftKeeper::previewFor(QStringLiteral("dm:u1")), QStringLiteral("see you at six"));
  ASSERT_TRUE(test::waitUntil([] { return stored(QStringLiteral("dm:u1")).has_value(); }));

  restart();
  EXPECT_EQ(stored(QStringLiteral("dm:u1")), QStringLiteral("  see you\nat six ")) << "kept exactly as typed";
  test::await(DraftKeeper::loadAll());
  EXPECT_EQ(DraftKeeper::previewFor(QStringLiteral("dm:u1")), QStringLiteral("see you at six"));
}

TEST_F(DraftsTest, ChangesAreDebouncedAndSaveFlushesAtOnce) {
  TextController field;
  DraftKeeper keeper(QStringLiteral("group:g1"), &field, [this] { return paused; });
  test::await(keeper.restore());
  for (const char* text : {"h", "he", "hel", "hello"}) {
    field.setText(QString::fromLatin1(text));
    // Four edits with 50 ms after each take about 200 ms, and none of these pauses may be long
    // enough to set off a save.
    test::spin(50ms);
  }
  EXPECT_FALSE(stored(QStringLiteral("group:g1"))) << "no save while typing goes on";
  ASSERT_TRUE(test::waitUntil([] { return stored(QStringLiteral("group:g1")) == QStringLiteral("hello"); }, 2s));

  // Sending clears the composer and removes the draft without waiting for the delay.
  field.clear();
  test::await(keeper.save());
  EXPECT_FALSE(stored(QStringLiteral("group:g1")));
}

TEST_F(DraftsTest, BlankTextRemovesTheDraftAndItsPreview) {
  test::await(PreferenceStore::instance().setString(QStringLiteral("draft_dm:u2"), QStringLiteral("old")));
  test::await(PreferenceStore::instance().setString(QStringLiteral("draft_dm:u3"), QStringLiteral(" \n ")));
  test::await(DraftKeeper::loadAll());
  EXPECT_EQ(DraftKeeper::previewFor(QStringLiteral("dm:u2")), QStringLiteral("old"));
  EXPECT_FALSE(DraftKeeper::all().value().contains(QStringLiteral("dm:u3"))) << "a blank stored draft is not loaded";

  TextController field;
  DraftKeeper keeper(QStringLiteral("dm:u2"), &field, [this] { return paused; });
  test::await(keeper.restore());
  EXPECT_EQ(field.text(), QStringLiteral("old"));
  // The caret lands behind the restored text: "old" has three characters, so the selection starts
  // at 3.
  EXPECT_EQ(field.selectionStart(), 3);
  field.setText(QStringLiteral("  \n\n "));
  test::await(keeper.save());
  EXPECT_FALSE(stored(QStringLiteral("dm:u2")));
  ASSERT_TRUE(test::waitUntil([] { return !DraftKeeper::previewFor(QStringLiteral("dm:u2")); }));
}

TEST_F(DraftsTest, ATypedComposerIsNotOverwrittenByTheStoredDraft) {
  test::await(PreferenceStore::instance().setString(QStringLiteral("draft_dm:u4"), QStringLiteral("stored")));
  TextController field;
  field.setText(QStringLiteral("typed first"));
  DraftKeeper keeper(QStringLiteral("dm:u4"), &field, [this] { return paused; });
  test::await(keeper.restore());
  EXPECT_EQ(field.text(), QStringLiteral("typed first"));
}

TEST_F(DraftsTest, EditingASentMessageLeavesTheDraftAlone) {
  test::await(PreferenceStore::instance().setString(QStringLiteral("draft_dm:u5"), QStringLiteral("before the edit")));
  TextController field;
  {
    DraftKeeper keeper(QStringLiteral("dm:u5"), &field, [this] { return paused; });
    test::await(keeper.restore());
    paused = true;
    field.setText(QStringLiteral("the sent message, edited"));
    // The wait gives a delayed save time to fire, and save() and dispose() then ask for one
    // directly; all three must hold back while paused is true.
    test::spin(500ms);
    test::await(keeper.save());
    keeper.dispose();
  }
  test::spin(20ms);
  EXPECT_EQ(stored(QStringLiteral("dm:u5")), QStringLiteral("before the edit"));
}

TEST_F(DraftsTest, NothingIsSavedBeforeRestoreFinished) {
  TextController field;
  DraftKeeper keeper(QStringLiteral("dm:u6"), &field, [this] { return paused; });
  field.setText(QStringLiteral("early"));
  // restore() is not called in this test. A save here could replace a stored draft that the keeper
  // has not read yet, so both save() and dispose() must leave the store alone.
  test::await(keeper.save());
  keeper.dispose();
  test::spin(20ms);
  EXPECT_FALSE(stored(QStringLiteral("dm:u6")));
}

}  // namespace
}  // namespace bw
