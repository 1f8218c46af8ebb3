// The message menu, its dialogs, selection and the pinned bar on a chat page over the real central
// state against the service double: reactions, pins and deletions travel through the engine to
// Bob's scripted phone, reports and read marks to the double's REST API.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include "app/screens/chat/bubbles/album_bubble.h"
#include "app/screens/chat/page/message_dialogs.h"
#include "app/services/core/detached.h"
#include "app/screens/chat/page/pinned_bar.h"
#include "app/screens/chat/page/selection_bar.h"
#include "app/widgets/icon_button.h"
#include "app/widgets/notice_dialog.h"
#include "tests/screens/chat/album_tiles.h"
#include "tests/screens/chat/chat_e2e_fixture.h"

namespace bw::test {
namespace {

// Registered while the program's globals are set up, so googletest starts the service double
// before the first test. The framework takes ownership of the environment, and the variable merely
// gives the call a place to run.
[[maybe_unused]] auto* const kDouble = ::testing::AddGlobalTestEnvironment(new ServiceDoubleEnvironment);

// Menus and dialogs are windows of their own, so the search covers the application's widgets and
// not the page's children. Hidden ones are passed over, so a closed dialog that still exists does
// not count. Gives null when nothing fits.
template <typename W = QWidget>
W* visibleNamed(const QString& name) {
  for (QWidget* w : QApplication::allWidgets()) {
    if (w->objectName() == name && w->isVisible()) {
      if (auto* typed = qobject_cast<W*>(w)) return typed;
    }
  }
  return nullptr;
}

// openWith must come first, since the other helpers work on its page. A test then opens a menu
// with rightClick or choose, picks an entry, and waits for the outcome with dialog, takeNotice or
// a look at shown. Waiting helpers record a failure and give null, so callers assert on the
// pointer.
class MessageActionsE2e : public ChatE2eTest {
 protected:
  // Bob's chat with these messages stored, open on its timeline.
  ConversationDetailScreen* openWith(const std::vector<Json>& items) {
    // The messages go into the store before the page is made, so its first load finds them.
    for (const Json& i : items) state->messageStore->put(QStringLiteral("dm:u-bob"), i);
    ZevovoDoze::Fields bob;
    bob.id = QStringLiteral("u-bob");
    bob.username = QStringLiteral("bob");
    navigator = std::make_unique<Navigator>();
    navigator->resize(900, 700);
    page = new ConversationDetailScreen(state.get(), ZevovoDoze(bob));
    navigator->setRoot(page);
    navigator->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(navigator.get()));
    // With no messages there is no timeline to wait for, so an empty list ends the wait at once.
    EXPECT_TRUE(waitUntil([&] { return page->area() == ConversationDetailScreen::Area::timeline || items.empty(); }, 20s));
    return page;
  }
  // Looks the message up afresh on each call and gives a copy, so a test sees the present state.
  // It is empty once the message has left the page.
  std::optional<RerazuRoziviv> shown(const QString& id) {
    return MessageActions::findTarget(page->messages(), id);
  }
  // A user's reaction to a shown message, copied out of the message it points into.
  std::optional<QString> reactionOf(const QString& id, const QString& user) {
    // The copy needs a name here: find() returns a pointer into it, which would dangle if the
    // temporary ended with its statement.
    const std::optional<RerazuRoziviv> message = shown(id);
    const QString* reaction = message ? message->reactions().find(user) : nullptr;
    if (!reaction) return std::nullopt;
    return *reaction;
  }
  // A right-click on the message's bubble, as a mouse gives it; the menu that opens.
  QMenu* rightClick(const QString& id, bool mine) {
    ChatTimelineView* list = page->list();
    std::optional<QRectF> row;
    // The row has no rectangle until the list has laid it out, so the position is awaited and
    // stored by the same lambda.
    EXPECT_TRUE(waitUntil([&] { return (row = list->visibleRect(id)).has_value(); })) << id.toStdString() << " rows "
        << list->rows().size() << " first " << (list->rows().empty() ? "" : list->rows()[0].key.toStdString())
        << " height " << list->viewport()->height();
    if (!row) return nullptr;
    // Own bubbles stand at the right and others at the left, so the click goes 40 px in from that
    // side. In a row from 0 to 900 that is x = 860 or x = 40, 18 px above the bottom.
    const QPoint at(int(mine ? row->right() - 40 : row->left() + 40), int(row->bottom() - 18));
    // The press alone opens the menu; no release is sent.
    QTest::mousePress(list->viewport(), Qt::RightButton, {}, at);
    QMenu* menu = nullptr;
    EXPECT_TRUE(waitUntil([&] { return (menu = visibleNamed<QMenu>(QStringLiteral("messageMenu"))) != nullptr; }))
        << "no menu on " << id.toStdString();
    return menu;
  }
  // Opens the menu (directly, at the list's corner) and picks an entry by its value.
  void choose(const QString& id, const QString& value) {
    // A failed assertion in this helper ends the helper and not the test, which goes on to its
    // next check with a failure recorded.
    const auto message = shown(id);
    ASSERT_TRUE(message) << id.toStdString();
    // The task is left to run by itself because it waits for the menu's answer, and that answer
    // comes from the pick below. Waiting for it here would block the test.
    detached(page->actions().showMessageMenu(*message, page->list()->mapTo(page->window(), QPoint(40, 40))));
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (menu = visibleNamed<QMenu>(QStringLiteral("messageMenu"))) != nullptr; }));
    pick(menu, value);
  }
  // Collects the entries that carry a value, in menu order. Entries without one are left out, and
  // the reactions do not appear because pick reaches them as buttons.
  static std::vector<std::string> values(QMenu* menu) {
    std::vector<std::string> out;
    for (QAction* a : menu->actions()) {
      if (a->data().isValid()) out.push_back(a->data().toString().toStdString());
    }
    return out;
  }
  // A menu has two kinds of choices. Values beginning with "react" are the names of buttons inside
  // it; all others are the data of its actions, clicked at the middle of their drawn area. An
  // unknown value is recorded as a failure.
  static void pick(QMenu* menu, const QString& value) {
    if (value.startsWith(QStringLiteral("react"))) {
      auto* button = menu->findChild<QAbstractButton*>(value);
      ASSERT_TRUE(button) << value.toStdString();
      QTest::mouseClick(button, Qt::LeftButton);
      return;
    }
    for (QAction* a : menu->actions()) {
      if (a->data().toString() == value) {
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
        // Leaves at once, because the click may close the menu whose actions the loop walks.
        return;
      }
    }
    ADD_FAILURE() << "no entry " << value.toStdString();
  }
  static QDialog* dialog(const char* name) {
    QDialog* d = nullptr;
    EXPECT_TRUE(waitUntil([&] { return (d = visibleNamed<QDialog>(QString::fromLatin1(name))) != nullptr; })) << name;
    return d;
  }
  static std::vector<std::string> choices(QDialog* d) {
    std::vector<std::string> out;
    for (auto* row : d->findChildren<DialogRow*>()) out.push_back(row->text().toStdString());
    return out;
  }
  // The notice now open: its title and message; it is closed.
  std::pair<std::string, std::string> takeNotice() {
    QDialog* notice = nullptr;
    EXPECT_TRUE(waitUntil([&] { return (notice = currentNotice(page)) != nullptr; }, 20s)) << "no notice";
    // Two empty strings let the caller's comparison fail in the normal way instead of reading
    // through a null pointer.
    if (!notice) return {};
    // The texts are copied before the notice is accepted, since its labels need not outlive that.
    std::pair<std::string, std::string> out{
        notice->findChild<QLabel*>(QStringLiteral("noticeTitle"))->text().toStdString(),
        notice->findChild<QLabel*>(QStringLiteral("noticeMessage"))->text().toStdString()};
    if (auto* detail = notice->findChild<QLabel*>(QStringLiteral("noticeDetail"))) out.second += " | " + detail->text().toStdString();
    notice->accept();
    // Lets the work that follows the closing run before the test goes on to its next step.
    QCoreApplication::processEvents();
    return out;
  }
  // Scripts one answer of Bob's phone, so one send is refused and the next is accepted. It must be
  // called before the action meant to fail.
  void refuseNextToBob() {
    service().control(QStringLiteral("deviceAcks"),
                      {{"userId", "u-bob"}, {"deviceId", "phone"}, {"acks", Json::array({{{"error", "recipient_blocked"}}})}});
  }
  // Four pictures Bob sent as one album, "a-0" to "a-3", open on the timeline.
  void openAlbumOfFour(std::vector<Json> items = {}) {
    for (int i = 0; i < 4; ++i) {
      const std::string n = std::to_string(i);
      // The album ids run from "batch#0" to "batch#3": the part before the sign is shared and the
      // number gives the place in the album. The times lie one second apart in the same order, and
      // there is no text.
      items.push_back(item("a-" + n, "u-bob", "u-me", "2026-03-01T10:00:0" + n + ".000Z",
                           {{"text", nullptr}, {"mediaType", "IMAGE"},
                            {"media", {{"albumId", "batch#" + n}, {"mimeType", "image/png"}}}}));
    }
    openWith(items);
  }
  // The middle of the album's tile `index`, in the list's viewport.
  QPoint tileCentre(int index) {
    ChatTimelineView* list = page->list();
    EXPECT_TRUE(waitUntil([&] { return list->visibleRect(QStringLiteral("a-0")).has_value(); }));
    const std::optional<QPoint> at = albumTileCentre(*list, QStringLiteral("a-0"), index);
    EXPECT_TRUE(at) << "tile " << index;
    // A missing tile has been recorded as a failure by now, and the caller gets the point (0, 0).
    return at.value_or(QPoint());
  }
  // Picks the matching requests out of the double's log without emptying it, so it can be called
  // again and again inside a wait.
  static Json requestsTo(const char* method, const std::string& path) {
    Json out = Json::array();
    for (const Json& r : service().requests()) {
      if (r["method"] == method && r["path"] == path) out.push_back(r);
    }
    return out;
  }

  // Null until openWith has run. A test that deletes the page has to set it to null again.
  ConversationDetailScreen* page = nullptr;
};

const Json kOwnText = {{"text", "my words"}};

TEST_F(MessageActionsE2e, TheMenuOfARightClickReactsAndAFailedReactionIsShownAgainWithItsNotice) {
  openWith({item("m-bob", "u-bob", "u-me", "2026-03-01T10:00:00.000Z"),
            item("m-own", "u-me", "u-bob", "2026-03-01T10:01:00.000Z", kOwnText)});
  // Others' messages can be reported; own ones not.
  QMenu* theirs = rightClick(QStringLiteral("m-bob"), false);
  ASSERT_TRUE(theirs);
  EXPECT_EQ(values(theirs), (std::vector<std::string>{"pin", "copy", "reply", "select", "delete", "report"}));
  theirs->close();
  // The first menu must be gone before the second is opened, or the search by name could find the
  // old one.
  ASSERT_TRUE(waitUntil([] { return !visibleNamed<QMenu>(QStringLiteral("messageMenu")); }));
  QMenu* own = rightClick(QStringLiteral("m-own"), true);
  ASSERT_TRUE(own);
  EXPECT_EQ(values(own), (std::vector<std::string>{"pin", "copy", "reply", "select", "delete"}));

  // Bob's phone refuses: the message shows its old reactions again, with the notice.
  refuseNextToBob();
  // The own message's menu is still open from the check above. The refusal was scripted before
  // this click, so it meets this reaction.
  pick(own, QStringLiteral("react:\U0001F44D"));
  EXPECT_EQ(takeNotice(), (std::pair<std::string, std::string>{"Couldn't react", "recipient_blocked"}));
  EXPECT_TRUE(shown(QStringLiteral("m-own"))->reactions().isEmpty());

  // Accepted, then the same quick emoji again removes it.
  choose(QStringLiteral("m-own"), QStringLiteral("react:\U0001F44D"));
  ASSERT_TRUE(waitUntil([&] { return reactionOf(QStringLiteral("m-own"), QStringLiteral("u-me")) == QStringLiteral("\U0001F44D"); }, 20s));
  ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("m-own"))->reactions().size() == 1; }));
  // Runs what the first reaction still has queued before the menu is opened for the second.
  QCoreApplication::processEvents();
  choose(QStringLiteral("m-own"), QStringLiteral("react:\U0001F44D"));
  EXPECT_TRUE(waitUntil([&] { return shown(QStringLiteral("m-own"))->reactions().isEmpty(); }, 20s));
  // Neither the accepted reaction nor its removal left a notice behind.
  EXPECT_FALSE(currentNotice(page));

  // "More reactions" goes through the picker; the current emoji picked there is sent again.
  int picked = 0;
  // Stands in for the emoji picker with a task that answers at once, so no dialog has to be
  // driven. The counter shows that the picker was used exactly once.
  page->actions().pickEmojiDialog = [&picked](QWidget*) -> QCoro::Task<std::optional<QString>> {
    ++picked;
    co_return QStringLiteral("\U0001F525");
  };
  choose(QStringLiteral("m-bob"), QStringLiteral("react-more"));
  EXPECT_TRUE(waitUntil([&] { return reactionOf(QStringLiteral("m-bob"), QStringLiteral("u-me")) == QStringLiteral("\U0001F525"); }, 20s));
  EXPECT_EQ(picked, 1);
}

TEST_F(MessageActionsE2e, TheReactionsDialogListsEveryoneAndTheOwnRowRemovesTheOwnReaction) {
  // Both people chose the same emoji, so the dialog shows a single group with the count 2.
  openWith({item("m-bob", "u-bob", "u-me", "2026-03-01T10:00:00.000Z",
                 {{"reactions", {{"u-bob", "\U0001F602"}, {"u-me", "\U0001F602"}}}})});
  detached(page->actions().showReactionDetails(*shown(QStringLiteral("m-bob"))));
  QDialog* d = dialog("reactionsDialog");
  ASSERT_TRUE(d);
  std::vector<std::string> names;
  for (auto* l : d->findChildren<QLabel*>(QStringLiteral("personName"))) names.push_back(l->text().toStdString());
  // The own row comes last and is named "You" instead of by the user's name.
  EXPECT_EQ(names, (std::vector<std::string>{"bob", "You"}));
  EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("reactionGroup"))->text(), QStringLiteral("\U0001F602 2"));
  // The focus starts on the close button and not on the own row, where a click removes the
  // reaction.
  EXPECT_EQ(d->focusWidget(), d->findChild<QPushButton*>(QStringLiteral("dialogClose")));
  auto* own = d->findChild<QAbstractButton*>(QStringLiteral("ownReaction"));
  ASSERT_TRUE(own);
  QTest::mouseClick(own, Qt::LeftButton);
  // One reaction is left, and the next check shows that it is Bob's, so the own row removed
  // nothing else.
  EXPECT_TRUE(waitUntil([&] { return shown(QStringLiteral("m-bob"))->reactions().size() == 1; }, 20s));
  EXPECT_EQ(*shown(QStringLiteral("m-bob"))->reactions().find(QStringLiteral("u-bob")), QStringLiteral("\U0001F602"));
}

TEST_F(MessageActionsE2e, ThePinnedBarFollowsPinsUnpinsAndAPinFromBobsPhone) {
  openWith({item("m-1", "u-bob", "u-me", "2026-03-01T10:00:00.000Z", {{"text", "first\nline"}}),
            item("m-2", "u-bob", "u-me", "2026-03-01T10:01:00.000Z", {{"text", "second"}})});
  PinnedBar* bar = page->pinnedBar();
  EXPECT_FALSE(bar->isVisible());

  choose(QStringLiteral("m-1"), QStringLiteral("pin"));
  ASSERT_TRUE(waitUntil([&] { return bar->isVisible(); }, 20s));
  // The bar has one line, so the line break in the text is shown as a space.
  EXPECT_EQ(bar->preview(), QStringLiteral("first line"));

  // Bob pins the newer one from his phone: the engine keeps one pin per chat.
  const Json sent = service().control(QStringLiteral("deviceSend"),
                                      {{"userId", "u-bob"}, {"mediaType", "PIN"}, {"body", {{"target", "m-2"}, {"pinned", true}}}});
  ASSERT_EQ(sent["delivered"], true) << sent.dump();
  ASSERT_TRUE(waitUntil([&] { return bar->message() && bar->message()->id() == QStringLiteral("m-2"); }, 20s));

  // A refused unpin leaves the bar and says so; an accepted one empties it.
  refuseNextToBob();
  QTest::mouseClick(bar->unpinButton(), Qt::LeftButton);
  EXPECT_EQ(takeNotice(), (std::pair<std::string, std::string>{"Couldn't unpin message", "recipient_blocked"}));
  EXPECT_EQ(bar->message()->id(), QStringLiteral("m-2"));
  // The scripted refusal was used up by the first click, so the same button now succeeds.
  QTest::mouseClick(bar->unpinButton(), Qt::LeftButton);
  EXPECT_TRUE(waitUntil([&] { return !bar->isVisible(); }, 20s));
}

// Covers the three outcomes of a deletion: refused, done for everyone and done for one side. The
// choices offered depend on who wrote the message.
TEST_F(MessageActionsE2e, TheDeleteDialogOffersEveryoneOnlyOnOwnLiveMessagesAndARefusalKeepsTheMessage) {
  openWith({item("m-bob", "u-bob", "u-me", "2026-03-01T10:00:00.000Z"),
            item("m-own", "u-me", "u-bob", "2026-03-01T10:01:00.000Z", kOwnText)});
  // Bob's message: only for me; Cancel changes nothing.
  choose(QStringLiteral("m-bob"), QStringLiteral("delete"));
  QDialog* d = dialog("deleteDialog");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->windowTitle(), QStringLiteral("Delete message?"));
  EXPECT_EQ(choices(d), (std::vector<std::string>{"Delete for me", "Cancel"}));
  QTest::mouseClick(d->findChild<DialogRow*>(QStringLiteral("deleteCancel")), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([] { return !visibleNamed<QDialog>(QStringLiteral("deleteDialog")); }));

  // The own message, replied to: for everyone is offered; the phone refuses, the message stays.
  page->actions()._replyTo = shown(QStringLiteral("m-own"));
  choose(QStringLiteral("m-own"), QStringLiteral("delete"));
  d = dialog("deleteDialog");
  ASSERT_TRUE(d);
  EXPECT_EQ(choices(d), (std::vector<std::string>{"Delete for me", "Delete for everyone", "Cancel"}));
  refuseNextToBob();
  QTest::mouseClick(d->findChild<DialogRow*>(QStringLiteral("deleteForEveryone")), Qt::LeftButton);
  EXPECT_EQ(takeNotice(), (std::pair<std::string, std::string>{"Couldn't delete message", "recipient_blocked"}));
  EXPECT_FALSE(page->actions()._replyTo) << "the reply ended before the deletion";
  EXPECT_FALSE(shown(QStringLiteral("m-own"))->deleted());

  choose(QStringLiteral("m-own"), QStringLiteral("delete"));
  d = dialog("deleteDialog");
  ASSERT_TRUE(d);
  QTest::mouseClick(d->findChild<DialogRow*>(QStringLiteral("deleteForEveryone")), Qt::LeftButton);
  // A message deleted for everyone stays in the chat and is marked as deleted, whereas one deleted
  // for me is no longer found at all.
  EXPECT_TRUE(waitUntil([&] { return shown(QStringLiteral("m-own"))->deleted(); }, 20s));

  // For me: the message leaves this computer only.
  choose(QStringLiteral("m-bob"), QStringLiteral("delete"));
  d = dialog("deleteDialog");
  ASSERT_TRUE(d);
  QTest::mouseClick(d->findChild<DialogRow*>(QStringLiteral("deleteForMe")), Qt::LeftButton);
  EXPECT_TRUE(waitUntil([&] { return !shown(QStringLiteral("m-bob")); }, 20s));
}

TEST_F(MessageActionsE2e, AReportSendsItsTrimmedDetailsOrNoneAndAFailureShowsTheErrorUnchanged) {
  openWith({item("m-bob", "u-bob", "u-me", "2026-03-01T10:00:00.000Z", {{"text", "rude"}})});
  // An empty reason means that the request must carry no such field, which is not the same as an
  // empty text.
  struct Case {
    const char* name;
    const char* typed;
    const char* button;
    int reports;
    std::optional<std::string> reason;
  };
  const std::vector<Case> cases = {
      {"cancelled", "spam", "reportCancel", 0, std::nullopt},
      {"blank details", "   \n ", "reportSend", 1, std::nullopt},
      {"details", "  spam\n", "reportSend", 1, "spam"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log has to start empty for each case: the last two both expect one report, and the
    // earlier one would otherwise be counted again.
    service().requests(true);
    choose(QStringLiteral("m-bob"), QStringLiteral("report"));
    QDialog* d = dialog("reportDialog");
    ASSERT_TRUE(d);
    d->findChild<QPlainTextEdit*>(QStringLiteral("reportDetails"))->setPlainText(QString::fromUtf8(c.typed));
    QTest::mouseClick(d->findChild<QPushButton*>(QString::fromLatin1(c.button)), Qt::LeftButton);
    if (c.reports) {
      ASSERT_TRUE(waitUntil([] { return !requestsTo("POST", "/reports").empty(); }, 20s));
      ASSERT_TRUE(waitUntil([] { return visibleNamed<QLabel>(QStringLiteral("floatingNote")) != nullptr; }, 20s));
      EXPECT_EQ(visibleNamed<QLabel>(QStringLiteral("floatingNote"))->text(),
                QStringLiteral("Reported - thanks for letting us know."));
    } else {
      ASSERT_TRUE(waitUntil([] { return !visibleNamed<QDialog>(QStringLiteral("reportDialog")); }));
      // Nothing signals that a request was not sent, so a short pause gives an unwanted report
      // time to arrive before zero is checked.
      QTest::qWait(100);
    }
    const Json filed = requestsTo("POST", "/reports");
    ASSERT_EQ(int(filed.size()), c.reports);
    if (c.reports) {
      // A missing field is turned into an empty optional, so blank details and trimmed ones go
      // through the same comparison: "  spam" with its line break must arrive as "spam".
      EXPECT_EQ(filed[0]["json"].contains("reason") ? std::optional(filed[0]["json"]["reason"].get<std::string>()) : std::nullopt,
                c.reason);
    }
  }
  // Only the next report is answered with the error. Its text must reach the notice word for word,
  // without being wrapped or shortened.
  service().scriptOne(QStringLiteral("POST /reports"), {{"status", 400}, {"json", {{"error", "Bad state: refused"}}}});
  choose(QStringLiteral("m-bob"), QStringLiteral("report"));
  QDialog* d = dialog("reportDialog");
  ASSERT_TRUE(d);
  QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("reportSend")), Qt::LeftButton);
  EXPECT_EQ(takeNotice(), (std::pair<std::string, std::string>{"Couldn't report", "Bad state: refused"}));
}

TEST_F(MessageActionsE2e, SelectedMessagesOwnAndOthersAreDeletedTogether) {
  openWith({item("m-bob", "u-bob", "u-me", "2026-03-01T10:00:00.000Z"),
            item("m-own1", "u-me", "u-bob", "2026-03-01T10:01:00.000Z", kOwnText),
            item("m-own2", "u-me", "u-bob", "2026-03-01T10:02:00.000Z", kOwnText)});
  choose(QStringLiteral("m-own1"), QStringLiteral("select"));
  SelectionBar* bar = page->selectionBar();
  ASSERT_TRUE(waitUntil([&] { return bar->isVisible(); }));
  // The selection bar takes the header's place, so the two are checked as a pair here and again
  // when the selection ends.
  EXPECT_FALSE(page->header()->isVisible());
  EXPECT_EQ(bar->title()->text(), QStringLiteral("1 selected"));

  // In selection mode a click on a row selects it; a right-click opens no menu.
  std::optional<QRectF> row = page->list()->visibleRect(QStringLiteral("m-own2"));
  ASSERT_TRUE(row);
  // Both buttons go to the same row. The left click adds it, and the count of 2 below shows that
  // the right press neither opened a menu nor took the row out again.
  QTest::mouseClick(page->list()->viewport(), Qt::LeftButton, {}, row->center().toPoint());
  QTest::mousePress(page->list()->viewport(), Qt::RightButton, {}, row->center().toPoint());
  QTest::qWait(50);
  EXPECT_FALSE(visibleNamed<QMenu>(QStringLiteral("messageMenu")));
  EXPECT_EQ(bar->title()->text(), QStringLiteral("2 selected"));

  // Two own messages: for everyone is offered; Cancel keeps the selection.
  QTest::mouseClick(bar->deleteButton(), Qt::LeftButton);
  QDialog* d = dialog("deleteDialog");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->windowTitle(), QStringLiteral("Delete 2 messages?"));
  EXPECT_EQ(choices(d), (std::vector<std::string>{"Delete for me", "Delete for everyone", "Cancel"}));
  QTest::mouseClick(d->findChild<DialogRow*>(QStringLiteral("deleteCancel")), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([] { return !visibleNamed<QDialog>(QStringLiteral("deleteDialog")); }));
  EXPECT_EQ(page->actions()._selected.size(), 2u);

  // With Bob's message among them only for me; all three leave this computer.
  row = page->list()->visibleRect(QStringLiteral("m-bob"));
  ASSERT_TRUE(row);
  QTest::mouseClick(page->list()->viewport(), Qt::LeftButton, {}, row->center().toPoint());
  QTest::mouseClick(bar->deleteButton(), Qt::LeftButton);
  d = dialog("deleteDialog");
  ASSERT_TRUE(d);
  // One message from someone else is enough to take away the choice of deleting for everyone, even
  // with two own ones selected.
  EXPECT_EQ(choices(d), (std::vector<std::string>{"Delete for me", "Cancel"}));
  QTest::mouseClick(d->findChild<DialogRow*>(QStringLiteral("deleteForMe")), Qt::LeftButton);
  EXPECT_TRUE(waitUntil([&] { return !bar->isVisible() && page->header()->isVisible(); }));
  EXPECT_TRUE(waitUntil([&] { return page->messages().empty(); }, 20s));
}

TEST_F(MessageActionsE2e, ARightClickOnAnAlbumTileOpensTheMenuOfThatPictureAndItsReactionReachesBob) {
  openAlbumOfFour();
  // Tiles count from 0, so index 2 is the picture "a-2", although the row itself goes by the id
  // "a-0".
  QTest::mousePress(page->list()->viewport(), Qt::RightButton, {}, tileCentre(2));
  QMenu* menu = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (menu = visibleNamed<QMenu>(QStringLiteral("messageMenu"))) != nullptr; }));
  // Takes out what the phone has received so far, so that the messages collected below begin with
  // the reaction.
  service().deviceInbox("u-bob");
  pick(menu, QStringLiteral("react:\U0001F44D"));
  ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("a-2"))->reactions().size() == 1; }, 20s));
  for (const char* other : {"a-0", "a-1", "a-3"}) EXPECT_TRUE(shown(QString::fromLatin1(other))->reactions().isEmpty()) << other;
  std::vector<std::string> inbox;
  ASSERT_TRUE(waitUntil([&] {
    // Reading the inbox empties it, so each try adds its finds to the list. Replacing the list
    // would serve as well, but a message must not be lost between two reads.
    for (const std::string& plain : service().deviceInbox("u-bob")) inbox.push_back(plain);
    return !inbox.empty();
  }, 20s));
  ASSERT_EQ(inbox.size(), 1u);
  const Json reaction = Json::parse(inbox[0]);
  // The phone must be told the id of the single picture, not that of the album's first one.
  EXPECT_EQ(reaction["targetMessageId"], "a-2") << inbox[0];
  EXPECT_EQ(reaction["action"], "add") << inbox[0];
}

TEST_F(MessageActionsE2e, AClickOnAnAlbumSelectsAllItsPicturesAndDeleteRemovesThemAll) {
  // The extra text message starts the selection and stays in it, so the bar remains visible while
  // the album joins and leaves.
  openAlbumOfFour({item("m-t", "u-bob", "u-me", "2026-03-01T10:05:00.000Z")});
  choose(QStringLiteral("m-t"), QStringLiteral("select"));
  SelectionBar* bar = page->selectionBar();
  ASSERT_TRUE(waitUntil([&] { return bar->isVisible(); }));
  // The title is read straight after the click, because the selection changes within the click
  // itself.
  const auto clickTile = [&](int index) {
    QTest::mouseClick(page->list()->viewport(), Qt::LeftButton, {}, tileCentre(index));
    return bar->title()->text().toStdString();
  };
  EXPECT_EQ(clickTile(2), "5 selected") << "the album counts as one: all four pictures join";
  EXPECT_EQ(clickTile(0), "1 selected") << "and leave together";
  // Selects one picture past the album rule, giving two selected. The next click finds part of the
  // album selected and clears that part, which leaves the text message alone.
  page->actions().toggleSelected({QStringLiteral("a-1")});
  EXPECT_EQ(clickTile(3), "1 selected") << "one picture selected: the click unselects all of them";
  EXPECT_EQ(clickTile(1), "5 selected");

  QTest::mouseClick(bar->deleteButton(), Qt::LeftButton);
  QDialog* d = dialog("deleteDialog");
  ASSERT_TRUE(d);
  // The title counts messages and not rows: four pictures and one text make five.
  EXPECT_EQ(d->windowTitle(), QStringLiteral("Delete 5 messages?"));
  QTest::mouseClick(d->findChild<DialogRow*>(QStringLiteral("deleteForMe")), Qt::LeftButton);
  EXPECT_TRUE(waitUntil([&] { return page->messages().empty(); }, 20s));
}

TEST_F(MessageActionsE2e, TheFailureLastMetIsShownOnceAfterEverySelectedMessageWasTried) {
  openWith({item("m-1", "u-me", "u-bob", "2026-03-01T10:00:00.000Z", kOwnText),
            item("m-2", "u-me", "u-bob", "2026-03-01T10:01:00.000Z", kOwnText),
            item("m-3", "u-me", "u-bob", "2026-03-01T10:02:00.000Z", kOwnText)});
  page->actions().toggleSelected({QStringLiteral("m-1"), QStringLiteral("m-2"), QStringLiteral("m-3")});
  // Two refusals for three messages: the first two deletions fail with different texts, and the
  // third has no scripted answer and succeeds. The texts differ so that the notice shows which
  // failure it kept.
  service().control(QStringLiteral("deviceAcks"),
                    {{"userId", "u-bob"}, {"deviceId", "phone"},
                     {"acks", Json::array({{{"error", "first refusal"}}, {{"error", "second refusal"}}})}});
  QTest::mouseClick(page->selectionBar()->deleteButton(), Qt::LeftButton);
  QDialog* d = dialog("deleteDialog");
  ASSERT_TRUE(d);
  QTest::mouseClick(d->findChild<DialogRow*>(QStringLiteral("deleteForEveryone")), Qt::LeftButton);
  EXPECT_EQ(takeNotice(), (std::pair<std::string, std::string>{"Couldn't delete message",
                                                               "Is Brindlewik open on your phone? | second refusal"}));
  // The last message is deleted although the two before it failed, so a refusal does not stop the
  // run.
  EXPECT_TRUE(waitUntil([&] { return shown(QStringLiteral("m-3"))->deleted(); }, 20s));
  EXPECT_FALSE(shown(QStringLiteral("m-1"))->deleted());
  EXPECT_FALSE(currentNotice(page)) << "one notice however many failed";
}

TEST_F(MessageActionsE2e, ReadByListsTheMembersWhoseMarkIsNotEarlierAndAFailedLoadSaysSo) {
  // Builds one membership as the service returns it; the members differ by their id alone.
  const auto member = [](const char* id) {
    return Json{{"user", {{"id", id}, {"isDeleted", false}}}, {"role", "MEMBER"}, {"joinedAt", "2026-01-01T00:00:00.000Z"}};
  };
  service().seed({{"groups", {{"g1", {{"group", {{"id", "g1"}}},
                                      {"members", Json::array({member("u-me"), member("u-bob"), member("u-ann")})},
                                      {"readUpTo", Json::object()}}}}}});
  // The message under test is made by hand below and handed to the dialog directly, so the chat
  // needs none.
  openWith({});
  RerazuRoziviv::Fields f;
  f.id = QStringLiteral("g-m");
  f.senderId = QStringLiteral("u-me");
  f.groupId = QStringLiteral("g1");
  f.createdAt = *Instant::parse(QStringLiteral("2026-03-01T10:00:00.000Z"));
  const RerazuRoziviv own(f);

  detached(page->actions()._showReadBy(own));
  QDialog* d = dialog("readByDialog");
  ASSERT_TRUE(d);
  // Three members less the sender leave two who can have read it, and no mark has been set yet.
  EXPECT_EQ(d->windowTitle(), QStringLiteral("Read by 0/2"));
  EXPECT_TRUE(d->findChild<QLabel*>(QStringLiteral("readByNoOne")));
  d->findChild<QPushButton*>(QStringLiteral("dialogClose"))->click();
  ASSERT_TRUE(waitUntil([] { return !visibleNamed<QDialog>(QStringLiteral("readByDialog")); }));

  // Bob's mark equals the message's time and counts as read. The other member's is one second
  // earlier, 09:59:59 against 10:00:00, and does not, which gives 1 of 2.
  state->engine->noteGroupRead(QStringLiteral("g1"), QStringLiteral("u-bob"), f.createdAt);
  state->engine->noteGroupRead(QStringLiteral("g1"), QStringLiteral("u-ann"),
                               *Instant::parse(QStringLiteral("2026-03-01T09:59:59.000Z")));
  detached(page->actions()._showReadBy(own));
  d = dialog("readByDialog");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->windowTitle(), QStringLiteral("Read by 1/2"));
  const auto names = d->findChildren<QLabel*>(QStringLiteral("personName"));
  ASSERT_EQ(names.size(), 1);
  EXPECT_EQ(names[0]->text(), QStringLiteral("bob"));
  d->findChild<QPushButton*>(QStringLiteral("dialogClose"))->click();
  ASSERT_TRUE(waitUntil([] { return !visibleNamed<QDialog>(QStringLiteral("readByDialog")); }));

  // Members not loaded yet and the service refuses them: no dialog, the error as it came.
  state->groupMembers.clear();
  service().scriptOne(QStringLiteral("GET /groups/g1/members"), {{"status", 500}, {"json", {{"error", "down"}}}});
  detached(page->actions()._showReadBy(own));
  EXPECT_EQ(takeNotice().first, "Couldn't load");
  EXPECT_FALSE(visibleNamed<QDialog>(QStringLiteral("readByDialog")));
}

TEST_F(MessageActionsE2e, AnAnswerAfterThePageClosedDoesNothing) {
  openWith({item("m-own", "u-me", "u-bob", "2026-03-01T10:01:00.000Z", kOwnText)});
  choose(QStringLiteral("m-own"), QStringLiteral("delete"));
  // A guarded pointer turns null when the dialog is destroyed. A plain one would dangle after the
  // page is deleted.
  QPointer<QDialog> d = dialog("deleteDialog");
  ASSERT_TRUE(d);
  // The page goes while its deletion task still waits for the dialog's answer.
  delete page;
  page = nullptr;
  // The dialog may be destroyed or merely hidden by now, and either counts as closed.
  EXPECT_TRUE(waitUntil([&] { return !d || !d->isVisible(); })) << "the dialog closes with its page";
  // Gives a task that was wrongly continued time to send something before the log is read.
  QTest::qWait(200);
  const Json log = service().control(QStringLiteral("relayLog"))["log"];
  // A deletion for everyone would have reached Bob as a message, so none of the relay's recorded
  // sends may name him. Entries without an event or a recipient read as empty text and do not
  // match.
  for (const Json& e : log) {
    if (e.value("event", std::string()) == "message:send") EXPECT_NE(e["args"][0].value("recipientId", std::string()), "u-bob");
  }
}

}  // namespace
}  // namespace bw::test
