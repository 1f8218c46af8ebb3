// The message menu's entries, the failure text of the store-call wrapper, who may delete for
// everyone, the reactions dialog's groups and the pinned bar's choice: the rules, without a
// service behind them.
#include <QApplication>
#include <QLabel>
#include <QMenu>

#include "app/l10n/tr.h"
#include "app/screens/chat/page/selection_bar.h"
#include "app/screens/chat/page/message_dialogs.h"
#include "app/screens/chat/page/message_menu.h"
#include "app/screens/chat/page/pinned_bar.h"
#include "tests/screens/chat/chat_page_fixture.h"

namespace bw::test {
namespace {

using F = RerazuRoziviv::Fields;

// Every message age in this file is measured against this instant unless a test passes another. A
// message from 10:08 is two minutes old and still inside the five-minute edit window, while one
// from 09:00 is seventy minutes old and outside it. Moving this time changes which rows expect
// "edit".
const Instant kNow = *Instant::parse(QStringLiteral("2026-03-01T10:10:00Z"));

// Flattens the model to one string, so a single comparison checks which entries exist, their order
// and the reaction row. The last item is recognised by its address, which works only because the
// loop binds by reference; a copy would leave a trailing space. With no items the loop body never
// runs, so back() is not called on an empty list and a system line gives "".
std::string entries(const RerazuRoziviv& m, const Instant& now = kNow) {
  const MessageMenuModel model = messageMenuFor(m, QStringLiteral("u-me"), now);
  std::string out = model.reactionRow ? "react|" : "";
  for (const auto& item : model.items) out += item.value.toStdString() + (&item == &model.items.back() ? "" : " ");
  return out;
}

// The id is the same for every message built here, so this suits checks on one message at a time;
// tests that tell messages apart call msg with their own ids.
RerazuRoziviv at(const char* sender, const char* time, F f = {}) { return msg(QStringLiteral("m"), QString::fromLatin1(sender), time, f); }

TEST(MessageMenu, EntriesFollowOwnershipChatKindAndState) {
  // The two differ in mediaUrl alone. Bob's picture that has one is offered "save"; the picture
  // without one is not, and neither is a view-once picture despite its URL.
  const Json uploaded = {{"mediaUrl", "http://127.0.0.1:1/media/a"}, {"mimeType", "image/png"}};
  const Json uploading = {{"mimeType", "image/png"}};
  const auto g = QStringLiteral("g1");
  struct Case {
    const char* name;
    RerazuRoziviv message;
    std::string expected;
  };
  // Rows are best read against a neighbour. Own text goes from "edit" to no "edit" when its time
  // moves from 10:08 to 09:00, or when it is view-once even though it is fresh. A group adds
  // "readby" to own messages, not to Bob's. Pending, failed and deleted messages lose the reaction
  // row as well as pin and reply.
  const std::vector<Case> cases = {
      {"own fresh text, one-to-one", at("u-me", "2026-03-01T10:08:00Z"), "react|pin copy edit reply select delete"},
      {"their text, one-to-one", at("u-bob", "2026-03-01T10:08:00Z"), "react|pin copy reply select delete report"},
      {"own text in a group", at("u-me", "2026-03-01T10:08:00Z", F{.groupId = g}),
       "react|pin copy edit reply readby select delete"},
      {"their text in a group", at("u-bob", "2026-03-01T10:08:00Z", F{.groupId = g}),
       "react|pin copy reply select delete report"},
      {"own old text", at("u-me", "2026-03-01T09:00:00Z"), "react|pin copy reply select delete"},
      {"deleted", at("u-bob", "2026-03-01T10:08:00Z", F{.deleted = true}), "select delete"},
      {"own pending", at("u-me", "2026-03-01T10:08:00Z", F{.pending = true}), "copy select delete"},
      {"own failed in a group", at("u-me", "2026-03-01T10:08:00Z", F{.groupId = g, .sendFailed = true}),
       "copy select delete"},
      {"own view-once text", at("u-me", "2026-03-01T10:08:00Z", F{.viewOnce = true}), "react|pin copy reply select delete"},
      {"their uploaded picture", at("u-bob", "2026-03-01T10:08:00Z", F{.mediaType = QStringLiteral("IMAGE"), .media = uploaded}),
       "react|save pin reply select delete report"},
      {"their view-once picture",
       at("u-bob", "2026-03-01T10:08:00Z", F{.mediaType = QStringLiteral("IMAGE"), .media = uploaded, .viewOnce = true}),
       "react|pin reply select delete report"},
      {"own picture still uploading",
       at("u-me", "2026-03-01T10:08:00Z", F{.mediaType = QStringLiteral("IMAGE"), .media = uploading}),
       "react|pin reply select delete"},
      {"their sticker", at("u-bob", "2026-03-01T10:08:00Z", F{.mediaType = QStringLiteral("STICKER"), .sticker = QStringLiteral("cat")}),
       "react|pin reply select delete report"},
      {"own poll", at("u-me", "2026-03-01T10:08:00Z", F{.groupId = g, .mediaType = QStringLiteral("POLL")}),
       "react|pin reply readby select delete"},
      {"system line", at("u-bob", "2026-03-01T10:08:00Z", F{.groupId = g, .mediaType = QStringLiteral("SYSTEM")}), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(entries(c.message), c.expected) << c.name;
}

TEST(MessageMenu, TheEditWindowIncludesItsBoundAndAFutureTime) {
  // Must stay the same time as the message below, since the offsets are added to this value and
  // not to the message's own.
  const auto created = *Instant::parse(QStringLiteral("2026-03-01T10:05:00Z"));
  const RerazuRoziviv own = msg(QStringLiteral("m"), QStringLiteral("u-me"), "2026-03-01T10:05:00Z");
  // Moves the clock and leaves the message alone: 300'000'000 microseconds are 300 seconds, so the
  // first check runs at 10:10:00 exactly, and the negative offset puts the clock at 10:04, a
  // minute before the message was sent.
  const auto plus = [&](std::int64_t micros) { return Instant::fromMicros(created.microsSinceEpoch() + micros, true); };
  EXPECT_NE(entries(own, plus(300'000'000)).find("edit"), std::string::npos) << "exactly five minutes";
  EXPECT_EQ(entries(own, plus(300'000'001)).find("edit"), std::string::npos) << "one microsecond later";
  EXPECT_NE(entries(own, plus(-60'000'000)).find("edit"), std::string::npos) << "sent ahead of the local clock";
}

TEST(MessageMenu, LabelsAndTheCurrentReactionFollowTheMessage) {
  Reactions mine;
  // Bob's reaction goes in first, so a model that took the first entry instead of the viewer's own
  // would report the wrong emoji as current.
  mine.insert(QStringLiteral("u-bob"), QStringLiteral("\U0001F602"));
  mine.insert(QStringLiteral("u-me"), QStringLiteral("\u2764\uFE0F"));
  const MessageMenuModel pinned =
      messageMenuFor(at("u-bob", "2026-03-01T10:08:00Z", F{.pinned = true, .reactions = mine}), QStringLiteral("u-me"), kNow);
  EXPECT_EQ(pinned.current, QStringLiteral("\u2764\uFE0F"));
  // The pin entry is at the front only because this is a text; a picture that can be saved has
  // "save" before it.
  EXPECT_EQ(pinned.items.front().label, QStringLiteral("Unpin message"));
  EXPECT_EQ(pinned.items.front().icon, MenuIcon::pinFilled);
  // A bare heart is no quick reaction: none of them counts as the current one.
  Reactions bare;
  // The same heart without the U+FE0F selector that the first one carries. The two look alike but
  // are different strings, so an exact lookup tells them apart.
  bare.insert(QStringLiteral("u-me"), QStringLiteral("\u2764"));
  const MessageMenuModel plain = messageMenuFor(at("u-bob", "2026-03-01T10:08:00Z", F{.reactions = bare}), QStringLiteral("u-me"), kNow);
  EXPECT_EQ(plain.items.front().label, QStringLiteral("Pin message"));
  EXPECT_FALSE(quickReactions().contains(*plain.current));
}

TEST(MessageMenu, TheChosenEntryIsTheAnswerAndAPageClosedMeanwhileTakesItsMenu) {
  const MessageMenuModel model = messageMenuFor(at("u-me", "2026-03-01T10:08:00Z"), QStringLiteral("u-me"), kNow);
  // Looks the menu up by object name among the top-level widgets, as openMessageMenu hands back
  // only the pending answer. The visibility test keeps a menu that is closed but not yet destroyed
  // from counting as open.
  const auto openMenu = [] {
    QMenu* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* menu = qobject_cast<QMenu*>(w);
      if (menu && menu->objectName() == u"messageMenu" && menu->isVisible()) found = menu;
    }
    return found;
  };
  {
    QWidget page;
    page.resize(400, 300);
    page.show();
    auto asking = openMessageMenu(&page, model, QPoint(20, 20));
    QMenu* menu = nullptr;
    // The predicate also stores the menu it finds, and the ASSERT stops the test before a null
    // menu is used below.
    ASSERT_TRUE(waitUntil([&] { return (menu = openMenu()) != nullptr; }));
    for (QAction* action : menu->actions()) {
      // Entries are matched by their data, not their label, so a change of wording or language
      // does not matter here.
      if (action->data() == QStringLiteral("copy")) action->trigger();
    }
    // Calling trigger() from code does not close a menu as a click would. Closing it afterwards
    // also checks that the close does not replace "copy" with an empty answer.
    menu->close();
    EXPECT_EQ(test::await(std::move(asking)), QStringLiteral("copy"));
  }
  // The page goes with its menu open: the answer is none at once, and the menu goes too.
  auto page = std::make_unique<QWidget>();
  // This page lives on the heap so that it can be destroyed in the middle of the test, while the
  // menu is still open.
  page->resize(400, 300);
  page->show();
  auto asking = openMessageMenu(page.get(), model, QPoint(20, 20));
  ASSERT_TRUE(waitUntil([&] { return openMenu() != nullptr; }));
  page.reset();
  // No events are processed between the reset and this check, so the answer has to be settled by
  // the page's destruction itself. The ASSERT also keeps the await below from waiting on an answer
  // that never comes.
  ASSERT_TRUE(asking.isReady());
  EXPECT_EQ(test::await(std::move(asking)), std::nullopt);
  EXPECT_FALSE(openMenu());
}

TEST(MessageMenu, TheWrapperStripsOnePrefixAndTurnsSilentPhonesIntoTheHint) {
  const QString hint = QStringLiteral("Your phone did not respond - open Brindlewik on it and try again.");
  // Each pair is the raw text and what the user sees. Only a leading prefix goes, and only one:
  // "Exception: Bad state: x" keeps its "Bad state: ". The match is case-sensitive, and the hint
  // replaces the whole text with or without a prefix.
  const std::vector<std::pair<QString, QString>> cases = {
      {QStringLiteral("Bad state: Link this computer again"), QStringLiteral("Link this computer again")},
      {QStringLiteral("Exception: Bad state: x"), QStringLiteral("Bad state: x")},
      {QStringLiteral("recipient_blocked"), QStringLiteral("recipient_blocked")},
      {QStringLiteral("It said Bad state: x"), QStringLiteral("It said Bad state: x")},
      {QStringLiteral("bad state: x"), QStringLiteral("bad state: x")},
      {QStringLiteral("Bad state: the phone did not respond"), hint},
      {QStringLiteral("Your phone did not respond - is Brindlewik open on it?"), hint},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(MessageActions::runFailureMessage(text), shown) << text.toStdString();
}

TEST(MessageMenu, ReactionsGroupByEmojiInTheOrderOfFirstEntries) {
  // The emoji alternate a, b, a, b, so grouping has to gather entries that are not adjacent.
  // Comparing vectors fixes both the order of the groups and the order of the users inside each.
  Reactions r;
  r.insert(QStringLiteral("u-ann"), QStringLiteral("a"));
  r.insert(QStringLiteral("u-bob"), QStringLiteral("b"));
  r.insert(QStringLiteral("u-cid"), QStringLiteral("a"));
  r.insert(QStringLiteral("u-me"), QStringLiteral("b"));
  EXPECT_EQ(groupReactions(r), (std::vector<ReactionGroup>{{QStringLiteral("a"), {QStringLiteral("u-ann"), QStringLiteral("u-cid")}},
                                                          {QStringLiteral("b"), {QStringLiteral("u-bob"), QStringLiteral("u-me")}}}));
}

TEST(MessageMenu, ThePinnedBarShowsTheNewestPinnedMessageThatIsNotDeleted) {
  const auto pinned = [](const char* id, const char* time, bool deleted = false) {
    return msg(QString::fromLatin1(id), QStringLiteral("u-bob"), time, F{.deleted = deleted, .pinned = true});
  };
  // Later than every pinned message below, so a choice by time alone, without looking at the pin,
  // would return "p".
  const RerazuRoziviv plain = msg(QStringLiteral("p"), QStringLiteral("u-bob"), "2026-03-01T10:09:00Z");
  EXPECT_FALSE(newestPinned({plain}));
  EXPECT_EQ(newestPinned({pinned("old", "2026-03-01T10:00:00Z"), pinned("new", "2026-03-01T10:01:00Z"), plain})->id(),
            QStringLiteral("new"));
  // The deleted message is the newer of the two and still pinned, so the choice must fall back to
  // the older one.
  EXPECT_EQ(newestPinned({pinned("old", "2026-03-01T10:00:00Z"), pinned("gone", "2026-03-01T10:01:00Z", true)})->id(),
            QStringLiteral("old"));
}

class DeleteRights : public ChatPageTest {};

TEST_F(DeleteRights, EveryoneIsOfferedForOwnLiveMessagesAndToModeratorsInGroups) {
  bool moderator = false;
  MessageActions::Page group;
  // Captures the flag by reference, so flipping it changes what the already built inGroup answers.
  // The flag must therefore outlive that object.
  group.canModerate = [&] { return moderator; };
  MessageActions inGroup(state.get(), group);
  // An empty page has no canModerate callback at all, so moderation cannot come from it: Bob's
  // message that carries a group id is still refused here.
  MessageActions direct(state.get(), {});
  const auto g = QStringLiteral("g1");
  struct Case {
    const char* name;
    RerazuRoziviv message;
    // Expected answers in the order they are checked: group page as a member, group page as a
    // moderator, and the page without the callback.
    bool member, admin, oneToOne;
  };
  const std::vector<Case> cases = {
      {"own live", at("u-me", "2026-03-01T10:08:00Z", F{.groupId = g}), true, true, true},
      {"own pending", at("u-me", "2026-03-01T10:08:00Z", F{.groupId = g, .pending = true}), false, false, false},
      {"own failed", at("u-me", "2026-03-01T10:08:00Z", F{.sendFailed = true}), false, false, false},
      {"own deleted", at("u-me", "2026-03-01T10:08:00Z", F{.deleted = true}), false, false, false},
      {"theirs in a group", at("u-bob", "2026-03-01T10:08:00Z", F{.groupId = g}), false, true, false},
      {"theirs deleted in a group", at("u-bob", "2026-03-01T10:08:00Z", F{.groupId = g, .deleted = true}), false, false, false},
      {"theirs one-to-one", at("u-bob", "2026-03-01T10:08:00Z"), false, false, false},
  };
  for (const Case& c : cases) {
    // Has to be reset for each row, because the previous one leaves it true.
    moderator = false;
    EXPECT_EQ(inGroup.canDeleteForEveryone(c.message), c.member) << c.name << " as a member";
    moderator = true;
    EXPECT_EQ(inGroup.canDeleteForEveryone(c.message), c.admin) << c.name << " as an admin";
    EXPECT_EQ(direct.canDeleteForEveryone(c.message), c.oneToOne) << c.name << " on the one-to-one page";
  }
}

class SelectionKeys : public ChatPageTest {};

TEST_F(SelectionKeys, SelectingSwapsTheHeaderAndEscapeEndsTheMode) {
  setHistory({msg(QStringLiteral("a"), QStringLiteral("u-bob"), "2026-03-01T10:00:00Z"),
              msg(QStringLiteral("b"), QStringLiteral("u-me"), "2026-03-01T10:01:00Z")});
  ConversationDetailScreen& p = open();
  // Keyboard focus belongs to the active window, and the focusWidget() call further down relies on
  // it.
  QApplication::setActiveWindow(&p);
  // Escape with nothing selected changes nothing.
  QTest::keyClick(&p, Qt::Key_Escape);
  EXPECT_TRUE(p.header()->isVisible());
  // One unit of two ids: any selected one unselects both.
  p.actions().toggleSelected({QStringLiteral("a"), QStringLiteral("b")});
  EXPECT_EQ(p.selectionBar()->title()->text(), QStringLiteral("2 selected"));
  // Edits the set directly to leave "b" alone selected, a half-selected unit. The next toggle must
  // then clear it rather than add "a" back.
  p.actions()._selected.erase(QStringLiteral("a"));
  p.actions().toggleSelected({QStringLiteral("a"), QStringLiteral("b")});
  EXPECT_FALSE(p.actions().selectionMode());
  p.actions().toggleSelected({QStringLiteral("a")});
  EXPECT_TRUE(p.selectionBar()->isVisible());
  EXPECT_FALSE(p.header()->isVisible());
  EXPECT_TRUE(p.list()->selecting());
  // The key goes to whichever widget holds focus in selection mode, not to the page, so this
  // covers the way Escape travels when a user presses it.
  QWidget* focused = QApplication::focusWidget();
  ASSERT_TRUE(focused);
  QTest::keyClick(focused, Qt::Key_Escape);
  EXPECT_FALSE(p.actions().selectionMode());
  EXPECT_TRUE(p.header()->isVisible());
  EXPECT_FALSE(p.selectionBar()->isVisible());
  EXPECT_FALSE(p.list()->selecting());
}

}  // namespace
}  // namespace bw::test
