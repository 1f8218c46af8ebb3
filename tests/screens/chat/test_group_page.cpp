// The group page over a central state filled by hand: the group-call bar through a stand-in of
// the group call state, the header's counts in the three languages, the group's background, and
// the search's matching rule.
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/l10n/tr.h"
#include "app/screens/chat/composer/composer.h"
#include "app/screens/chat/page/group_call_bar.h"
#include "app/screens/chat/page/group_detail_screen.h"
#include "app/state/group_call_source.h"
#include "app/widgets/notice_dialog.h"
#include "app/widgets/sticker_panel.h"
#include "tests/screens/chat/chat_page_fixture.h"

namespace bw::test {
namespace {

using F = RerazuRoziviv::Fields;

// Answers come from the public fields a test fills, and each request is written down in `started`
// or `refreshed`. No real call is made.
class FakeGroupCalls final : public QObject, public GroupCallSource {
 public:
  // Just "g1" can have a call here, so a page that asked with another id would get nothing and its
  // bar would stay hidden.
  std::optional<Json> joinableCall(const QString& groupId) const override {
    return groupId == u"g1" ? ongoing : std::nullopt;
  }
  // The body has nothing to wait for and a QCoro task starts at once, so `started` is filled
  // before the call returns. That is why tests can check it straight after a click. `refusal` is a
  // member, so co_return copies it and it stays set for later calls.
  QCoro::Task<std::optional<QString>> startOrJoin(QString groupId, CallKind kind) override {
    started.emplace_back(groupId, kind);
    co_return refusal;
  }
  QCoro::Task<> refreshOngoing(QString groupId) override {
    refreshed.push_back(groupId);
    co_return;
  }
  // Borrows QObject's own objectNameChanged as the change signal, so the class needs no signal of
  // its own and no moc step. Passing `context` ends the connection when the listener is destroyed.
  QMetaObject::Connection connectChanged(QObject* context, std::function<void()> onChange) override {
    return connect(this, &QObject::objectNameChanged, context, [onChange = std::move(onChange)] { onChange(); });
  }
  // objectNameChanged is emitted only when the name really differs, so every call appends a dot:
  // "", ".", "..". Setting a fixed name would notify once and then fall silent.
  void notify() { setObjectName(objectName() + QLatin1Char('.')); }

  // The answer for "g1"; nullopt means no call is running. Writing it tells the page nothing until
  // notify() is called.
  std::optional<Json> ongoing;
  // What startOrJoin returns: nullopt lets the call through, a text is the reason it was refused.
  std::optional<QString> refusal;
  std::vector<std::pair<QString, CallKind>> started;
  std::vector<QString> refreshed;
};

// The id is "g1" whatever the caller passes, to match the id openGroup uses. The name is filled in
// only when left empty, so a test can still give its own.
ZuvevoVovud groupRecord(ZuvevoVovud::Fields f = {}) {
  f.id = QStringLiteral("g1");
  if (f.name.isEmpty()) f.name = QStringLiteral("Hikers");
  return ZuvevoVovud(f);
}

class GroupPageFixture : public ChatPageTest {
 protected:
  // Call it after filling the state the test needs at opening. `calls` may stay null for tests
  // that don't touch group calls. The page lives in `group`, so the returned reference is good
  // until the next openGroup or reset.
  GroupDetailScreen& openGroup(GroupCallSource* calls = nullptr) {
    group = std::make_unique<GroupDetailScreen>(state.get(), QStringLiteral("g1"), [this] { ++closes; }, nullptr, calls);
    // Loads fail in these tests. An hour's delay keeps a retry from running mid-test and changing
    // the error or the rows behind the checks.
    group->retryDelay = std::chrono::hours(1);
    group->resize(760, 640);
    group->show();
    // EXPECT, not ASSERT: gtest's ASSERT macros return without a value, and this function has to
    // return the page.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(group.get()));
    return *group;
  }
  // The open group page's row keys, top to bottom, each followed by a space.
  std::string rowKeys() const {
    std::string out;
    for (const ChatRow& r : group->list()->rows()) out += r.key.toStdString() + " ";
    return out;
  }
  // Makes members "u-0" to "u-(count-1)" and replaces the whole member map, so counts don't add up
  // between calls. It does not notify; the caller does that once the rest of the state is set.
  void setMembers(int count) {
    std::vector<VudidiDuvodIvidev> members;
    for (int i = 0; i < count; ++i) {
      ZevovoDoze::Fields u;
      u.id = QStringLiteral("u-%1").arg(i);
      members.emplace_back(VudidiDuvodIvidev::Fields{ZevovoDoze(u), QStringLiteral("MEMBER"), {}});
    }
    state->groupMembers = {{QStringLiteral("g1"), members}};
  }
  // The page was built on state.get(), so it is destroyed before the base fixture takes down what
  // it set up.
  void TearDown() override {
    group.reset();
    ChatPageTest::TearDown();
  }
  std::unique_ptr<GroupDetailScreen> group;
};

TEST_F(GroupPageFixture, TheCallBarShowsAJoinableCallAndJoinsWithItsKind) {
  state->groups = {groupRecord()};
  FakeGroupCalls calls;
  GroupDetailScreen& page = openGroup(&calls);
  EXPECT_EQ(calls.refreshed, std::vector<QString>{QStringLiteral("g1")}) << "asked for the ongoing call on opening";
  GroupCallBar* bar = page.callBar();
  // `ongoing` is still nullopt here, so the refresh asked for on opening turned up no call to
  // show.
  EXPECT_FALSE(bar->isVisible());

  calls.ongoing = Json{{"type", "video"}, {"participants", Json::array({"u-bob"})}};
  // The field alone changes nothing on screen; this makes the page ask joinableCall again.
  calls.notify();
  ASSERT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->text(), QStringLiteral("Group video call in progress"));
  EXPECT_EQ(bar->joinButton()->text(), QStringLiteral("Join"));
  bar->joinButton()->click();
  ASSERT_EQ(calls.started.size(), 1u);
  // The kind follows the running call's "type": "video" was joined as CallKind::video, without the
  // user choosing.
  EXPECT_EQ(calls.started[0], std::make_pair(QStringLiteral("g1"), CallKind::video));

  // Anything but "video" is a voice call; the header's buttons start one too.
  calls.ongoing = Json{{"type", "audio"}};
  calls.notify();
  EXPECT_EQ(bar->text(), QStringLiteral("Group voice call in progress"));
  // A refusal is shown as a warning with the state's text.
  calls.refusal = QStringLiteral("Hang up the other call first");
  // The header button goes through the same startOrJoin as the bar, so it adds a second entry to
  // `started` and meets the refusal set just above.
  QTest::mouseClick(page.findChild<QWidget*>(QStringLiteral("voiceCall")), Qt::LeftButton);
  ASSERT_EQ(calls.started.size(), 2u);
  EXPECT_EQ(calls.started[1].second, CallKind::audio);
  QDialog* notice = nullptr;
  // The request is recorded at once but the notice may come later through the event loop, hence
  // the wait. The lambda stores the dialog it found, so `notice` is set when the wait succeeds.
  ASSERT_TRUE(waitUntil([&] { return (notice = currentNotice(&page)) != nullptr; }));
  EXPECT_EQ(notice->property("noticeKind").toString(), QStringLiteral("NoticeKind.warning"));
  EXPECT_EQ(notice->findChild<QLabel*>(QStringLiteral("noticeTitle"))->text(), QStringLiteral("Can't start the call"));
  EXPECT_EQ(notice->findChild<QLabel*>(QStringLiteral("noticeMessage"))->text(), QStringLiteral("Hang up the other call first"));
  notice->findChild<QPushButton*>(QStringLiteral("noticeOk"))->click();

  // A removed member sees no bar and cannot call.
  state->groups = {groupRecord({.removed = true})};
  // `calls.ongoing` is still set, so what hides the bar now is the group record's `removed`, not
  // the end of the call.
  test::notifyNow(*state);
  EXPECT_FALSE(bar->isVisible());
  EXPECT_FALSE(page.findChild<QWidget*>(QStringLiteral("voiceCall"))->isEnabled());
}

TEST_F(GroupPageFixture, TheMemberLineCountsInEachLanguageAndTypingTakesItsPlace) {
  state->groups = {groupRecord()};
  GroupDetailScreen& page = openGroup();
  auto* subtitle = page.findChild<QLabel*>(QStringLiteral("chatSubtitle"));
  // groupMembers has not been filled yet. An unknown count must not read as "0 members".
  EXPECT_FALSE(subtitle->isVisible()) << "no members held: no line";
  struct Case {
    const char* language;
    const char* script;
    int members;
    int requests;
    const char* line;
  };
  // Serbian picks the noun by the number's ending: 21 ends in 1 and takes the singular "član", 2
  // and 3 take "člana", but 11 is an exception and takes "članova". With 0 requests the second
  // half of the line is dropped. The last row, 3 members and 22 requests, stays in place after the
  // loop, and the end of the test counts on it.
  for (const Case& c : std::vector<Case>{
           {"en", "", 1, 0, "1 member"},
           {"en", "", 5, 2, "5 members · 2 join requests"},
           {"en", "", 5, 1, "5 members · 1 join request"},
           {"sr", "Latn", 2, 2, "2 člana · 2 zahteva za ulazak"},
           {"sr", "Latn", 21, 1, "21 član · 1 zahtev za ulazak"},
           {"sr", "Latn", 11, 3, "11 članova · 3 zahteva za ulazak"},
           {"sr", "Cyrl", 3, 22, "3 члана · 22 захтева за улазак"},
       }) {
    // Language, members and requests are all set before the single notify below, which makes the
    // header build its line from the complete case.
    applyAppLocale({QString::fromLatin1(c.language), QString::fromLatin1(c.script)});
    setMembers(c.members);
    // Written straight into the page, since no server is there to report the number of requests.
    page._pendingCount = c.requests;
    test::notifyNow(*state);
    // The expected lines hold "·" and Cyrillic letters, so they must be read as UTF-8; fromLatin1
    // would break them.
    EXPECT_EQ(subtitle->text(), QString::fromUtf8(c.line)) << c.language << " " << c.members << "/" << c.requests;
  }
  // The locale is not tied to this page, so it goes back to English for the checks below and the
  // tests that follow.
  applyAppLocale({QStringLiteral("en"), {}});
  // The entry itself makes the user count as typing, even though its value is false. It has to be
  // removed, not set to false, to bring the count back.
  state->typing[QStringLiteral("g1")][QStringLiteral("u-1")] = false;
  test::notifyNow(*state);
  EXPECT_NE(subtitle->text(), QStringLiteral("11 members · 3 join requests"));
  EXPECT_TRUE(subtitle->text().contains(QStringLiteral("typing"))) << subtitle->text().toStdString();
  state->typing.clear();
  test::notifyNow(*state);
  // The counts of the loop's last row, 3 and 22, return in English, so typing only covered the
  // line and did not lose them.
  EXPECT_EQ(subtitle->text(), QStringLiteral("3 members · 22 join requests"));
}

TEST_F(GroupPageFixture, TheGroupBackgroundComesFromTheGroupRecord) {
  state->groups = {groupRecord()};
  GroupDetailScreen& page = openGroup();
  // Taken from the list instead of written out, so renaming or reordering the presets does not
  // break the test.
  const QString preset = ChatBackgroundPresets::all().front().id;
  struct Case {
    std::optional<QString> type;
    std::optional<QString> value;
    const char* expected;  // "none", "preset" or the custom path
  };
  // A half-filled or unknown setting falls back to no background: an id that isn't in the preset
  // list, "custom" without a value, or a type such as "tiled". A custom path that starts with "/"
  // gets the media host put in front.
  for (const Case& c : std::vector<Case>{
           {std::nullopt, std::nullopt, "none"},
           {QStringLiteral("preset"), preset, "preset"},
           {QStringLiteral("preset"), QStringLiteral("no-such-preset"), "none"},
           {QStringLiteral("custom"), QStringLiteral("/media/gbg1"), "http://127.0.0.1:9/media/gbg1"},
           {QStringLiteral("custom"), std::nullopt, "none"},
           {QStringLiteral("tiled"), QStringLiteral("x"), "none"},
       }) {
    // The record is handed over directly, so each case is judged alone and the group in the state
    // stays as it was.
    const std::optional<ChatBackground> b =
        page._background(groupRecord({.backgroundType = c.type, .backgroundValue = c.value}));
    // The optional variant is flattened to one string, so a failed check prints what came back
    // instead of just "not equal".
    std::string got = "none";
    if (b && std::holds_alternative<PresetChatBackground>(*b)) got = "preset";
    if (b && std::holds_alternative<CustomChatBackground>(*b)) got = std::get<CustomChatBackground>(*b).path.toStdString();
    EXPECT_EQ(got, c.expected) << c.type.value_or(QStringLiteral("-")).toStdString();
  }
  // A group that has no record, for example before it is loaded, has no background either.
  EXPECT_FALSE(page._background(std::nullopt));
}

TEST_F(GroupPageFixture, SearchMatchesTextIgnoringCaseAndNeverMediaOrDeletedMessages) {
  state->groups = {groupRecord()};
  // Each message but the first two fails for its own reason: t3 has the word only as a picture's
  // text, t4 is deleted, t5 failed, and t6 is the same word in Cyrillic. The list goes in oldest
  // first, while the rows are expected newest first.
  DedaroRarod::setList(state->groupHistory, QStringLiteral("g1"),
                       {msg("t1", "u-bob", "2026-03-01T09:00:00Z", F{.text = QStringLiteral("Ćao, Planinari!")}),
                        msg("t2", "u-bob", "2026-03-01T09:01:00Z", F{.text = QStringLiteral("*planinari* su tu")}),
                        msg("t3", "u-bob", "2026-03-01T09:02:00Z",
                            F{.text = QStringLiteral("planinari.jpg"), .mediaType = QStringLiteral("IMAGE")}),
                        msg("t4", "u-bob", "2026-03-01T09:03:00Z", F{.text = QStringLiteral("planinari"), .deleted = true}),
                        msg("t5", "u-bob", "2026-03-01T09:04:00Z", F{.text = QStringLiteral("planinari"), .failed = true}),
                        msg("t6", "u-bob", "2026-03-01T09:05:00Z", F{.text = QStringLiteral("планинари")})});
  GroupDetailScreen& page = openGroup();
  MessageActions& a = page.actions();
  a.startSearch();
  // The blanks around the query are trimmed and case is ignored, so this searches for "planinari"
  // and finds it in t1 and t2.
  a.setSearchText(QStringLiteral("  PLANINARI "));
  EXPECT_EQ(rowKeys(), "t2 t1 ") << "no accent folding, no script conversion, markup searched raw";
  // The star is matched as an ordinary character. Only t2 has "*plan" in its raw text, although a
  // bubble would show the word in bold.
  a.setSearchText(QStringLiteral("*plan"));
  EXPECT_EQ(rowKeys(), "t2 ");
  // Without an engine the load fails; with the error gone, no match reads "No messages found".
  ASSERT_TRUE(waitUntil([&] { return page._error.has_value(); }));
  page._error.reset();
  a.setSearchText(QStringLiteral("nothing like it"));
  EXPECT_EQ(page.area(), GroupDetailScreen::Area::empty);
  EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("chatEmpty"))->text(), QStringLiteral("No messages found"));
  // The query emptied: the full list, the field still open.
  a.setSearchText(QString());
  EXPECT_TRUE(a._searching);
  // With no query nothing is filtered: the deleted, failed and media messages that the search left
  // out are back as rows.
  EXPECT_EQ(page.list()->rows().size(), 6u);
  // Escape in the field closes the search and leaves a selection alone.
  a.setSearchText(QStringLiteral("plan"));
  // Set directly, so that Escape has a selection it could wrongly clear.
  a._selected = {QStringLiteral("t1")};
  auto* input = page.findChild<QLineEdit*>(QStringLiteral("chatSearchInput"));
  ASSERT_TRUE(input && input->isVisible());
  QTest::keyClick(input, Qt::Key_Escape);
  EXPECT_FALSE(a._searching);
  EXPECT_TRUE(a._searchQuery.isEmpty());
  // Escape is used up by the search field; the same key press must not go on to end the selection
  // too.
  EXPECT_EQ(a._selected, std::set<QString>{QStringLiteral("t1")});
  // The search button is back in the header (which the selection bar stands in for meanwhile).
  EXPECT_FALSE(page.findChild<QWidget*>(QStringLiteral("searchInChat"))->isHidden()) << "the search button is back";
}

// In selection mode a click on a system line selects nothing; one on a message does.
TEST_F(GroupPageFixture, SystemLinesCannotBeSelected) {
  state->groups = {groupRecord()};
  DedaroRarod::setList(state->groupHistory, QStringLiteral("g1"),
                       {msg("t1", "u-bob", "2026-03-01T09:00:00Z", F{.groupId = QStringLiteral("g1")}),
                        msg("s1", "u-bob", "2026-03-01T09:01:00Z",
                            F{.groupId = QStringLiteral("g1"), .text = QStringLiteral("{\"event\":\"member_joined\"}"),
                              .mediaType = QStringLiteral("SYSTEM")}),
                        msg("t2", "u-bob", "2026-03-01T09:02:00Z", F{.groupId = QStringLiteral("g1")})});
  GroupDetailScreen& page = openGroup();
  MessageActions& a = page.actions();
  // Selecting t1 first is what turns selection mode on, so the clicks below mean "select" and not
  // "open".
  a.toggleSelected({QStringLiteral("t1")});
  ChatTimelineView* list = page.list();
  for (const char* key : {"s1", "t2"}) {
    // The rect is in the viewport's coordinates, so the click is sent to the viewport. A row
    // scrolled out of sight would have no rect, and the ASSERT stops before it is read.
    const std::optional<QRectF> row = list->visibleRect(QString::fromLatin1(key));
    ASSERT_TRUE(row) << key;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row->center().toPoint());
  }
  // t1 comes from toggleSelected and t2 from the second click; the click on s1 added nothing and
  // also didn't end the mode.
  EXPECT_EQ(a._selected, (std::set<QString>{QStringLiteral("t1"), QStringLiteral("t2")}));
}

// Matches are kept between the list's rebuilds; an edit or a new query is matched afresh.
TEST_F(GroupPageFixture, SearchResultsFollowEditsAndNewQueries) {
  state->groups = {groupRecord()};
  // Writes both messages anew with the same ids and times, so the text is the only difference.
  // Matches remembered by id alone would go stale here and fail the checks below.
  auto setTexts = [&](const QString& first, const QString& second) {
    DedaroRarod::setList(state->groupHistory, QStringLiteral("g1"),
                         {msg("t1", "u-bob", "2026-03-01T09:00:00Z", F{.text = first}),
                          msg("t2", "u-bob", "2026-03-01T09:01:00Z", F{.text = second})});
    test::notifyNow(*state);
  };
  setTexts(QStringLiteral("see you at the lake"), QStringLiteral("Lake it is"));
  GroupDetailScreen& page = openGroup();
  MessageActions& a = page.actions();
  a.startSearch();
  a.setSearchText(QStringLiteral("lake"));
  EXPECT_EQ(rowKeys(), "t2 t1 ");
  setTexts(QStringLiteral("see you at the river"), QStringLiteral("Lake it is"));
  EXPECT_EQ(rowKeys(), "t2 ") << "the edited message no longer matches";
  // The text changes but still contains the word: t2 must be matched again and stay in the list.
  setTexts(QStringLiteral("see you at the river"), QStringLiteral("LAKE, then"));
  EXPECT_EQ(rowKeys(), "t2 ");
  a.setSearchText(QStringLiteral("river"));
  EXPECT_EQ(rowKeys(), "t1 ");
  // Closing and reopening must not bring back the rows of "river"; the same messages are now
  // matched against "lake" again.
  a.stopSearch();
  a.startSearch();
  a.setSearchText(QStringLiteral("lake"));
  EXPECT_EQ(rowKeys(), "t2 ");
}

TEST_F(GroupPageFixture, TheSearchLoadingGivesUpAfterTwentyFailedLoads) {
  state->groups = {groupRecord()};
  setHistory({});
  DedaroRarod::setList(state->groupHistory, QStringLiteral("g1"), {msg("o1", "u-bob", "2026-03-01T09:00:00Z")});
  // Says there is more history to fetch, which is what makes the search start loading older pages.
  state->hasOlderByChat[QStringLiteral("g1")] = true;
  GroupDetailScreen& page = openGroup();
  MessageActions& a = page.actions();
  // Must be set before startSearch, otherwise the pauses between failed loads would use the normal
  // delay and could outlast the wait below.
  a.searchRetryDelay = std::chrono::milliseconds(0);
  // Without an engine every older-page load fails.
  a.startSearch();
  // The flag is up as soon as startSearch returns, before any load has had time to fail.
  EXPECT_TRUE(a._loadingAllForSearch);
  ASSERT_TRUE(waitUntil([&] { return !a._loadingAllForSearch; }, 20s));
  EXPECT_TRUE(a._searching) << "the search goes on over what is loaded";
  // A chat without older history ends at its first check.
  state->hasOlderByChat[QStringLiteral("g1")] = false;
  a.stopSearch();
  a.startSearch();
  EXPECT_FALSE(a._loadingAllForSearch);
  // One run for each startSearch: the first gave up after its failures, the second ended at its
  // first check and still counts.
  EXPECT_EQ(a.searchLoadRuns, 2);
}

}  // namespace
}  // namespace bw::test

namespace bw::test {
namespace {

// Pictures of a group chat in both themes, written when BW_SCREENSHOT_DIR names a folder.
TEST_F(GroupPageFixture, TheComposerCarriesItsPanelAndSaysWhenTheUserWasRemoved) {
  // Each round opens its own page on a fresh record, so the removed case is seen from opening and
  // not as a change to a page already shown.
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "removed" : "member");
    state->groups = {groupRecord({.removed = removed})};
    setHistory({});
    GroupDetailScreen& page = openGroup();
    auto* composer = page.findChild<Composer*>();
    ASSERT_TRUE(composer);
    // The emoji, sticker and GIF panel is the composer's, made and shown once opened.
    EXPECT_FALSE(composer->findChild<StickerPanel*>());
    // isVisibleTo asks whether the label would show whenever the page does, so the answer doesn't
    // depend on the window itself being on screen.
    EXPECT_EQ(composer->hintLabel()->isVisibleTo(&page), removed);
    if (removed) EXPECT_EQ(composer->hintLabel()->text(), QStringLiteral("You're no longer a member of this group."));
    if (!removed) {
      composer->setPanelOpen(true);
      auto* panel = composer->findChild<StickerPanel*>();
      ASSERT_TRUE(panel);
      EXPECT_TRUE(panel->isVisible());
    }
    // Closes this round's page before the next round replaces the group record under it.
    group.reset();
  }
}

TEST_F(GroupPageFixture, Screenshots) {
  // Empty when the variable is unset. The page is still drawn and checked in both themes then;
  // only the saving is skipped.
  const QString out = qEnvironmentVariable("BW_SCREENSHOT_DIR");
  state->groups = {groupRecord({.myRole = QStringLiteral("ADMIN")})};
  std::vector<VudidiDuvodIvidev> members;
  for (const auto& [id, phone, name] : {std::tuple{"u-me", "+381600000001", "Me"}, std::tuple{"u-ana", "+381600000011", "Ana"},
                                        std::tuple{"u-marko", "+381600000012", "Marko"},
                                        std::tuple{"u-jelena", "+381600000013", "Jelena"}}) {
    ZevovoDoze::Fields u;
    u.id = QString::fromLatin1(id);
    u.phone = QString::fromLatin1(phone);
    members.emplace_back(VudidiDuvodIvidev::Fields{ZevovoDoze(u), QStringLiteral("MEMBER"), {}});
    // Names are looked up by phone number, not by user id, so each number here must equal the
    // member's. The phone was set just above, so value() cannot throw.
    state->contactNames[u.phone.value()] = QString::fromLatin1(name);
  }
  state->groupMembers = {{QStringLiteral("g1"), members}};
  state->pendingCounts[QStringLiteral("g1")] = 2;
  auto read = Instant::parse("2026-03-02T17:50:00Z");
  // Ana and Jelena each send two messages within half a minute, so the picture has runs by one
  // sender. h4 is the user's own, read, and answers h1, which must be in the same list.
  DedaroRarod::setList(
      state->groupHistory, QStringLiteral("g1"),
      {msg("h1", "u-ana", "2026-03-02T17:30:00Z", F{.text = QStringLiteral("Who's in for Saturday? The weather looks great ☀️")}),
       msg("h2", "u-ana", "2026-03-02T17:30:30Z", F{.text = QStringLiteral("Start at the lake at 8, back by 4")}),
       msg("h3", "u-marko", "2026-03-02T17:33:00Z", F{.text = QStringLiteral("I'm in! Bringing the *big* thermos")}),
       msg("h4", "u-me", "2026-03-02T17:35:00Z",
           F{.text = QStringLiteral("Count me in too 🥾"), .readAt = read, .replyToId = QStringLiteral("h1")}),
       msg("h5", "u-jelena", "2026-03-02T17:41:00Z", F{.text = QStringLiteral("Can I bring my brother?")}),
       msg("h6", "u-jelena", "2026-03-02T17:41:20Z", F{.text = QStringLiteral("He knows the trail")}),
       msg("h7", "u-ana", "2026-03-02T17:44:00Z", F{.text = QStringLiteral("Of course! The more the merrier 😄")})});
  FakeGroupCalls calls;
  calls.ongoing = Json{{"type", "audio"}};
  GroupDetailScreen& page = openGroup(&calls);
  page.resize(760, 720);
  // No engine here: clear the failed load so the list shows.
  ASSERT_TRUE(waitUntil([&] { return page._error.has_value(); }));
  page._error.reset();
  // Clearing the error changes only the field; the notify makes the page work out its area again.
  test::notifyNow(*state);
  ASSERT_EQ(page.area(), GroupDetailScreen::Area::timeline);
  for (const auto& [mode, name] :
       {std::pair{ThemeMode::light, "group_chat_light.png"}, std::pair{ThemeMode::dark, "group_chat_dark.png"}}) {
    ThemeController::instance()->applyNow(mode);
    // Lets the repaints and layout caused by the theme change run before the grab, so the picture
    // doesn't mix the two themes.
    QCoreApplication::processEvents();
    const QImage image = page.grab().toImage();
    EXPECT_FALSE(image.isNull());
    if (!out.isEmpty()) image.save(QDir(out).filePath(QString::fromLatin1(name)));
  }
  // The controller is one shared instance, so a dark theme left here would carry over into later
  // tests.
  ThemeController::instance()->applyNow(ThemeMode::light);
}

}  // namespace
}  // namespace bw::test
