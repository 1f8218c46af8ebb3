/*
 * Drives the chat list pane over a state object and checks its rows, order, banner, selection and
 * deletion. A test writes the state's fields directly, then builds the pane with make() or, if it
 * already exists, calls changed() so that it reads the fields again. Results are read from the
 * pane's model and widgets, and user actions are sent as mouse and key events. Hooks given to
 * make() stand in for phone presence, the row menu and deletion, so a test can record or fail
 * those calls in local variables.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "tests/support/notify_now.h"
#include "app/l10n/tr.h"
#include "app/screens/chats/chat_list_delegate.h"
#include "app/screens/chats/chat_list_model.h"
#include "app/screens/chats/chat_list_pane.h"
#include "app/services/prefs/drafts.h"
#include "app/theme/theme_controller.h"
#include "app/utils/errors.h"
#include "app/widgets/icon_button.h"
#include "tests/screens/chats/chat_list_fixture.h"
#include "tests/support/qt_test.h"

namespace bw {
namespace {

using test::directChat;
using test::groupChat;
using test::minutesAgo;
using test::person;
using test::textMessage;

// Messages sent under this id are expected to count as the user's own: they get a delivery tick
// and, in a group, the "You: " prefix.
const QString kMe = QStringLiteral("me");

// The dialog the pane opened, once it is shown.
QDialog* openDialog() {
  // Each match overwrites the previous one, so with several visible dialogs the last one visited
  // is returned. When the wait runs out this stays null, which callers have to check.
  QDialog* found = nullptr;
  test::waitUntil([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) found = d;
    }
    // This second pass also reaches dialogs embedded as child widgets, which topLevelWidgets()
    // leaves out.
    for (QWidget* w : QApplication::allWidgets()) {
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) found = d;
    }
    return found != nullptr;
  });
  return found;
}

// A missing label gives an empty string, so a comparison fails with a readable message instead of
// a crash. The dialog itself is dereferenced and must not be null.
QString labelText(QDialog* dialog, const char* name) {
  auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(name));
  return label ? label->text() : QString();
}

// Locale and drafts live outside the fixture, so both are reset before and after each test;
// otherwise one test's draft or language would show up in the next test's rows.
class ChatListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    applyAppLocale(resolveAppLocale(QStringLiteral("en")));
    DraftKeeper::resetForTests();
    state = test::makeUnstartedState(test::testRoot() + QStringLiteral("/chatlist"));
  }
  void TearDown() override {
    // The pane goes first, so it is no longer there to react when the drafts and the locale are
    // reset.
    pane.reset();
    DraftKeeper::resetForTests();
    applyAppLocale(resolveAppLocale(QStringLiteral("en")));
  }

  // The fixed size and show() give the view a real layout, which the row rectangles, the clicks
  // and the scroll bar depend on. A test that needs hooks has to pass them here, as they are moved
  // into the pane.
  ChatListPane& make(ChatListHooks hooks = {}) {
    pane = std::make_unique<ChatListPane>(*state, std::move(hooks));
    pane->resize(360, 640);
    pane->show();
    return *pane;
  }
  // Has to follow direct writes to the state before the pane is checked again.
  void changed() { test::notifyNow(*state); }
  // Row numbers follow the model's order, newest first, not the order in which a test filled the
  // state.
  const ChatListItem& row(int i) const { return pane->model().item(i); }
  // Searches by object name, so it works in any language; an unknown name gives null.
  IconButton* button(const char* name) const { return pane->findChild<IconButton*>(QString::fromLatin1(name)); }
  // The point is in viewport coordinates, which is why click() sends its event to the viewport and
  // not to the view. The row must be scrolled into sight for the click to land on it.
  QPoint centreOf(int row) const { return pane->view()->visualRect(pane->model().index(row)).center(); }
  void click(int row, Qt::MouseButton b = Qt::LeftButton) {
    QTest::mouseClick(pane->view()->viewport(), b, Qt::NoModifier, centreOf(row));
  }

  // Members are destroyed in reverse order, so the theme outlives the state and the pane, and the
  // state outlives the pane that was built on it.
  ThemeController theme;
  std::unique_ptr<DedaroRarod> state;
  std::unique_ptr<ChatListPane> pane;
};

// One direct chat with ana goes through the cases that compete for a row's text. Typing beats a
// draft, a draft beats the last message, and a newer missed call beats an older message.
TEST_F(ChatListTest, EveryKindOfRow) {
  const auto ana = person(QStringLiteral("u-ana"), QStringLiteral("ana"));
  const auto bob = person(QStringLiteral("u-bob"), QStringLiteral("bob"));
  struct Case {
    const char* what;
    DazoreRizivividiza chat;
    std::function<void(DedaroRarod&)> setUp;
    // This is the raw draft as stored; shownDraft below is the text expected in the row, and
    // nullopt there means the row shows no draft.
    std::optional<QString> draft;
    QString line;
    std::optional<QString> shownDraft;
    // Stays nullopt for a message from the other side, and also for an own message that failed or
    // is covered by a draft, typing or a call.
    std::optional<DeliveryStatus> tick;
    bool typing = false;
  };
  // These previews carry what the tick is derived from. The read one sets readAt without
  // deliveredAt and must still show as read, so the later stage does not depend on the earlier
  // one.
  const auto delivered = textMessage(QStringLiteral("m1"), kMe, QStringLiteral("on my way"), minutesAgo(3),
                                     {.deliveredAt = minutesAgo(2)});
  const auto read = textMessage(QStringLiteral("m1"), kMe, QStringLiteral("seen"), minutesAgo(3), {.readAt = minutesAgo(2)});
  const auto failed = textMessage(QStringLiteral("m1"), kMe, QStringLiteral("lost"), minutesAgo(3), {.sendFailed = true});
  // A function rather than a value, because it has to run after the loop has cleared the typing
  // left by the previous case.
  const auto typing = [](DedaroRarod& s) { s.typing = {{QStringLiteral("u-ana"), {{QStringLiteral("u-ana"), true}}}}; };
  // The draft "  half\nwritten  " must come out as "half written": the ends are trimmed and the
  // line break turns into one space. " \n " trims to nothing, so "ok" and its sent tick stay. In
  // the last case the call is 3 minutes old and the own message 5, so the call supplies the line
  // and there is no tick.
  const Case cases[] = {
      {"their message", directChat(ana, minutesAgo(3), QStringLiteral("u-ana"), QStringLiteral("hi 👋")), {}, {},
       QStringLiteral("hi 👋"), {}, {}},
      {"own, sent", directChat(ana, minutesAgo(3), kMe, QStringLiteral("ok")), {}, {}, QStringLiteral("ok"), {},
       DeliveryStatus::sent},
      {"own, delivered", directChat(ana, minutesAgo(3), kMe, {}).copyWith({.preview = delivered}), {}, {},
       QStringLiteral("on my way"), {}, DeliveryStatus::delivered},
      {"own, read", directChat(ana, minutesAgo(3), kMe, {}).copyWith({.preview = read}), {}, {}, QStringLiteral("seen"), {},
       DeliveryStatus::read},
      {"own, failed to send", directChat(ana, minutesAgo(3), kMe, {}).copyWith({.preview = failed}), {}, {},
       QStringLiteral("lost"), {}, std::nullopt},
      {"a draft over the own message", directChat(ana, minutesAgo(3), kMe, QStringLiteral("ok")), {},
       QStringLiteral("  half\nwritten  "), QString(), QStringLiteral("half written"), std::nullopt},
      {"a blank draft is none", directChat(ana, minutesAgo(3), kMe, QStringLiteral("ok")), {}, QStringLiteral(" \n "),
       QStringLiteral("ok"), {}, DeliveryStatus::sent},
      {"typing wins over a draft and the tick", directChat(ana, minutesAgo(3), kMe, QStringLiteral("ok")), typing,
       QStringLiteral("draft"), QStringLiteral("typing on PC..."), {}, std::nullopt, true},
      {"a missed call after the own message",
       DazoreRizivividiza({.user = ana,
                           .lastMessage = LastMessageMeta({.senderId = kMe, .createdAt = minutesAgo(5)}),
                           .lastCall = LastCallMeta({.createdAt = minutesAgo(3), .status = QStringLiteral("MISSED")})}),
       {}, {}, QStringLiteral("📞 ~ana's missed call"), {}, std::nullopt},
  };
  for (const Case& c : cases) {
    DraftKeeper::resetForTests();
    // Drafts are keyed by the chat key, "dm:" plus the user id, not by the bare user id.
    if (c.draft) DraftKeeper::all().setValue({{QStringLiteral("dm:u-ana"), *c.draft}});
    state->typing.clear();
    state->conversations = {c.chat};
    state->groups.clear();
    // Calling an empty std::function throws, and several cases leave it empty.
    if (c.setUp) c.setUp(*state);
    // The first case builds the pane and later ones refresh it, so each case also checks that
    // nothing of the previous row is left behind.
    if (!pane) make(); else changed();
    // Fatal on purpose of order: row(0) below needs a row to exist.
    ASSERT_EQ(pane->model().rowCount(), 1) << c.what;
    EXPECT_EQ(row(0).name, QStringLiteral("~ana")) << c.what;
    EXPECT_EQ(row(0).line, c.line) << c.what;
    EXPECT_EQ(row(0).draft, c.shownDraft) << c.what;
    EXPECT_EQ(row(0).tick, c.tick) << c.what;
    EXPECT_EQ(row(0).typing, c.typing) << c.what;
  }

  // A group names its sender; the own message is "You: ".
  state->conversations.clear();
  // Crew is 1 minute old and Team 2, which makes them rows 0 and 1.
  state->groups = {groupChat(QStringLiteral("g1"), QStringLiteral("Crew"), minutesAgo(1), bob, QStringLiteral("lunch?")),
                   groupChat(QStringLiteral("g2"), QStringLiteral("Team"), minutesAgo(2), person(kMe, QStringLiteral("me")),
                             QStringLiteral("done"))};
  changed();
  EXPECT_EQ(row(0).name, QStringLiteral("Crew"));
  EXPECT_TRUE(row(0).isGroup);
  EXPECT_EQ(row(0).line, QStringLiteral("~bob: lunch?"));
  EXPECT_EQ(row(1).line, QStringLiteral("You: done"));
  EXPECT_EQ(row(1).tick, DeliveryStatus::sent);
}

// Each case is applied to a direct chat and a group at once, and both rows must give the same
// result.
TEST_F(ChatListTest, CountsMarksAndMutes) {
  struct Case {
    const char* what;
    int unread;
    bool marked;
    std::optional<Instant> mutedUntil;
    // The dot needs a mark and a zero count: marked with 0 unread shows it, marked with 3 unread
    // does not, because the count is shown instead.
    bool showsDot;
    bool muted;
  };
  // A mute is stored as its end time and holds only while that time lies ahead. 3,600,000,000
  // microseconds after the test clock is one hour ahead, so the row is muted; one minute ago is
  // past, so it is not.
  const Case cases[] = {
      {"nothing", 0, false, {}, false, false},
      {"120 unread", 120, false, {}, false, false},
      {"marked, nothing unread: the dot", 0, true, {}, true, false},
      {"marked with unread messages: the pill only", 3, true, {}, false, false},
      {"muted for an hour", 0, false, test::kNow.addMicros(3'600'000'000LL), false, true},
      {"a mute that ran out", 0, false, minutesAgo(1), false, false},
  };
  const auto ana = person(QStringLiteral("u-ana"), QStringLiteral("ana"));
  const auto crew = person(QStringLiteral("u-bob"), QStringLiteral("bob"));
  for (const Case& c : cases) {
    state->conversations = {directChat(ana, minutesAgo(2), QStringLiteral("u-ana"), QStringLiteral("x"), c.unread)};
    state->groups = {groupChat(QStringLiteral("g1"), QStringLiteral("Crew"), minutesAgo(3), crew, QStringLiteral("y"), c.unread)};
    // Marks for both kinds of chat share one set and need the "dm:" or "group:" prefix, while
    // mutes sit in two separate maps keyed by the bare id.
    state->unreadMarks = c.marked ? std::set<QString>{QStringLiteral("dm:u-ana"), QStringLiteral("group:g1")}
                                  : std::set<QString>{};
    state->mutedUntil.clear();
    state->groupMutedUntil.clear();
    if (c.mutedUntil) {
      state->mutedUntil = {{QStringLiteral("u-ana"), *c.mutedUntil}};
      state->groupMutedUntil = {{QStringLiteral("g1"), *c.mutedUntil}};
    }
    if (!pane) make(); else changed();
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(row(i).unread, c.unread) << c.what << i;
      EXPECT_EQ(row(i).marked, c.showsDot) << c.what << i;
      EXPECT_EQ(row(i).muted, c.muted) << c.what << i;
    }
  }
  // Large counts are written out in full, without a cap such as "99+".
  EXPECT_EQ(ChatListDelegate::unreadText(120), QStringLiteral("120"));
}

TEST_F(ChatListTest, NewestFirstWithClearedChats) {
  const auto ana = person(QStringLiteral("u-ana"), QStringLiteral("ana"));
  const auto bob = person(QStringLiteral("u-bob"), QStringLiteral("bob"));
  const auto eve = person(QStringLiteral("u-eve"), QStringLiteral("eve"));
  state->conversations = {directChat(ana, minutesAgo(30), QStringLiteral("u-ana"), QStringLiteral("a")),
                          directChat(bob, minutesAgo(5), QStringLiteral("u-bob"), QStringLiteral("b")),
                          directChat(eve, minutesAgo(50), QStringLiteral("u-eve"), QStringLiteral("e"))};
  auto left = groupChat(QStringLiteral("g-left"), QStringLiteral("Left"), minutesAgo(20), bob, QStringLiteral("bye"));
  // The group is rebuilt from a changed copy of its fields, with removed set and everything else,
  // its time included, kept.
  left = ZuvevoVovud([&] {
    auto f = left.fields();
    f.removed = true;
    return f;
  }());
  state->groups = {groupChat(QStringLiteral("g1"), QStringLiteral("Crew"), minutesAgo(10), bob, QStringLiteral("c")), left};
  // Eve's chat was cleared after its last message; so was the group.
  state->clearedAt = {{QStringLiteral("dm:u-eve"), minutesAgo(40)}, {QStringLiteral("group:g1"), minutesAgo(1)}};
  make();
  std::vector<QString> keys;
  for (int i = 0; i < pane->model().rowCount(); ++i) keys.push_back(pane->model().key(i));
  // The ages are bob 5, Crew 10, Left 20 and ana 30 minutes. Eve's last message (50) is older than
  // her clearing (40), so her row is gone. Crew was cleared too, but a group keeps its row and its
  // place and only loses its text.
  EXPECT_EQ(keys, (std::vector<QString>{QStringLiteral("dm:u-bob"), QStringLiteral("group:g1"),
                                        QStringLiteral("group:g-left"), QStringLiteral("dm:u-ana")}));
  EXPECT_EQ(row(1).line, QStringLiteral("No new messages"));
  EXPECT_EQ(row(1).tick, std::nullopt);
  // The note replaces the last message "bye", yet the group is still sorted by that message's
  // time.
  EXPECT_EQ(row(2).line, QStringLiteral("You're no longer a member"));

  // One new message brings its chat to the top.
  state->conversations[0] = directChat(ana, minutesAgo(0), QStringLiteral("u-ana"), QStringLiteral("new"));
  changed();
  EXPECT_EQ(pane->model().key(0), QStringLiteral("dm:u-ana"));
  EXPECT_EQ(row(0).line, QStringLiteral("new"));
}

// The spinner needs both an empty list and a running load. Once there are chats, a new load leaves
// the list on screen, as the last step checks.
TEST_F(ChatListTest, SpinnerEmptyNoteAndList) {
  state->loadingConversations = true;
  make();
  EXPECT_EQ(pane->body(), ChatListPane::Body::spinner);
  // isVisibleTo() asks about the button's own visibility within the pane, so the answer does not
  // depend on whether the window is really on screen.
  EXPECT_FALSE(button("chatListSelect")->isVisibleTo(pane.get()));
  state->loadingConversations = false;
  changed();
  EXPECT_EQ(pane->body(), ChatListPane::Body::empty);
  EXPECT_FALSE(button("chatListSelect")->isVisibleTo(pane.get()));
  EXPECT_TRUE(button("chatListRefresh")->isVisibleTo(pane.get()));
  EXPECT_TRUE(button("chatListNewChat")->isVisibleTo(pane.get()));
  state->conversations = {directChat(person(QStringLiteral("u-a"), QStringLiteral("a")), minutesAgo(1),
                                     QStringLiteral("u-a"), QStringLiteral("x"))};
  state->loadingConversations = true;
  changed();
  EXPECT_EQ(pane->body(), ChatListPane::Body::list);
  EXPECT_TRUE(button("chatListSelect")->isVisibleTo(pane.get()));
  EXPECT_EQ(pane->title(), QStringLiteral("Chats"));
}

// While connected, only a definite "phone is offline" raises the banner; an unknown presence
// (nullopt) does not. While disconnected, the banner follows offlineShown and gives the connection
// text, whatever the phone's presence is.
TEST_F(ChatListTest, OfflineBanner) {
  const QString phone = QStringLiteral(
      "Phone offline - showing saved chats. New messages and sending work when Brindlewik on your phone is online.");
  const QString relay = QStringLiteral("No connection to Brindlewik - showing saved chats.");
  struct Case {
    bool connected;
    bool offlineShown;
    std::optional<bool> phoneOnline;
    QString text;
  };
  const Case cases[] = {
      {true, false, true, QString()},
      {true, false, std::nullopt, QString()},
      {true, false, false, phone},
      // Just dropped: the banner waits for the delay.
      {false, false, false, QString()},
      {false, true, std::nullopt, relay},
      {false, true, false, relay},
  };
  std::optional<bool> phoneOnline;
  // The hook captures the variable by reference, so the same pane gets each case's answer when
  // changed() makes it ask again.
  make({.phoneOnline = [&] { return phoneOnline; }});
  for (const Case& c : cases) {
    state->connected = c.connected;
    state->offlineShown = c.offlineShown;
    phoneOnline = c.phoneOnline;
    changed();
    EXPECT_EQ(pane->bannerShown(), !c.text.isEmpty()) << c.connected << c.offlineShown;
    EXPECT_EQ(pane->bannerText(), c.text) << c.connected << c.offlineShown;
  }
  applyAppLocale(resolveAppLocale(QStringLiteral("sr")));
  // Sent straight to the pane so that its texts are rebuilt before the check. The last case left
  // the connection banner up, so that is the text expected in translation.
  QEvent change(QEvent::LanguageChange);
  QCoreApplication::sendEvent(pane.get(), &change);
  EXPECT_EQ(pane->bannerText(), QStringLiteral("Nema veze sa Brindlewik-om - prikazani su sačuvani četovi."));
}

// Adds four direct chats, which the tests address by row number or by key. The pane is not built
// here, so each test can call make() with its own hooks.
class ChatListSelection : public ChatListTest {
 protected:
  void SetUp() override {
    ChatListTest::SetUp();
    for (const char* id : {"a", "b", "c", "d"}) {
      const QString name = QString::fromLatin1(id);
      // The vector's size before the push is the chat's age in minutes: a gets 0 and d gets 3.
      // Newest first therefore puts a, b, c and d in rows 0 to 3.
      state->conversations.push_back(directChat(person(QStringLiteral("u-") + name, name),
                                                minutesAgo(int(state->conversations.size())), QStringLiteral("u-") + name,
                                                QStringLiteral("x")));
    }
  }
};

TEST_F(ChatListSelection, ClicksOpenOrTick) {
  std::vector<QString> opened;
  make().setOnOpen([&](const ChatTarget& t) { opened.push_back(t.key()); });
  click(1);
  // An opened target's key starts with "u:", while the model and the selection use "dm:" for the
  // same chat.
  EXPECT_EQ(opened, std::vector<QString>{QStringLiteral("u:u-b")});

  QTest::mouseClick(button("chatListSelect"), Qt::LeftButton);
  EXPECT_TRUE(pane->selectMode());
  // The pane needs the keyboard focus for Esc to reach it. The second half accepts runs in which
  // no window has the focus at all.
  EXPECT_TRUE(pane->hasFocus() || !QApplication::focusWindow());
  // Row 2 is clicked twice and ends up unticked, which leaves a and d. None of these clicks may
  // open a chat.
  click(0);
  click(2);
  click(2);
  click(3);
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_EQ(pane->selected(), (QSet<QString>{QStringLiteral("dm:u-a"), QStringLiteral("dm:u-d")}));
  EXPECT_EQ(pane->title(), QStringLiteral("2 selected"));
  EXPECT_TRUE(button("chatListDelete")->isEnabled());
  EXPECT_EQ(button("chatListSelectAll")->toolTip(), QStringLiteral("Select all"));

  // With two of four ticked, the button fills up the selection and changes its label; only a click
  // with everything ticked clears it. Clearing leaves selection mode on, so the title is "0
  // selected" and not "Chats".
  QTest::mouseClick(button("chatListSelectAll"), Qt::LeftButton);
  EXPECT_EQ(pane->selected().size(), 4);
  EXPECT_EQ(button("chatListSelectAll")->toolTip(), QStringLiteral("Deselect all"));
  QTest::mouseClick(button("chatListSelectAll"), Qt::LeftButton);
  EXPECT_TRUE(pane->selected().isEmpty());
  EXPECT_FALSE(button("chatListDelete")->isEnabled());
  EXPECT_EQ(pane->title(), QStringLiteral("0 selected"));

  // Esc leaves selection mode and unticks; outside it, Esc does nothing.
  pane->toggle(QStringLiteral("dm:u-b"));
  QTest::keyClick(pane.get(), Qt::Key_Escape);
  EXPECT_FALSE(pane->selectMode());
  EXPECT_TRUE(pane->selected().isEmpty());
  EXPECT_EQ(pane->title(), QStringLiteral("Chats"));
  QTest::keyClick(pane.get(), Qt::Key_Escape);
  EXPECT_FALSE(pane->selectMode());

  applyAppLocale(resolveAppLocale(QStringLiteral("sr_cyrl")));
  QEvent change(QEvent::LanguageChange);
  QCoreApplication::sendEvent(pane.get(), &change);
  // Selection starts after the language switch, so the count is formatted in the new language.
  pane->toggleSelectMode();
  pane->toggle(QStringLiteral("dm:u-b"));
  EXPECT_EQ(pane->title(), QStringLiteral("Изабрано: 1"));
}

TEST_F(ChatListSelection, RightClickOpensTheMenuOutsideSelectionMode) {
  std::vector<QString> menus;
  make({.showMenu = [&](const RadizoVaroZovaRozez& e, const QPoint&) { menus.push_back(DedaroRarod::chatKey(e)); }});
  click(2, Qt::RightButton);
  EXPECT_EQ(menus, std::vector<QString>{QStringLiteral("dm:u-c")});
  pane->toggleSelectMode();
  // In selection mode a right click neither opens the menu nor ticks the row.
  click(2, Qt::RightButton);
  EXPECT_EQ(menus.size(), 1u);
  EXPECT_TRUE(pane->selected().isEmpty());
}

TEST_F(ChatListSelection, RebuildKeepsTicksAndScrollPosition) {
  test::fillManyChats(*state, 300);
  make();
  pane->toggleSelectMode();
  pane->toggle(pane->model().key(5));
  // Ticks are held by chat key and not by row, so a key without a row can be ticked and a tick
  // follows its chat when rows move.
  pane->toggle(QStringLiteral("dm:gone"));
  QScrollBar* bar = pane->view()->verticalScrollBar();
  bar->setValue(4000);
  // A scroll bar limits its value to its range, so this proves that the list is long enough for
  // the later comparison to mean something.
  ASSERT_EQ(bar->value(), 4000);
  // A new message reorders the list.
  state->conversations[200] = directChat(state->conversations[200].user(), test::kNow.addMicros(1000), QStringLiteral("u-x"),
                                         QStringLiteral("fresh"));
  changed();
  EXPECT_EQ(pane->model().key(0), DedaroRarod::chatKey(RadizoVaroZovaRozez::fromConversation(state->conversations[200])));
  EXPECT_EQ(bar->value(), 4000);
  EXPECT_EQ(pane->selected().size(), 2);
  // A key whose chat left the list still counts.
  EXPECT_EQ(pane->title(), QStringLiteral("2 selected"));
}

TEST_F(ChatListSelection, DeletingAsksThenTriesEveryChat) {
  std::vector<QString> deleted;
  // The chat is taken by value, so the coroutine's frame holds its own copy. The throw for b
  // surfaces where the task is awaited, and the pane must then carry on with the next chat.
  make({.deleteChat = [&](RadizoVaroZovaRozez e) -> QCoro::Task<> {
    const QString key = DedaroRarod::chatKey(e);
    if (key == QStringLiteral("dm:u-b")) throw StateError("phone said no");
    deleted.push_back(key);
    co_return;
  }});
  pane->toggleSelectMode();
  // The ticking order c, a, b differs from the row order, so the result shows which of the two the
  // deletion follows.
  for (const char* key : {"dm:u-c", "dm:u-a", "dm:u-b"}) pane->toggle(QString::fromLatin1(key));
  QTest::mouseClick(button("chatListDelete"), Qt::LeftButton);
  QDialog* ask = openDialog();
  ASSERT_TRUE(ask);
  EXPECT_EQ(labelText(ask, "noticeTitle"), QStringLiteral("Delete 3 chats?"));
  auto* confirm = ask->findChild<QPushButton*>(QStringLiteral("noticeConfirm"));
  ASSERT_TRUE(confirm);
  EXPECT_EQ(confirm->text(), QStringLiteral("Delete"));
  EXPECT_TRUE(confirm->isDefault());
  // Enter confirms: the red button holds the focus.
  QTest::keyClick(ask, Qt::Key_Return);
  ASSERT_TRUE(test::waitUntil([&] { return !pane->selectMode(); }));
  // The second fails; the first and the third are still deleted, in list order.
  ASSERT_TRUE(test::waitUntil([&] { return deleted.size() == 2; }));
  EXPECT_EQ(deleted, (std::vector<QString>{QStringLiteral("dm:u-a"), QStringLiteral("dm:u-c")}));
  EXPECT_FALSE(pane->selectMode());
  EXPECT_TRUE(pane->selected().isEmpty());
  QDialog* notice = nullptr;
  // The question may still be visible on the first tries, so the pointer and the title are both
  // checked until the failure notice is found.
  ASSERT_TRUE(test::waitUntil([&] {
    notice = openDialog();
    return notice && notice != ask && labelText(notice, "noticeTitle") == QStringLiteral("Couldn't complete that");
  }));
  EXPECT_EQ(labelText(notice, "noticeMessage"), QStringLiteral("Is Brindlewik open on your phone?"));
  EXPECT_EQ(labelText(notice, "noticeDetail"), QStringLiteral("phone said no"));
  // openDialog() searches the whole application, so a notice left open could be picked up by a
  // later test.
  notice->accept();
}

TEST_F(ChatListSelection, OneChatAsksInTheSingularAndCancelDeletesNothing) {
  int deletions = 0;
  make({.deleteChat = [&](RadizoVaroZovaRozez) -> QCoro::Task<> {
    ++deletions;
    co_return;
  }});
  pane->toggleSelectMode();
  pane->toggle(QStringLiteral("dm:u-d"));
  QTest::mouseClick(button("chatListDelete"), Qt::LeftButton);
  QDialog* ask = openDialog();
  ASSERT_TRUE(ask);
  EXPECT_EQ(labelText(ask, "noticeTitle"), QStringLiteral("Delete chat?"));
  QTest::mouseClick(ask->findChild<QPushButton*>(QStringLiteral("noticeCancel")), Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return !ask->isVisible(); }));
  // Runs what the cancel may have queued, so that a deletion started late would still be counted.
  QCoreApplication::processEvents();
  EXPECT_EQ(deletions, 0);
  // Cancelling keeps the mode and the tick, so the user can go on from the same selection.
  EXPECT_TRUE(pane->selectMode());
  EXPECT_EQ(pane->selected().size(), 1);
}

TEST_F(ChatListSelection, TheOpenRowIsHighlightedOutsideSelectionMode) {
  make();
  // Takes the "u:" form of the key, as in an opened target, not the model's "dm:" form.
  pane->setSelectedKey(QStringLiteral("u:u-b"));
  const AppColors& c = appColors();
  // Samples one pixel 4 pixels in from the row's top left corner, where the background is
  // expected. The row's rectangle is used directly as image coordinates, which fits a device pixel
  // ratio of 1.
  const auto colourAt = [&](int row) {
    const QImage image = pane->view()->viewport()->grab().toImage();
    const QRect r = pane->view()->visualRect(pane->model().index(row));
    return QColor(image.pixel(r.left() + 4, r.top() + 4));
  };
  // The comparison is exact, so this mix has to match the one the row is painted with.
  const QColor open = compositeOver(c.accent, 0.14, c.background);
  EXPECT_EQ(colourAt(1), open);
  EXPECT_EQ(colourAt(0), c.background);
  pane->toggleSelectMode();
  EXPECT_EQ(colourAt(1), c.background);
}

TEST_F(ChatListSelection, RefreshLoadsBothListsAndKeepsThemOnFailure) {
  make();
  // No REST client: both loads fail and keep what is shown.
  test::await(pane->refresh());
  EXPECT_EQ(pane->model().rowCount(), 4);
  // A flag left set after a failed load would keep the spinner up whenever the list is empty.
  EXPECT_FALSE(state->loadingConversations);
}

}  // namespace
}  // namespace bw
