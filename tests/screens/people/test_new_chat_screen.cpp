// The people picker over the real central state against the service double: the contacts kept from
// an earlier run and their filter, the lookup by username or phone number, the multiple choice,
// and the road from the chat list's "New chat" to a message in the picked person's chat.
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "app/l10n/tr.h"
#include "app/screens/chat/composer/composer.h"
#include "app/screens/chat/page/conversation_detail_screen.h"
#include "app/screens/chats/chat_list_menu.h"
#include "app/screens/chats/chat_list_model.h"
#include "app/screens/chats/chat_list_pane.h"
#include "app/screens/groups/new_chat_sheet.h"
#include "app/screens/home/home_shell.h"
#include "app/screens/people/contact_list.h"
#include "app/screens/people/new_chat_screen.h"
#include "app/state/central_state_views.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/bottom_sheet.h"
#include "app/widgets/icon_button.h"
#include "app/widgets/navigator.h"
#include "tests/screens/chats/chat_list_fixture.h"
#include "tests/screens/chat/composer_steps.h"
#include "tests/screens/people/picker_steps.h"
#include "tests/state/state_fixture.h"

namespace bw::test {
namespace {

// Each test pushes the picker onto a navigator, types and clicks as a user would, and waits for
// the lookup or the contacts before reading the screen. The pick itself comes back through a
// coroutine task, started by pushOne or pushMany and awaited after the last click. Kept contacts
// are written straight into the state before a picker opens, while lookups go to the users seeded
// in the double. The picture tests at the end reuse the same fixture and steps.
ZevovoDoze user(const char* id, std::optional<QString> username, std::optional<QString> phone) {
  return ZevovoDoze({.id = QString::fromLatin1(id), .phone = std::move(phone), .username = std::move(username)});
}

// The name is read as UTF-8 because the tests use letters such as ć and Đ; the ids are plain
// ASCII, so Latin-1 is enough for them in user().
ContactEntry contact(const char* id, const char* name, std::optional<QString> username, std::optional<QString> phone) {
  return ContactEntry({user(id, std::move(username), std::move(phone)), QString::fromUtf8(name)});
}

// Screens are handed out as raw pointers owned by the navigator, so a pointer from pushOne or
// pushMany is good until its page is popped or the navigator is reset.
class NewChatTest : public StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    service().seed({{"users",
                     {{"u-ana", {{"id", "u-ana"}, {"phone", "+381641234567"}, {"username", "Ana"}, {"isDeleted", false}}},
                      {"u-marko", {{"id", "u-marko"}, {"phone", "+381651112222"}, {"username", "marko"}, {"isDeleted", false}}}}}});
    // Ana needs a device of her own in the double, because the last chat test reads the message
    // back from her inbox.
    service().control(QStringLiteral("deviceMake"), {{"userId", "u-ana"}, {"deviceId", "phone"}});
    startWith(pairing("pc-1", true));
    waitConnected();
    state->me = user("u-me", QStringLiteral("me"), QStringLiteral("+381600000001"));
    navigator = std::make_unique<Navigator>();
    // A page under the picker, so that depth() falls back to 1 when the picker closes.
    navigator->push(new QLabel(QStringLiteral("first")));
    navigator->resize(900, 700);
    navigator->show();
  }
  void TearDown() override {
    // The locale outlives a test, and some tests here switch to Serbian. Without this, later
    // checks of English texts would depend on the order of the tests.
    applyAppLocale({QStringLiteral("en"), QString()});
    // The pages hold pointers into the views and the state, so they go first, then the views, then
    // the state in the base class.
    navigator.reset();
    views.reset();
    StateTest::TearDown();
  }
  // A picker pushed as the chat list pushes it, and its awaited answer.
  NewChatScreen* pushOne(QCoro::Task<std::optional<ZevovoDoze>>* answer, NewChatOptions options = {}) {
    *answer = NewChatScreen::pickOne(navigator.get(), *state, std::move(options));
    // The pick runs up to its first wait inside the call above, so the picker is already the
    // current page here. Another page on top gives null, which the callers assert against.
    return qobject_cast<NewChatScreen*>(navigator->currentWidget());
  }
  // Works as pushOne does, for a list of people. The task goes out through the pointer since the
  // return value is the screen; what the variable held before is replaced, so one variable can
  // serve two picks in a row.
  NewChatScreen* pushMany(QCoro::Task<std::optional<std::vector<ZevovoDoze>>>* answer, NewChatOptions options = {}) {
    *answer = NewChatScreen::pickMany(navigator.get(), *state, std::move(options));
    return qobject_cast<NewChatScreen*>(navigator->currentWidget());
  }
  // Clearing first makes the text replace the old query instead of adding to it. The keys are sent
  // one by one, so the filter sees each step of the typing; an empty text amounts to the clearing
  // alone.
  static void type(NewChatScreen* s, const QString& text) {
    s->queryField()->clear();
    QTest::keyClicks(s->queryField(), text);
  }
  // Typing filters the kept contacts; it is the Return key that starts the lookup at the service.
  static void find(NewChatScreen* s, const QString& text) {
    type(s, text);
    QTest::keyClick(s->queryField(), Qt::Key_Return);
  }
  // This is also true before any lookup has begun, so the waits pair it with found() or
  // lookupError() to know that an answer came.
  static bool settled(NewChatScreen* s) { return !s->looking(); }
  // Reads the rows in model order, so comparing the result checks the order as well as the filter.
  static QStringList shownContacts(NewChatScreen* s) {
    QStringList out;
    for (int i = 0; i < s->contactModel().rowCount(); ++i) out << s->contactModel().entry(i).contactName();
    return out;
  }
  // Keeps the order of the picks, which the multiple choice test compares.
  static std::vector<std::string> idsOf(const std::vector<ZevovoDoze>& users) {
    std::vector<std::string> out;
    for (const ZevovoDoze& u : users) out.push_back(u.id().toStdString());
    return out;
  }

  ThemeController theme;
  std::unique_ptr<Navigator> navigator;
  // Members are destroyed in reverse order, which would take the views before the navigator that
  // uses them; TearDown therefore resets both by hand.
  std::unique_ptr<CentralStateViews> views;
};

TEST_F(NewChatTest, AQueryGoesAsAPhoneNumberInInternationalFormOrAsAUsername) {
  // A coroutine that ends at once fills the variable until pushOne puts the real task in its
  // place.
  QCoro::Task<std::optional<ZevovoDoze>> answer = []() -> QCoro::Task<std::optional<ZevovoDoze>> { co_return std::nullopt; }();
  NewChatScreen* s = pushOne(&answer);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->title(), QStringLiteral("New chat"));
  struct Case {
    QString typed;
    std::string rawQuery;
  };
  // The phone case loses its space, hyphen and slash to become 0641234567, then the leading 0
  // gives way to +381, and the plus sign is sent as %2B because a bare one can be read as a space
  // in a query. The username cases lose the @ and the outer spaces but keep their capital letter.
  for (const Case& c : std::vector<Case>{{QStringLiteral("064 123-45/67"), "phone=%2B381641234567"},
                                         {QStringLiteral("@Ana"), "username=Ana"},
                                         {QStringLiteral("  Ana "), "username=Ana"}}) {
    SCOPED_TRACE(c.rawQuery);
    // Starts the request log afresh, so that the count of one below covers this case alone.
    service().requests(true);
    find(s, c.typed);
    ASSERT_TRUE(waitUntil([&] { return settled(s) && s->found(); }, 15s));
    EXPECT_EQ(s->found()->id(), QStringLiteral("u-ana"));
    const Json sent = service().requestsTo("GET", "/users/lookup");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["rawQuery"], c.rawQuery);
  }
  // The row: the shown name in bold, username and phone joined, a chevron.
  EXPECT_TRUE(s->foundRow()->isVisible());
  EXPECT_EQ(s->foundRow()->look().subtitle, QStringLiteral("Ana · +381641234567"));
  EXPECT_EQ(s->foundRow()->look().end, PersonRowLook::End::chevron);
  // A blank query asks nothing.
  service().requests(true);
  find(s, QStringLiteral("   "));
  // A request that must not happen cannot be waited for, so the test gives it time to show up
  // before looking at the log.
  spin(200ms);
  EXPECT_TRUE(service().requestsTo("GET", "/users/lookup").empty());
  EXPECT_FALSE(s->looking());
}

TEST_F(NewChatTest, AServiceRefusalShowsItsOwnTextAndAnyOtherFailureTheFixedOne) {
  QCoro::Task<std::optional<ZevovoDoze>> answer = []() -> QCoro::Task<std::optional<ZevovoDoze>> { co_return std::nullopt; }();
  NewChatScreen* s = pushOne(&answer);
  ASSERT_TRUE(s);
  // Serbian tells the two sources of text apart: the service's words stay in English, while the
  // picker's own text is translated.
  applyAppLocale({QStringLiteral("sr"), QStringLiteral("Latn")});
  find(s, QStringLiteral("nobody"));
  ASSERT_TRUE(waitUntil([&] { return settled(s) && s->lookupError(); }, 15s));
  EXPECT_EQ(*s->lookupError(), QStringLiteral("User not found"));
  EXPECT_FALSE(s->found());
  EXPECT_FALSE(s->foundRow()->isVisible());
  // A found row goes as the next lookup starts, and a failed one leaves none.
  find(s, QStringLiteral("marko"));
  ASSERT_TRUE(waitUntil([&] { return settled(s) && s->found(); }, 15s));
  // No REST client yet: not the service's words.
  auto api = std::move(state->api);
  // This user exists in the double, so the failure can come only from the missing client.
  find(s, QStringLiteral("ana"));
  ASSERT_TRUE(waitUntil([&] { return settled(s) && s->lookupError(); }, 15s));
  EXPECT_EQ(*s->lookupError(), QStringLiteral("Pretraga nije uspela - proveri internet konekciju."));
  EXPECT_FALSE(s->found());
  state->api = std::move(api);
}

// Two lookups overlap and their answers arrive in the opposite order; the late answer to the older
// one must change neither the row nor the looking state.
TEST_F(NewChatTest, OnlyTheNewestLookupSetsTheRow) {
  QCoro::Task<std::optional<ZevovoDoze>> answer = []() -> QCoro::Task<std::optional<ZevovoDoze>> { co_return std::nullopt; }();
  NewChatScreen* s = pushOne(&answer);
  ASSERT_TRUE(s);
  // The first answer is held until the second has come.
  service().scriptOne(QStringLiteral("GET /users/lookup"),
                      {{"hold", true}, {"status", 200}, {"json", {{"user", {{"id", "u-ana"}, {"username", "Ana"}}}}}});
  find(s, QStringLiteral("ana"));
  // The second lookup may start only when the first has reached the double, or the held answer
  // could go to the wrong one.
  ASSERT_TRUE(waitUntil([&] { return service().requestsTo("GET", "/users/lookup").size() == 1; }, 10s));
  EXPECT_TRUE(s->looking());
  find(s, QStringLiteral("marko"));
  // Waits for the row alone, so the check of looking() below shows that the newer answer ended the
  // search although the older request is still open.
  ASSERT_TRUE(waitUntil([&] { return s->found().has_value(); }, 15s));
  EXPECT_EQ(s->found()->id(), QStringLiteral("u-marko"));
  EXPECT_FALSE(s->looking());
  service().control(QStringLiteral("release"));
  // Time for the released answer to arrive; a picker that took it would now show u-ana.
  spin(300ms);
  EXPECT_EQ(s->found()->id(), QStringLiteral("u-marko"));
  EXPECT_FALSE(s->looking());
}

TEST_F(NewChatTest, TheKeptContactsAreFilteredAsTheUserTypes) {
  state->contacts = std::vector<ContactEntry>{
      contact("u-ana", "Ana Petrović", QStringLiteral("Ana"), QStringLiteral("+381 64 123 4567")),
      contact("u-luka", "Luka", std::nullopt, QStringLiteral("+381651112222")),
      contact("u-marko", "Marko", QStringLiteral("marko.m"), std::nullopt),
      contact("u-hidden", "Hidden Hana", QStringLiteral("hana"), std::nullopt),
  };
  QCoro::Task<std::optional<ZevovoDoze>> answer = []() -> QCoro::Task<std::optional<ZevovoDoze>> { co_return std::nullopt; }();
  NewChatOptions options;
  // Leaves this contact out of the kept list, which is why "hana" below matches nothing although
  // her name and username contain it.
  options.excludeIds = {QStringLiteral("u-hidden")};
  NewChatScreen* s = pushOne(&answer, options);
  ASSERT_TRUE(s);
  // The engine here has no phone book: the kept list stays, with no message.
  ASSERT_TRUE(waitUntil([&] { return s->body() == NewChatScreen::Body::list; }));
  // Leaves time for the phone's answer, which must not replace the list already shown.
  spin(300ms);
  EXPECT_EQ(s->body(), NewChatScreen::Body::list);
  struct Case {
    QString typed;
    QStringList shown;
  };
  // Names match in any letter case, and usernames match too. Phones are compared without spaces:
  // "64123 45" becomes 6412345, which is found in Ana's 381641234567, while "+38165" fits Luka's
  // number and not hers.
  for (const Case& c : std::vector<Case>{
           {QString(), {QStringLiteral("Ana Petrović"), QStringLiteral("Luka"), QStringLiteral("Marko")}},
           {QStringLiteral("PETR"), {QStringLiteral("Ana Petrović")}},
           {QStringLiteral("marko.m"), {QStringLiteral("Marko")}},
           {QStringLiteral("64123 45"), {QStringLiteral("Ana Petrović")}},
           {QStringLiteral("+38165"), {QStringLiteral("Luka")}},
           {QStringLiteral("hana"), {}},
       }) {
    SCOPED_TRACE(c.typed.toStdString());
    type(s, c.typed);
    EXPECT_EQ(shownContacts(s), c.shown);
    if (c.shown.isEmpty()) {
      EXPECT_EQ(s->body(), NewChatScreen::Body::empty);
      EXPECT_EQ(s->bodyText(), QStringLiteral("No matching contacts. Press Enter to search."));
    }
  }
  // The excluded user found by a lookup is shown and can be picked.
  find(s, QStringLiteral("hana"));
  ASSERT_TRUE(waitUntil([&] { return settled(s) && (s->found() || s->lookupError()); }, 15s));
  // The last query hides Luka, and clickContact finds only rows that are shown, so the filter is
  // emptied first.
  type(s, QString());
  clickContact(s, QStringLiteral("Luka"));
  // Runs the event loop until the pick ends. The task is moved in, so it can be awaited once.
  const std::optional<ZevovoDoze> picked = await(std::move(answer));
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->id(), QStringLiteral("u-luka"));
  // The picker has closed itself and left the first page.
  EXPECT_EQ(navigator->depth(), 1);
}

TEST_F(NewChatTest, WithoutKeptContactsTheMessageTellsWhyAndTryAgainAsksAgain) {
  // No engine: not a matter of the phone's permission.
  auto engine = std::move(state->engine);
  QCoro::Task<std::optional<ZevovoDoze>> answer = []() -> QCoro::Task<std::optional<ZevovoDoze>> { co_return std::nullopt; }();
  NewChatScreen* s = pushOne(&answer);
  ASSERT_TRUE(s);
  ASSERT_TRUE(waitUntil([&] { return s->body() == NewChatScreen::Body::message; }));
  EXPECT_EQ(s->bodyText(), QStringLiteral("Your contacts will appear here once Brindlewik on your phone is online."));
  // With the engine back, the phone's answer is that it may not read its contacts.
  state->engine = std::move(engine);
  s->findChild<QPushButton*>(QStringLiteral("newChatTryAgain"))->click();
  // The body is already a message from the first failure, so the wait must compare the text as
  // well, or it would pass before the new answer.
  ASSERT_TRUE(waitUntil([&] {
    return s->body() == NewChatScreen::Body::message &&
           s->bodyText() == QStringLiteral("No contacts from your phone. Allow Brindlewik to read contacts on the phone to see them here.");
  }, 15s));
  // No contacts at all, and nothing typed.
  state->contacts = std::vector<ContactEntry>{};
  // A picker can also stand without a navigator when no pick is awaited. A kept list with nobody
  // in it gives the empty body, where having no kept list gave the message.
  NewChatScreen fresh(*state);
  ASSERT_TRUE(waitUntil([&] { return fresh.body() == NewChatScreen::Body::empty; }));
  EXPECT_EQ(fresh.bodyText(), QStringLiteral("None of your contacts are on Brindlewik yet."));
}

TEST_F(NewChatTest, MultipleChoiceKeepsTheTickingOrderAcrossLookups) {
  state->contacts = std::vector<ContactEntry>{contact("u-a", "Aca", std::nullopt, std::nullopt),
                                              contact("u-b", "Bojana", std::nullopt, std::nullopt),
                                              contact("u-c", "Ceca", std::nullopt, std::nullopt)};
  QCoro::Task<std::optional<std::vector<ZevovoDoze>>> answer =
      []() -> QCoro::Task<std::optional<std::vector<ZevovoDoze>>> { co_return std::nullopt; }();
  NewChatOptions options;
  options.actionLabel = QStringLiteral("Invite");
  NewChatScreen* s = pushMany(&answer, options);
  ASSERT_TRUE(s);
  ASSERT_TRUE(waitUntil([&] { return s->body() == NewChatScreen::Body::list; }));
  EXPECT_FALSE(s->confirmButton()->isVisible());
  // The ticks run Ceca, Aca, Bojana, then Aca is taken back, which leaves u-c, u-b. Ana from the
  // lookup joins at the end, so three are picked, in the order c, b, ana.
  clickContact(s, QStringLiteral("Ceca"));
  clickContact(s, QStringLiteral("Aca"));
  clickContact(s, QStringLiteral("Bojana"));
  clickContact(s, QStringLiteral("Aca"));  // unticked again
  find(s, QStringLiteral("ana"));
  ASSERT_TRUE(waitUntil([&] { return settled(s) && s->found(); }, 15s));
  EXPECT_EQ(s->foundRow()->look().end, PersonRowLook::End::checkBox);
  QTest::mouseClick(s->foundRow(), Qt::LeftButton);
  EXPECT_TRUE(s->foundRow()->look().checked);
  // The next lookup replaces the row; Ana stays ticked.
  find(s, QStringLiteral("marko"));
  ASSERT_TRUE(waitUntil([&] { return settled(s) && s->found() && s->found()->id() == QStringLiteral("u-marko"); }, 15s));
  // The tick belongs to the person and not to the row, so Marko's row starts unticked after Ana's
  // was ticked.
  EXPECT_FALSE(s->foundRow()->look().checked);
  EXPECT_TRUE(s->confirmButton()->isVisible());
  EXPECT_EQ(s->confirmButton()->text(), QStringLiteral("Invite 3 selected"));
  applyAppLocale({QStringLiteral("sr"), QStringLiteral("Latn")});
  QEvent change(QEvent::LanguageChange);
  // Delivered directly, so the screen has renewed its texts before the next check. "Invite" was
  // given by the caller and stays as it is; only the words around it change.
  QCoreApplication::sendEvent(s, &change);
  EXPECT_EQ(s->confirmButton()->text(), QStringLiteral("Invite izabrane (3)"));
  s->confirmButton()->click();
  const auto picked = await(std::move(answer));
  ASSERT_TRUE(picked);
  EXPECT_EQ(idsOf(*picked), (std::vector<std::string>{"u-c", "u-b", "u-ana"}));

  // Unticking the last one hides the button again; the back arrow gives none.
  NewChatScreen* again = pushMany(&answer);
  ASSERT_TRUE(waitUntil([&] { return again->body() == NewChatScreen::Body::list; }));
  clickContact(again, QStringLiteral("Aca"));
  // A new picker starts with no ticks, so one click makes 1. Without a label in the options the
  // button uses its own translated word.
  EXPECT_EQ(again->confirmButton()->text(), QStringLiteral("Dodaj izabrane (1)"));
  clickContact(again, QStringLiteral("Aca"));
  EXPECT_FALSE(again->confirmButton()->isVisible());
  again->findChild<IconButton*>(QStringLiteral("newChatBack"))->click();
  // Leaving by the arrow gives no value at all, which a caller can tell from an empty list.
  EXPECT_EQ(await(std::move(answer)), std::nullopt);
}

TEST_F(NewChatTest, NewChatFromTheListOpensThePickedPersonsChatAndAMessageReachesHerPhone) {
  // The wide width must come first: the narrow round ends the loop with a break, and a round after
  // it would never run.
  for (const int width : {1100, 700}) {
    SCOPED_TRACE(width);
    // Made before the shell that points to it, and released after it at the end of the round.
    views = std::make_unique<CentralStateViews>(*state);
    AppContext context{views.get(), views.get(), nullptr, nullptr, nullptr, nullptr, nullptr, state.get()};
    navigator = std::make_unique<Navigator>();
    navigator->resize(width, 700);
    auto* home = new HomeShell(context, navigator.get());
    navigator->push(home);
    navigator->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(navigator.get()));
    QCoreApplication::processEvents();
    auto* pane = home->findChild<ChatListPane*>();
    ASSERT_TRUE(pane);
    pane->findChild<IconButton*>(QStringLiteral("chatListNewChat"))->click();
    QWidget* sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (sheet = shownBottomSheet(QString::fromLatin1(kNewChatSheetName))) != nullptr; }));
    QTest::mouseClick(sheet->findChild<QWidget*>(QStringLiteral("sheetRow:chat")), Qt::LeftButton);
    NewChatScreen* s = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (s = qobject_cast<NewChatScreen*>(navigator->currentWidget())) != nullptr; }));
    ASSERT_TRUE(s) << "the picker covers the whole window";
    find(s, QStringLiteral("ana"));
    ASSERT_TRUE(waitUntil([&] { return settled(s) && s->found(); }, 15s));
    QTest::mouseClick(s->foundRow(), Qt::LeftButton);
    ConversationDetailScreen* page = nullptr;
    // Searched for below the navigator because the chat is either a page of its own or a part of
    // the home shell, depending on the width.
    ASSERT_TRUE(waitUntil([&] { return (page = navigator->findChild<ConversationDetailScreen*>()) != nullptr; }, 10s));
    EXPECT_EQ(page->objectName(), QStringLiteral("chatPage:u:u-ana"));
    if (width < HomeShell::kWideFrom) {
      EXPECT_EQ(navigator->currentWidget(), page) << "a page below 820 px";
    } else {
      EXPECT_EQ(navigator->currentWidget(), home);
      EXPECT_TRUE(home->isAncestorOf(page)) << "beside the list";
    }
    // The narrow round checks just where the page opens; the message is sent in the wide one.
    // TearDown releases what this round made.
    if (width < HomeShell::kWideFrom) break;
    typeAndSend(page, QStringLiteral("hello Ana"));
    EXPECT_EQ(newestInboxText("u-ana"), "hello Ana");
    navigator.reset();
    views.reset();
  }
}

}  // namespace
}  // namespace bw::test

namespace bw::test {
namespace {

// Pictures of the chat list's menu and of the picker in both themes, written when
// BW_SCREENSHOT_DIR names a folder. Popups are windows of their own, painted onto their page.
class PeopleScreenshots : public NewChatTest {
 protected:
  // The picture is checked even when no folder is named, so the tests still exercise the drawing
  // in an ordinary run.
  static void save(const QImage& image, const char* name) {
    const QString out = qEnvironmentVariable("BW_SCREENSHOT_DIR");
    EXPECT_FALSE(image.isNull());
    if (!out.isEmpty()) image.save(QDir(out).filePath(QString::fromLatin1(name)));
  }
  static QImage withPopup(QWidget* page, QWidget* popup) {
    QImage image = page->grab().toImage();
    QPainter painter(&image);
    // A popup's position is in screen coordinates. With the page at (100, 50) and the popup at
    // (250, 300), it is painted at (150, 250); what reaches beyond the page is cut off.
    painter.drawImage(page->mapFromGlobal(popup->pos()), popup->grab().toImage());
    return image;
  }
};

TEST_F(PeopleScreenshots, TheMenuAndThePicker) {
  fillDemoChats(*state);
  state->contactNames.clear();
  state->contacts = std::vector<ContactEntry>{
      contact("u-ana2", "Ana Petrović", QStringLiteral("ana.petrovic"), QStringLiteral("+381641234500")),
      contact("u-jelena", "Jelena Marković", QStringLiteral("jelena_m"), QStringLiteral("+381631112233")),
      contact("u-luka", "Luka Jovanović", std::nullopt, QStringLiteral("+381641234567")),
      contact("u-mila", "Mila", QStringLiteral("mila"), QStringLiteral("+381601234321")),
      contact("u-nikola", "Nikola Ilić", QStringLiteral("nikola.dev"), QStringLiteral("+381659876543")),
      contact("u-sara", "Sara Đorđević", QStringLiteral("sara"), QStringLiteral("+381621010101")),
  };
  // The fields were set directly, so the listeners have to be told by hand.
  state->notifyListeners();
  for (const auto& [mode, suffix] : {std::pair{ThemeMode::light, "light"}, std::pair{ThemeMode::dark, "dark"}}) {
    ThemeController::instance()->applyNow(mode);
    ChatListPane pane(*state, {});
    pane.resize(360, 640);
    pane.show();
    // The list fills after the pane is shown, and the row of a chat can be looked up only once it
    // is there.
    ASSERT_TRUE(waitUntil([&] { return pane.model().rowCount() > 3; }));
    const int row = pane.model().rowOfKey(QStringLiteral("dm:u-marko"));
    // visualRect is given in viewport coordinates, so the viewport and not the view does the
    // mapping to the screen.
    const QPoint at = pane.view()->viewport()->mapToGlobal(pane.view()->visualRect(pane.model().index(row)).center());
    auto menuTask = showChatListMenu(QPointer<ChatListPane>(&pane), *pane.model().entry(row), at);
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (menu = shownPopupMenu(QString::fromLatin1(kChatListMenuName))) != nullptr; }));
    QCoreApplication::processEvents();
    save(withPopup(&pane, menu), QStringLiteral("chat_list_menu_%1.png").arg(QString::fromLatin1(suffix)).toLatin1().constData());
    menu->findChild<QWidget*>(QStringLiteral("menuRow:mute"))->setFocus();
    QTest::mouseClick(menu->findChild<QWidget*>(QStringLiteral("menuRow:mute")), Qt::LeftButton);
    QMenu* lengths = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (lengths = shownPopupMenu(QString::fromLatin1(kChatListMuteMenuName))) != nullptr; }));
    QCoreApplication::processEvents();
    save(withPopup(&pane, lengths), QStringLiteral("chat_list_mute_menu_%1.png").arg(QString::fromLatin1(suffix)).toLatin1().constData());
    // Closing without a choice lets the menu's task end. It is awaited before the round is over
    // because the pane is a local of the loop.
    lengths->close();
    await(std::move(menuTask));

    // The picker with a lookup row over the kept contacts, then in multiple choice.
    navigator->resize(900, 680);
    QCoro::Task<std::optional<ZevovoDoze>> one = NewChatScreen::pickOne(navigator.get(), *state);
    auto* s = qobject_cast<NewChatScreen*>(navigator->currentWidget());
    ASSERT_TRUE(s);
    // The service's Ana is u-ana, another id than the kept u-ana2, so the row above the list is a
    // different person.
    find(s, QStringLiteral("ana"));
    ASSERT_TRUE(waitUntil([&] { return settled(s) && s->found(); }, 15s));
    QCoreApplication::processEvents();
    save(navigator->grab().toImage(), QStringLiteral("new_chat_%1.png").arg(QString::fromLatin1(suffix)).toLatin1().constData());
    s->back();
    // Lets the cancelled pick finish before the next picker is pushed on the same navigator.
    await(std::move(one));

    NewChatOptions options;
    options.title = QStringLiteral("Add members");
    QCoro::Task<std::optional<std::vector<ZevovoDoze>>> many = NewChatScreen::pickMany(navigator.get(), *state, options);
    s = qobject_cast<NewChatScreen*>(navigator->currentWidget());
    ASSERT_TRUE(s);
    ASSERT_TRUE(waitUntil([&] { return s->body() == NewChatScreen::Body::list; }));
    for (const char* name : {"Luka Jovanović", "Ana Petrović"}) clickContact(s, QString::fromUtf8(name));
    QCoreApplication::processEvents();
    save(navigator->grab().toImage(), QStringLiteral("new_chat_multi_%1.png").arg(QString::fromLatin1(suffix)).toLatin1().constData());
    s->back();
    await(std::move(many));
  }
  // The controller is shared, so the light theme is put back for whatever runs next.
  ThemeController::instance()->applyNow(ThemeMode::light);
}

}  // namespace
}  // namespace bw::test
