// The one-to-one chat page over a state without an engine: every load fails as it does for a
// computer that is not linked, so the page's handling of held and missing histories shows.
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <qcoro/qcorosignal.h>

#include "tests/support/notify_now.h"
#include "app/l10n/tr.h"
#include "app/widgets/navigator.h"
#include "tests/screens/chat/chat_page_fixture.h"

namespace bw::test {
namespace {

using Area = ConversationDetailScreen::Area;
using F = RerazuRoziviv::Fields;

std::vector<RerazuRoziviv> minutes(int count, const QString& prefix = QStringLiteral("m"), int first = 0) {
  std::vector<RerazuRoziviv> out;
  for (int i = 0; i < count; ++i) {
    const int minute = first + i;
    const QByteArray at = QStringLiteral("2026-03-%1T%2:%3:00Z")
                              .arg(1 + minute / 1440, 2, 10, QLatin1Char('0'))
                              .arg((minute / 60) % 24, 2, 10, QLatin1Char('0'))
                              .arg(minute % 60, 2, 10, QLatin1Char('0'))
                              .toLatin1();
    out.push_back(msg(prefix + QString::number(minute), i % 3 ? QStringLiteral("u-bob") : QStringLiteral("u-me"), at.constData()));
  }
  return out;
}

TEST_F(ChatPageTest, AHeldChatOpensWithoutSpinnerAndAFailedLoadShowsNoError) {
  setHistory(minutes(5));
  state->conversations = {};
  ConversationDetailScreen& p = open();
  EXPECT_EQ(p.area(), Area::timeline) << "messages held: no spinner";
  p.retryDelay = std::chrono::milliseconds(1);
  // Each attempt fails; the held messages stay, and no new-messages line is placed.
  ASSERT_TRUE(waitUntil([&] { return state->openUserId.has_value(); }));
  QTest::qWait(50);
  EXPECT_EQ(p.area(), Area::timeline);
  EXPECT_FALSE(p._error);
  EXPECT_FALSE(p.actions()._newLineId);
  EXPECT_EQ(list().rows().size(), 5u);
}

TEST_F(ChatPageTest, AMissingChatWhoseLoadFailsShowsTheErrorAndTryAgainLoadsAgain) {
  // Nothing held: the spinner until the first load answers.
  EXPECT_EQ(ConversationDetailScreen(state.get(), bob()).area(), Area::loading);
  ConversationDetailScreen& p = open();
  ASSERT_TRUE(waitUntil([&] { return p.area() == Area::error; }));
  EXPECT_EQ(p.errorView()->label()->text(), QStringLiteral("Could not load messages: Link this computer again"));
  auto* retry = p.errorView()->findChild<QPushButton*>(QStringLiteral("errorRetryButton"));
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->text(), QStringLiteral("Try again"));
  state->openUserId.reset();
  retry->click();
  // It loads again; the next failure brings the error back.
  ASSERT_TRUE(waitUntil([&] { return state->openUserId.has_value(); }));
  ASSERT_TRUE(waitUntil([&] { return p.area() == Area::error; }));
}

// A state's answer to a chat's load, given when the test says so.
class HeldAnswer final : public QObject {
  Q_OBJECT
 public:
  int asked = 0;
  void give(bool value) { emit given(value); }
 signals:
  void given(bool value);
};

QCoro::Task<bool> answerOf(HeldAnswer* held) {
  ++held->asked;
  auto next = qCoro(held, &HeldAnswer::given);
  const bool value = co_await std::move(next);
  co_return value;
}

TEST(ChatLoad, AnAnswerAfterItsPageClosedIsDroppedAndTheLoadEndsWithThePage) {
  HeldAnswer held;
  struct Seen {
    int answered = 0;
    int succeeded = 0;
    int failed = 0;
  };
  auto seen = std::make_shared<Seen>();
  const auto loadFor = [&](QObject* page) {
    ChatLoad load;
    load.page = page;
    load.open = [h = &held] { return answerOf(h); };
    load.answered = [seen] { ++seen->answered; };
    load.succeeded = [seen] { ++seen->succeeded; };
    load.failed = [seen](QString) { ++seen->failed; };
    load.retryDelay = std::chrono::hours(1);
    return load;
  };
  {
    // While the page lives its answer arrives.
    QWidget page;
    auto loading = loadChatWithRetries(loadFor(&page));
    held.give(true);
    test::await(std::move(loading));
    EXPECT_EQ(seen->answered, 1);
    EXPECT_EQ(seen->succeeded, 1);
  }
  *seen = {};
  {
    // The page closes before the state answers: the load ends with it, and the answer that
    // comes after reaches nothing.
    auto page = std::make_unique<QWidget>();
    auto loading = loadChatWithRetries(loadFor(page.get()));
    EXPECT_EQ(held.asked, 2);
    page.reset();
    EXPECT_TRUE(loading.isReady());
    held.give(true);
    test::spin(0ms);
    EXPECT_EQ(seen->answered, 0);
    EXPECT_EQ(seen->succeeded, 0);
  }
  {
    // The page closes while the load waits an hour to try again: the wait ends with it.
    auto page = std::make_unique<QWidget>();
    auto loading = loadChatWithRetries(loadFor(page.get()));
    held.give(false);
    ASSERT_TRUE(waitUntil([&] { return seen->answered == 1; }));
    page.reset();
    EXPECT_TRUE(loading.isReady());
    EXPECT_EQ(held.asked, 3) << "no attempt after the page closed";
    EXPECT_EQ(seen->failed, 0);
  }
}

TEST_F(ChatPageTest, APageThatOutlivesItsStateClosesWithoutTouchingIt) {
  setHistory(minutes(3));
  open();
  // As at a teardown that ends the state before the shell holding the page: the late close finds
  // the state gone and does nothing.
  state.reset();
  page.reset();
  EXPECT_EQ(closes, 0);
}

TEST(ErrorRetryText, ThePhoneHintOrTheFailure) {
  struct Case {
    const char* message;
    const char* shown;
  };
  for (const Case& c : std::vector<Case>{
           {"Your phone did not respond - is Brindlewik open on it?",
            "Your phone did not respond. Open Brindlewik on your phone and try again."},
           {"request: did not respond in 30 s", "Your phone did not respond. Open Brindlewik on your phone and try again."},
           {"Not found", "Could not load messages: Not found"},
       }) {
    EXPECT_EQ(ErrorRetry::textFor(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown)) << c.message;
  }
  // The asked form is recognised in the current language too.
  applyAppLocale({QStringLiteral("sr"), QStringLiteral("Latn")});
  EXPECT_EQ(ErrorRetry::textFor(QStringLiteral("Telefon se nije javio - da li je Brindlewik otvoren na njemu?")),
            QStringLiteral("Telefon se nije javio. Otvori Brindlewik na telefonu i pokušaj ponovo."));
  EXPECT_EQ(ErrorRetry::textFor(QStringLiteral("x")), QStringLiteral("Poruke nisu učitane: x"));
  applyAppLocale({QStringLiteral("en"), {}});
}

TEST_F(ChatPageTest, EmptyChatHeaderAndTheComposerSlot) {
  setHistory({});
  state->onlineUsers = {QStringLiteral("u-bob")};
  ConversationDetailScreen& p = open();
  EXPECT_EQ(p.area(), Area::empty);
  EXPECT_EQ(p.findChild<QLabel*>(QStringLiteral("chatEmpty"))->text(), QStringLiteral("No messages yet."));
  auto* subtitle = p.findChild<QLabel*>(QStringLiteral("chatSubtitle"));
  EXPECT_EQ(p.findChild<QLabel*>(QStringLiteral("chatName"))->text(), QStringLiteral("~bob"));
  EXPECT_EQ(subtitle->text(), QStringLiteral("online"));
  // Typing takes the place of "online".
  state->typing[QStringLiteral("u-bob")][QStringLiteral("u-bob")] = true;
  test::notifyNow(*state);
  EXPECT_EQ(subtitle->text(), l10n().typingOnPc());
  // Without a REST client the check ends at once and the composer's place shows.
  ASSERT_TRUE(waitUntil([&] { return p.composerSlot()->isVisible(); }));
  EXPECT_TRUE(p.canSend());
  // Blocked: no calls.
  state->blocked = {QStringLiteral("u-bob")};
  test::notifyNow(*state);
  EXPECT_FALSE(p.findChild<QWidget*>(QStringLiteral("voiceCall"))->isEnabled());
  EXPECT_FALSE(p.canSend());
  QTest::mouseClick(p.findChild<QWidget*>(QStringLiteral("closeChat")), Qt::LeftButton);
  EXPECT_EQ(closes, 1);
}

TEST_F(ChatPageTest, WithoutACloseActionThePageClosesItsRouteUnlessItIsTheOnlyOne) {
  Navigator navigator;
  auto* first = new ConversationDetailScreen(state.get(), bob());
  navigator.push(first);
  navigator.show();
  QTest::mouseClick(first->findChild<QWidget*>(QStringLiteral("closeChat")), Qt::LeftButton);
  EXPECT_EQ(navigator.depth(), 1) << "the only route stays";
  auto* second = new ConversationDetailScreen(state.get(), bob());
  navigator.push(second);
  QTest::mouseClick(second->findChild<QWidget*>(QStringLiteral("closeChat")), Qt::LeftButton);
  EXPECT_EQ(navigator.depth(), 1);
  EXPECT_EQ(navigator.currentWidget(), first);
}

TEST_F(ChatPageTest, ScrollingNearTheTopStartsAnOlderPageLoad) {
  setHistory(minutes(300));
  state->hasOlderByChat[QStringLiteral("u-bob")] = true;
  ConversationDetailScreen& p = open();
  ASSERT_EQ(p.area(), Area::timeline);
  EXPECT_EQ(p.actions().olderLoadsStarted, 0);
  list().jumpTo(500);
  EXPECT_EQ(p.actions().olderLoadsStarted, 0) << "far from the top";
  // Jump by steps until the measured top is near.
  for (int i = 0; i < 100 && p.actions().olderLoadsStarted == 0; ++i) list().jumpTo(list().maxScrollExtent());
  EXPECT_GE(p.actions().olderLoadsStarted, 1);
}

TEST_F(ChatPageTest, OlderRowsInFrontKeepTheRowsOnScreenInPlace) {
  setHistory(minutes(200, QStringLiteral("m"), 1000));
  ConversationDetailScreen& p = open();
  ASSERT_EQ(p.area(), Area::timeline);
  list().jumpTo(1500);
  QCoreApplication::processEvents();
  const QString key = QStringLiteral("m1150");
  std::optional<QRectF> before;
  // Some row on screen to watch.
  for (int m = 1100; m < 1200 && !before; ++m) {
    if (auto r = list().visibleRect(QStringLiteral("m") + QString::number(m))) before = r;
  }
  ASSERT_TRUE(before);
  QString watched;
  for (int m = 1100; m < 1200; ++m) {
    if (list().visibleRect(QStringLiteral("m") + QString::number(m)) == before) watched = QStringLiteral("m") + QString::number(m);
  }
  const double offset = list().offset();
  // An older page arrives in front of the list.
  std::vector<RerazuRoziviv> all = minutes(100, QStringLiteral("m"), 900);
  for (RerazuRoziviv& m : minutes(200, QStringLiteral("m"), 1000)) all.push_back(m);
  setHistory(all);
  QCoreApplication::processEvents();
  EXPECT_EQ(list().rows().size(), 300u);
  EXPECT_DOUBLE_EQ(list().offset(), offset);
  EXPECT_EQ(list().visibleRect(watched), before) << watched.toStdString();
  (void)key;
}

TEST_F(ChatPageTest, OnlyTheRowsOnScreenAreLaidOutAndOncePerWidth) {
  setHistory(minutes(10000));
  ConversationDetailScreen& p = open({720, 640});
  ASSERT_EQ(p.area(), Area::timeline);
  p.repaint();
  const int first = list().layoutsMade();
  EXPECT_GT(first, 0);
  EXPECT_LT(first, 60) << "a screen holds a few dozen rows";
  // A state change and repaints reuse every layout.
  test::notifyNow(*state);
  p.repaint();
  list().jumpTo(list().offset() + 1);
  p.repaint();
  EXPECT_EQ(list().layoutsMade(), first + 0);
  // Another window width lays the rows on screen out again, once.
  p.resize(900, 640);
  p.repaint();
  const int afterResize = list().layoutsMade();
  EXPECT_GT(afterResize, first);
  p.repaint();
  EXPECT_EQ(list().layoutsMade(), afterResize);
}

TEST_F(ChatPageTest, NewMessagesLineStandsAboveTheOldestUnreadAndGoesOnceIWrite) {
  // Another's A, own B, another's C, a system line D, another's E: three unread put the line above A.
  std::vector<RerazuRoziviv> messages = {
      msg("A", "u-bob", "2026-03-01T09:00:00Z"), msg("B", "u-me", "2026-03-01T09:01:00Z"),
      msg("C", "u-bob", "2026-03-01T09:02:00Z"),
      msg("D", "u-bob", "2026-03-01T09:03:00Z", F{.text = QStringLiteral("{}"), .mediaType = QStringLiteral("SYSTEM")}),
      msg("E", "u-bob", "2026-03-01T09:04:00Z")};
  setHistory({});
  ConversationDetailScreen& p = open();
  MessageActions& a = p.actions();
  a.placeNewMessagesLine(messages, 0);
  EXPECT_FALSE(a._newLineId);
  a.placeNewMessagesLine(messages, 3);
  EXPECT_EQ(a._newLineId, QStringLiteral("A"));
  a._newLineId.reset();
  a.placeNewMessagesLine(messages, 50);
  EXPECT_EQ(a._newLineId, QStringLiteral("A")) << "more unread than loaded: the oldest of others";
  a._newLineId = QStringLiteral("C");
  EXPECT_EQ(a.newMessagesLineId(messages), QStringLiteral("C"));
  messages.push_back(msg("F", "u-me", "2026-03-01T09:05:00Z"));
  EXPECT_FALSE(a.newMessagesLineId(messages));
  EXPECT_FALSE(a._newLineId) << "gone for good";
}

}  // namespace
}  // namespace bw::test

#include "test_conversation_detail.moc"
