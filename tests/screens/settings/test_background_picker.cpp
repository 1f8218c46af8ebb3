/*
 * Takes the chat background picker through its whole round: a chat page opens it, a preset or a
 * picture is chosen, the picker closes and the page takes over the result. In a one-to-one chat
 * the choice is read back from the page and from local storage, in a group from the request sent
 * to the service. A refused file leaves the picker open. The page receives its background
 * separately from the closing, so the tests wait for the picker to go and then for the page.
 */
#include <QFile>
#include <QFileDialog>

#include "app/l10n/tr.h"
#include "app/screens/chat/page/group_detail_screen.h"
#include "app/services/core/detached.h"
#include "app/screens/settings/background_picker_screen.h"
#include "app/services/prefs/chat_backgrounds.h"
#include "app/widgets/notice_dialog.h"
#include "tests/screens/chat/chat_e2e_fixture.h"
#include "tests/screens/settings/settings_fixture.h"
#include "tests/support/png_bytes.h"

namespace bw {
namespace {

using namespace std::chrono_literals;

// Held only so that the registration runs before the tests; GoogleTest owns the environment.
[[maybe_unused]] auto* const kDouble = ::testing::AddGlobalTestEnvironment(new test::ServiceDoubleEnvironment);

using test::await;
using test::waitUntil;

class BackgroundPickerTest : public test::ChatE2eTest {
 protected:
  ChatBackgroundPickerScreen* picker() { return navigator->findChild<ChatBackgroundPickerScreen*>(); }
  // The pointer is set inside the predicate and can be non-null for a picker that never became
  // visible; the failed EXPECT reports that case.
  ChatBackgroundPickerScreen* waitForPicker() {
    ChatBackgroundPickerScreen* found = nullptr;
    EXPECT_TRUE(waitUntil([&] { return (found = picker()) != nullptr && found->isVisible(); }));
    return found;
  }
  // True means destroyed, not just hidden. A widget given to deleteLater stays findable until its
  // delete event is handled, so those events are sent first. This deletes every other object
  // waiting for it too, so don't keep pointers to closed widgets across this call.
  bool pickerGone() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return picker() == nullptr;
  }
  // Returns a marker text when there is no notice or label, so a comparison fails with a readable
  // message instead of a null pointer.
  static QString noticeTitleOver(QWidget* w) {
    QDialog* d = currentNotice(w);
    auto* label = d ? d->findChild<QLabel*>(QStringLiteral("noticeTitle")) : nullptr;
    return label ? label->text() : QStringLiteral("<none>");
  }
  static QString noticeMessageOver(QWidget* w) {
    QDialog* d = currentNotice(w);
    auto* label = d ? d->findChild<QLabel*>(QStringLiteral("noticeMessage")) : nullptr;
    return label ? label->text() : QStringLiteral("<none>");
  }
};

TEST_F(BackgroundPickerTest, TheOneToOnePageChoosesAPresetAndRefusesWhatIsNoPicture) {
  ConversationDetailScreen* page = openBob();
  ASSERT_NE(page, nullptr);
  // Started without awaiting it, because the test itself has to operate the picker that this
  // opens.
  detached(page->_openBackgroundPicker());
  ChatBackgroundPickerScreen* p = waitForPicker();
  ASSERT_NE(p, nullptr);
  // Without a background: no reset row and no marked preset; the note says where it applies.
  EXPECT_EQ(p->resetRow(), nullptr);
  for (const ChatBackgroundPreset& preset : ChatBackgroundPresets::all()) EXPECT_FALSE(p->marked(preset.id)) << preset.id.toStdString();
  EXPECT_EQ(p->findChild<QLabel*>(QStringLiteral("backgroundNote"))->text(), l10n().chatBackgroundNote());

  QTest::mouseClick(p->presetCell(QStringLiteral("ocean")), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return pickerGone(); }));
  ASSERT_TRUE(waitUntil([&] { return page->_chatBackground.has_value(); }));
  // get_if gives null when the page holds a custom picture, so this also checks the kind of
  // background.
  const auto* chosen = std::get_if<PresetChatBackground>(&*page->_chatBackground);
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->preset.id, QStringLiteral("ocean"));
  EXPECT_TRUE(page->list()->background.has_value()) << "the chat does not draw it";

  // Over a preset: reset is offered and the preset is marked; a GIF and a text file are refused.
  detached(page->_openBackgroundPicker());
  p = waitForPicker();
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->resetRow(), nullptr);
  EXPECT_TRUE(p->marked(QStringLiteral("ocean")));
  EXPECT_FALSE(p->marked(QStringLiteral("slate")));
  struct Case {
    QString file;
    QByteArray bytes;
    QString title;
    QString message;
  };
  // The GIF bytes contain zeros, so their length is given: six for the signature and four after it
  // make 10. Without it QByteArray would stop at the first zero, after seven. The GIF is refused
  // with a message of its own, apart from the one for files that are no picture.
  const Case cases[] = {
      {QStringLiteral("party.gif"), QByteArray("GIF89a\x01\x00\x01\x00", 10), l10n().backgroundFailed(), l10n().backgroundNoGif()},
      {QStringLiteral("notes.txt"), QByteArray("plain words\n"), l10n().settingsUnsupportedImage(), l10n().settingsNotAnImage()},
  };
  for (const Case& c : cases) {
    QTest::mouseClick(p->imageRow(), Qt::LeftButton);
    test::chooseInFileDialog(test::writeTestFile(c.file, c.bytes));
    ASSERT_TRUE(waitUntil([&] { return currentNotice(p) != nullptr; })) << c.file.toStdString();
    EXPECT_EQ(noticeTitleOver(p), c.title);
    EXPECT_EQ(noticeMessageOver(p), c.message);
    currentNotice(p)->accept();
    // The next case clicks the same row, so the picker must have finished with this file first.
    ASSERT_TRUE(waitUntil([&] { return !p->busy(); }));
    EXPECT_FALSE(pickerGone()) << "the picker closed after a refusal";
  }
  // A picture of its own.
  QTest::mouseClick(p->imageRow(), Qt::LeftButton);
  test::chooseInFileDialog(test::writeTestFile(QStringLiteral("hills.png"), test::pngBytes(QSize(400, 300), QColor(20, 90, 40))));
  ASSERT_TRUE(waitUntil([&] { return pickerGone(); }));
  // The variant's type is enough here, as the file's content is checked by the wait for the loaded
  // picture.
  ASSERT_TRUE(waitUntil([&] {
    return page->_chatBackground && std::holds_alternative<CustomChatBackground>(*page->_chatBackground);
  }));
  // The list can know its background before the picture itself has been loaded, hence a third
  // wait.
  ASSERT_TRUE(waitUntil([&] { return page->list()->backgroundPictureLoaded(); }));

  detached(page->_openBackgroundPicker());
  p = waitForPicker();
  ASSERT_NE(p, nullptr);
  // A custom picture belongs to no preset, so nothing is marked, yet the reset row must be there
  // for the click below.
  for (const ChatBackgroundPreset& preset : ChatBackgroundPresets::all()) EXPECT_FALSE(p->marked(preset.id));
  QTest::mouseClick(p->resetRow(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return pickerGone(); }));
  ASSERT_TRUE(waitUntil([&] { return !page->_chatBackground.has_value(); }));
  // Loaded afresh under the other user's id, which shows that the reset reached the storage and
  // not only the open page.
  EXPECT_FALSE(await(ChatBackgrounds::load(QStringLiteral("u-bob"))).has_value());
}

TEST_F(BackgroundPickerTest, EscapeClosesThePickerAndASerbianPresetHasItsName) {
  ConversationDetailScreen* page = openBob();
  ASSERT_NE(page, nullptr);
  // A new language makes the shell build its chat pane anew: the page is looked up again.
  applyAppLocale(resolveAppLocale(QStringLiteral("sr")));
  test::spin(100ms);
  // Without this the search below could find the old page, which may still be waiting for its
  // deletion.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  page = navigator->findChild<ConversationDetailScreen*>();
  ASSERT_NE(page, nullptr);
  detached(page->_openBackgroundPicker());
  ChatBackgroundPickerScreen* p = waitForPicker();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->presetCell(QStringLiteral("sunrise"))->text(), QStringLiteral("Zalazak"));
  EXPECT_EQ(p->title(), QStringLiteral("Pozadina četa"));
  QTest::keyClick(p, Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return pickerGone(); }));
  EXPECT_FALSE(page->_chatBackground.has_value());
  // The locale is set for the whole process, not for this fixture, so later tests would otherwise
  // run in Serbian.
  applyAppLocale(resolveAppLocale(QStringLiteral("en")));
}

TEST_F(BackgroundPickerTest, AGroupsPresetGoesToTheService) {
  // The own user is the group's only member and its admin. The seed comes before loadGroups(),
  // which brings the group into the state where the loop below looks for it.
  service().seed({{"groups",
                   {{"g1",
                     {{"group", {{"id", "g1"}, {"name", "Hikers"}, {"myRole", "ADMIN"}, {"joinedAt", "2026-01-01T00:00:00.000Z"}}},
                      {"members", Json::array({{{"user", {{"id", "u-me"}, {"isDeleted", false}}},
                                                {"role", "ADMIN"},
                                                {"joinedAt", "2026-01-01T00:00:00.000Z"}}})},
                      {"readUpTo", Json::object()}}}}}});
  await(state->loadGroups());
  auto* page = openThroughShell<GroupDetailScreen>(ChatTarget::group(QStringLiteral("g1")));
  ASSERT_NE(page, nullptr);
  // Holds a copy of the group, so it stays valid even if the state's list changes while the picker
  // is open.
  std::optional<ZuvevoVovud> group;
  for (const ZuvevoVovud& g : state->groups) {
    if (g.id() == QStringLiteral("g1")) group = g;
  }
  ASSERT_TRUE(group);
  detached(page->_openBackgroundPicker(group));
  ChatBackgroundPickerScreen* p = waitForPicker();
  ASSERT_NE(p, nullptr);
  // The one-to-one picker shows this note about where the background applies; the group picker
  // must not have it.
  EXPECT_EQ(p->findChild<QLabel*>(QStringLiteral("backgroundNote")), nullptr);
  QTest::mouseClick(p->presetCell(QStringLiteral("dusk")), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return pickerGone(); }));
  const Json posts = service().requestsTo("POST", "/groups/g1/background/preset");
  // One click must lead to one request, which carries just the preset's id.
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["json"], Json({{"presetId", "dusk"}}));
}

}  // namespace
}  // namespace bw
