/*
 * Drives the pairing screen through its whole life with hand-made time and hand-answered calls,
 * then checks how the QR image itself is drawn. The fixture hands the screen fakes for start,
 * save, clock and timers; each start or poll suspends on a gate, so a test picks the moment and
 * the outcome of every answer. Moving the clock fires nothing by itself: a test advances it, then
 * fires the tick or poll timer, then reads the screen. One test swaps the fake calls for real
 * requests to a local service double but keeps the fake clock and timers.
 */
#include <set>

#include <gtest/gtest.h>

#include "app/l10n/tr.h"
#include "app/screens/pairing/pairing_screen.h"
#include "app/screens/pairing/qr_code_box.h"
#include "app/services/pairing/pairing_session.h"
#include "app/theme/theme_controller.h"
#include "app/utils/errors.h"
#include "tests/support/fake_app_states.h"
#include "tests/support/qr_reader.h"
#include "tests/support/service_double.h"

namespace bw {
namespace {

using namespace std::chrono_literals;

// Registered during static initialisation, so it is in place before the tests run. GoogleTest owns
// and deletes the environment, and the pointer exists only to give the call a place to happen.
[[maybe_unused]] auto* const kDouble = ::testing::AddGlobalTestEnvironment(new test::ServiceDoubleEnvironment);

// Periodic timers the test fires by hand, by their interval.
class FakeTimers {
 public:
  // Stands for one running timer: it counts as running exactly as long as the object lives, so
  // dropping the pointer is how the screen stops it.
  class Ticker final : public PairingTicker {
   public:
    Ticker(FakeTimers* owner, std::chrono::milliseconds every, std::function<void()> tick)
        : owner(owner), every(every), tick(std::move(tick)) {
      owner->alive.push_back(this);
    }
    ~Ticker() override { std::erase(owner->alive, this); }
    // Not owned; the FakeTimers must outlive its tickers, since the destructor writes to its list.
    FakeTimers* owner;
    std::chrono::milliseconds every;
    std::function<void()> tick;
  };

  void fire(std::chrono::milliseconds every) {
    // A copy, because a tick may create or destroy tickers and so change the list being walked.
    const std::vector<Ticker*> now = alive;
    for (Ticker* t : now) {
      // The search comes first on purpose: an earlier tick in this round may have destroyed t, and
      // reading its interval would then touch freed memory.
      if (std::find(alive.begin(), alive.end(), t) != alive.end() && t->every == every) t->tick();
    }
  }
  // Tests use this to see that the poll timer exists only while a code is shown. Timers are told
  // apart by interval alone, so the tick and poll intervals must differ.
  int running(std::chrono::milliseconds every) const {
    return int(std::count_if(alive.begin(), alive.end(), [&](Ticker* t) { return t->every == every; }));
  }

  std::vector<Ticker*> alive;
};

// Lets coroutines resumed by a signal run on to their next wait.
void settle() {
  // One pass may not be enough, as a resumed coroutine can post further events. The fixed count
  // also ends the loop when events keep coming.
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

// One call the test answers later.
struct Pending {
  test::Gate gate;
  // Set by the test when it answers, not when the coroutine resumes, so a call is never answered
  // twice.
  bool answered = false;
  // Read only after the gate opens, so it has to be set before that. Left at none, the poll
  // returns an empty optional, meaning "not yet".
  enum class Result { none, data, tampered, expired, failure } result = Result::none;
};

// An attempt whose polls hang until the test answers them, each with its own result, so answers
// can come late or after the attempt has been replaced.
class FakeAttempt final : public PairingAttempt {
 public:
  explicit FakeAttempt(QString qr) : qr(std::move(qr)) {}
  QString qrData() const override { return qr; }
  QCoro::Task<std::optional<PairingData>> poll() override {
    // Shared between this coroutine and the list, so the gate outlives whichever of the two lets
    // go first.
    auto call = std::make_shared<Pending>();
    // Listed before the wait, so the test can count and answer the poll as soon as it has been
    // made.
    polls.push_back(call);
    co_await qCoro(&call->gate, &test::Gate::opened);
    switch (call->result) {
      case Pending::Result::none: co_return std::nullopt;
      case Pending::Result::tampered: throw PairingTampered();
      case Pending::Result::expired: throw PairingExpired();
      case Pending::Result::failure: throw std::runtime_error("network down");
      case Pending::Result::data: break;
    }
    PairingData data;
    data.token = QStringLiteral("pc-token");
    data.userId = QStringLiteral("u-me");
    // The QR text doubles as the computer's id, so the saved list shows which attempt's answer was
    // used.
    data.pcId = qr;
    co_return data;
  }
  // Answers the oldest poll still waiting.
  void answer(Pending::Result result) {
    for (const auto& call : polls) {
      if (call->answered) continue;
      call->answered = true;
      call->result = result;
      auto keep = call;
      // Opened through the copied pointer: code resumed here may poll again and grow the list,
      // which would leave the loop's reference dangling. For the same reason the function returns
      // without going on with the loop.
      keep->gate.open();
      settle();
      return;
    }
    ADD_FAILURE() << "no poll waiting";
  }
  int waiting() const {
    return int(std::count_if(polls.begin(), polls.end(), [](const auto& c) { return !c->answered; }));
  }
  // Answers every poll still waiting with "not yet".
  void endAll() {
    for (const auto& call : polls) {
      if (call->answered) continue;
      call->answered = true;
      call->gate.open();
    }
  }

  QString qr;
  // In the order they were made. Answered polls stay in the list, so its size is the number of
  // polls ever made and waiting() gives those in flight.
  std::vector<std::shared_ptr<Pending>> polls;
};

// Holds everything the fakes share. The service functions capture the fixture, so a screen must
// not outlive it; tests keep their screens as locals.
class PairingScreenTest : public ::testing::Test {
 protected:
  struct StartCall {
    test::Gate gate;
    std::shared_ptr<FakeAttempt> attempt;  // none: the start fails
  };

  PairingScreenServices services() {
    PairingScreenServices s;
    s.start = [this]() -> QCoro::Task<std::shared_ptr<PairingAttempt>> {
      auto call = std::make_shared<StartCall>();
      // Recorded before the wait, so a test sees the start while it is still in flight.
      starts.push_back(call);
      co_await qCoro(&call->gate, &test::Gate::opened);
      // An attempt that is still empty when the gate opens is how a test asks for a failed start.
      if (!call->attempt) throw StateError("Could not start pairing (503)");
      co_return std::shared_ptr<PairingAttempt>(call->attempt);
    };
    s.save = [this](PairingData data) -> QCoro::Task<> {
      // Thrown before the id is recorded, so a failed save leaves no trace in the saved list.
      if (saveFails) throw StateError("disk full");
      saved.append(data.pcId);
      co_return;
    };
    // Read anew on each call, so advance() is seen at the screen's next look at the time.
    s.now = [this] { return clock; };
    s.every = [this](std::chrono::milliseconds every, std::function<void()> tick) -> std::unique_ptr<PairingTicker> {
      return std::make_unique<FakeTimers::Ticker>(&timers, every, std::move(tick));
    };
    return s;
  }
  std::unique_ptr<PairingScreen> makeScreen() { return std::make_unique<PairingScreen>(&central, services()); }
  // The service calls a test left unanswered end with it, as a network request ends.
  void TearDown() override {
    for (const auto& call : starts) {
      // Polls left hanging end as "not yet", so no late pairing is saved or started during the
      // clean-up.
      if (call->attempt) call->attempt->endAll();
      call->gate.open();
    }
    settle();
  }

  // Lets the newest start call succeed with a code of its own, or fail.
  std::shared_ptr<FakeAttempt> answerStart(bool ok = true) {
    EXPECT_FALSE(starts.empty());
    auto call = starts.back();
    // Numbered by the count of starts, so a replacement code differs from the one before: the
    // first is code-1, the second code-2.
    if (ok) call->attempt = std::make_shared<FakeAttempt>(QStringLiteral("ZQPAIR1.code-%1").arg(starts.size()));
    // Stays null for a failed start, and so does the return value.
    auto attempt = call->attempt;
    call->gate.open();
    settle();
    return attempt;
  }
  // Only moves the clock. The screen notices nothing until tick() or pollTick() follows.
  void advance(std::chrono::milliseconds by) { clock = clock.addMSecs(by.count()); }
  void tick() { timers.fire(PairingScreen::kTickEvery); }
  void pollTick() { timers.fire(PairingScreen::kPollEvery); }

  QDateTime clock = QDateTime(QDate(2026, 12, 16), QTime(12, 0));
  FakeTimers timers;
  test::FakeCentralState central;
  // Oldest first, including starts already answered; the size tells whether the screen has asked
  // for a new code.
  std::vector<std::shared_ptr<StartCall>> starts;
  QStringList saved;
  bool saveFails = false;
};

TEST(PairingCountdown, ReadsMinutesAndPaddedSeconds) {
  struct Case {
    std::chrono::milliseconds left;
    const char* text;
  };
  // Part seconds are cut off, not rounded: 179999 ms is 179 whole seconds, so 2:59, and 999 ms
  // reads 0:00. Below zero the text is empty, even for -1 ms, which cutting alone would also turn
  // into 0:00.
  const std::vector<Case> cases = {
      {179999ms, "New code in 2:59"}, {179000ms, "New code in 2:59"}, {180000ms, "New code in 3:00"},
      {60000ms, "New code in 1:00"},  {7000ms, "New code in 0:07"},   {999ms, "New code in 0:00"},
      {0ms, "New code in 0:00"},      {-1ms, ""},                     {-5000ms, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(pairingCountdownText(c.left), QString::fromUtf8(c.text)) << c.left.count();

  // The locale is shared by the whole process, so it is put back at the end; later tests compare
  // English texts.
  const AppLocale before = currentAppLocale();
  applyAppLocale({QStringLiteral("sr"), QStringLiteral("Latn")});
  EXPECT_EQ(pairingCountdownText(179s), QStringLiteral("Novi kod za 2:59"));
  applyAppLocale({QStringLiteral("sr"), QStringLiteral("Cyrl")});
  EXPECT_EQ(pairingCountdownText(7s), QStringLiteral("Нови код за 0:07"));
  applyAppLocale(before);
}

TEST_F(PairingScreenTest, AnAttemptShowsItsCodeAndCountsDownFromTwoFiftyNine) {
  auto screen = makeScreen();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_FALSE(screen->showsCode());
  EXPECT_EQ(screen->statusText(), QString());
  EXPECT_EQ(timers.running(PairingScreen::kTickEvery), 1);
  // Polling has nothing to ask before a code exists, while the tick runs from the beginning.
  EXPECT_EQ(timers.running(PairingScreen::kPollEvery), 0);

  auto attempt = answerStart();
  EXPECT_TRUE(screen->showsCode());
  EXPECT_EQ(screen->codeText(), attempt->qr);
  EXPECT_EQ(timers.running(PairingScreen::kPollEvery), 1);
  // With 180 s of life, 179.7 s remain here, which reads 2:59; a tick with no time passed would
  // read 3:00.
  advance(300ms);  // the first tick falls a moment after the expiry was set
  tick();
  EXPECT_EQ(screen->statusText(), QStringLiteral("New code in 2:59"));
  // 172.3 s have now passed, so 7.7 s remain and the cut gives 0:07.
  advance(172s);
  tick();
  EXPECT_EQ(screen->statusText(), QStringLiteral("New code in 0:07"));
  EXPECT_EQ(screen->errorText(), QString());
  EXPECT_EQ(starts.size(), 1u);
}

TEST_F(PairingScreenTest, AnUnscannedCodeIsReplacedAfterItsLife) {
  auto screen = makeScreen();
  auto first = answerStart();
  advance(180s);
  tick();  // exactly at the expiry: not after it yet
  EXPECT_EQ(starts.size(), 1u);
  EXPECT_EQ(screen->statusText(), QStringLiteral("New code in 0:00"));
  // One millisecond past the expiry is enough; the comparison is strict, so the tick at exactly
  // 180 s kept the code.
  advance(1ms);
  tick();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_FALSE(screen->showsCode());
  EXPECT_EQ(screen->statusText(), QString());  // no countdown while the next attempt starts
  EXPECT_EQ(timers.running(PairingScreen::kPollEvery), 0);
  // Does nothing here, as the poll timer went away with the expired code.
  pollTick();
  EXPECT_EQ(first->polls.size(), 0u);  // no poll of the expired attempt

  auto second = answerStart();
  EXPECT_EQ(screen->codeText(), second->qr);
  EXPECT_NE(second->qr, first->qr);
  advance(500ms);
  tick();
  EXPECT_EQ(screen->statusText(), QStringLiteral("New code in 2:59"));
}

TEST_F(PairingScreenTest, WithoutNetworkItWaitsTenSecondsShowingTheRedLine) {
  auto screen = makeScreen();
  answerStart(false);
  const QString unreachable = QStringLiteral("Could not reach Brindlewik. Check your internet connection.");
  EXPECT_EQ(screen->errorText(), unreachable);
  EXPECT_FALSE(screen->showsCode());
  // The wait is shown as soon as the start fails, without a tick.
  EXPECT_EQ(screen->statusText(), QStringLiteral("New code in 0:10"));
  advance(1s);
  tick();
  EXPECT_EQ(screen->statusText(), QStringLiteral("New code in 0:09"));
  // Ten seconds have passed in all, so 0 s remain; as with a code's life, the retry comes only
  // after that moment.
  advance(9s);
  tick();
  EXPECT_EQ(screen->statusText(), QStringLiteral("New code in 0:00"));
  EXPECT_EQ(starts.size(), 1u);
  advance(1s);
  tick();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(screen->errorText(), unreachable);  // stays while the next attempt starts
  EXPECT_EQ(screen->statusText(), QString());
  answerStart();
  EXPECT_EQ(screen->errorText(), QString());
  EXPECT_TRUE(screen->showsCode());
}

TEST_F(PairingScreenTest, ATamperedAnswerShowsTheTextUntilTheNextCodeIsThere) {
  auto screen = makeScreen();
  auto attempt = answerStart();
  pollTick();
  ASSERT_EQ(attempt->waiting(), 1);
  // The replacement starts straight from the answer, with no tick or waiting time, unlike a failed
  // start.
  attempt->answer(Pending::Result::tampered);
  EXPECT_EQ(screen->errorText(), QStringLiteral("Pairing failed - possible tampering. A new code was generated."));
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_FALSE(screen->showsCode());
  EXPECT_EQ(timers.running(PairingScreen::kPollEvery), 0);
  EXPECT_EQ(central.starts, 0);
  answerStart();
  EXPECT_EQ(screen->errorText(), QString());
  EXPECT_TRUE(screen->showsCode());
}

TEST_F(PairingScreenTest, AnExpiredSessionIsReplacedSilentlyAndOtherPollFailuresAreRetried) {
  auto screen = makeScreen();
  auto attempt = answerStart();
  pollTick();
  pollTick();  // the first poll is still in flight: no second one
  ASSERT_EQ(attempt->polls.size(), 1u);
  // A network error during a poll keeps the code and shows no error; the next poll tick simply
  // tries again.
  attempt->answer(Pending::Result::failure);
  EXPECT_EQ(starts.size(), 1u);
  EXPECT_EQ(screen->errorText(), QString());
  pollTick();
  ASSERT_EQ(attempt->polls.size(), 2u);
  attempt->answer(Pending::Result::none);
  pollTick();
  ASSERT_EQ(attempt->polls.size(), 3u);
  attempt->answer(Pending::Result::expired);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(screen->errorText(), QString());
  EXPECT_EQ(central.starts, 0);
}

TEST_F(PairingScreenTest, APollThatNeverReturnsKeepsNoLaterAttemptFromPolling) {
  auto screen = makeScreen();
  auto first = answerStart();
  pollTick();
  ASSERT_EQ(first->waiting(), 1);  // held for ever
  // One second past the 180 s life, so the tick replaces the attempt although its poll still
  // hangs.
  advance(181s);
  tick();
  ASSERT_EQ(starts.size(), 2u);
  auto second = answerStart();
  EXPECT_TRUE(screen->showsCode());
  pollTick();
  EXPECT_EQ(second->polls.size(), 1u);
  pollTick();  // its own poll in flight holds its next one back
  EXPECT_EQ(second->polls.size(), 1u);
  second->answer(Pending::Result::none);
  pollTick();
  EXPECT_EQ(second->polls.size(), 2u);
  // The old attempt's late end touches neither the shown code nor the poll in flight.
  first->answer(Pending::Result::expired);
  EXPECT_EQ(starts.size(), 2u);
  EXPECT_EQ(screen->codeText(), second->qr);
  pollTick();
  // Still two: had the old attempt's end cleared the mark of a poll in flight, this tick would
  // have made a third.
  EXPECT_EQ(second->polls.size(), 2u);
  EXPECT_EQ(first->polls.size(), 1u);
}

TEST_F(PairingScreenTest, AgainstTheServiceAPollHeldForEverLetsTheNextAttemptPoll) {
  test::ServiceDouble& service = test::ServiceDouble::instance();
  service.reset();
  PairingScreenServices real = PairingScreenServices::real(service.apiHost());
  real.now = [this] { return clock; };
  // The function captures the fixture, not the temporary services object, so it stays valid after
  // this line.
  real.every = services().every;
  real.makeFooter = nullptr;
  auto screen = std::make_unique<PairingScreen>(&central, real);
  // The attempt's id is the QR text's second field.
  const auto shownSid = [&] { return screen->codeText().section(u'.', 1, 1).toStdString(); };
  const auto pollsOf = [&](const std::string& sid) {
    return service.requestsTo("POST", "/pairing/sessions/" + sid + "/poll").size();
  };
  ASSERT_TRUE(test::waitUntil([&] { return screen->showsCode(); }));
  const std::string first = shownSid();
  // Scripted before the first poll tick, so that the very first poll of this attempt is the one
  // held.
  service.scriptOne(QStringLiteral("POST /pairing/sessions/%1/poll").arg(QString::fromStdString(first)), {{"hold", true}});
  pollTick();
  ASSERT_TRUE(test::waitUntil([&] { return pollsOf(first) == 1; }));
  pollTick();
  EXPECT_EQ(pollsOf(first), 1u);

  advance(181s);
  tick();
  // The id must differ as well, because a shown code alone could still be the first one.
  ASSERT_TRUE(test::waitUntil([&] { return screen->showsCode() && shownSid() != first; }));
  const std::string second = shownSid();
  pollTick();
  EXPECT_TRUE(test::waitUntil([&] { return pollsOf(second) == 1; }));
  service.control(QStringLiteral("release"));
}

TEST_F(PairingScreenTest, AnAnswerIsSavedAndStartsTheStateWhileLinkingIsShown) {
  auto screen = makeScreen();
  auto attempt = answerStart();
  pollTick();
  attempt->answer(Pending::Result::data);
  EXPECT_EQ(saved, QStringList{attempt->qr});
  EXPECT_EQ(central.starts, 1);
  EXPECT_TRUE(screen->linked());
  EXPECT_FALSE(screen->showsCode());
  EXPECT_EQ(screen->statusText(), QStringLiteral("Linking…"));
  EXPECT_EQ(timers.running(PairingScreen::kPollEvery), 0);
  // No new code while linking, even after the code's life.
  advance(10min);
  tick();
  EXPECT_EQ(starts.size(), 1u);
  EXPECT_EQ(screen->statusText(), QStringLiteral("Linking…"));
  central.setStarted(true);
  central.finishStart();
  test::spin(10ms);
  EXPECT_EQ(starts.size(), 1u);
}

TEST_F(PairingScreenTest, AnAttemptStartedBeforeTheAnswerIsNotShownWhileLinking) {
  auto screen = makeScreen();
  auto attempt = answerStart();
  pollTick();
  advance(181s);
  tick();  // a new attempt starts while the old poll is still in flight
  ASSERT_EQ(starts.size(), 2u);
  // Replacing a code does not cancel its poll: someone may have scanned it just before it expired,
  // and that pairing still counts.
  attempt->answer(Pending::Result::data);  // the older attempt's pairing is used
  EXPECT_EQ(saved, QStringList{attempt->qr});
  // The newer start succeeds only now, and its code must not push the linking text aside or bring
  // polling back.
  answerStart();
  EXPECT_FALSE(screen->showsCode());
  EXPECT_EQ(screen->statusText(), QStringLiteral("Linking…"));
  EXPECT_EQ(timers.running(PairingScreen::kPollEvery), 0);
}

// A save or a state start that fails after the answer would otherwise leave "Linking…" forever.
TEST_F(PairingScreenTest, AFailedSaveOrStateStartGoesBackToANewCodeWithTheRedLine) {
  for (const bool failSave : {true, false}) {
    SCOPED_TRACE(failSave ? "save fails" : "state start fails");
    // Both rounds run in one fixture, so the records are emptied to let the counts below start
    // from zero.
    starts.clear();
    saved.clear();
    central.starts = 0;
    saveFails = failSave;
    auto screen = makeScreen();
    auto attempt = answerStart();
    pollTick();
    attempt->answer(Pending::Result::data);
    if (!failSave) {
      ASSERT_EQ(central.starts, 1);
      EXPECT_EQ(screen->statusText(), QStringLiteral("Linking…"));
      central.failStart();
      settle();
    }
    EXPECT_FALSE(screen->linked());
    EXPECT_EQ(screen->errorText(), QStringLiteral("Couldn't finish linking this computer. Scan the new code."));
    // The state is started only after a successful save, so the failed save never reaches it.
    EXPECT_EQ(central.starts, failSave ? 0 : 1);
    // The new start is already in flight, which is why the error shows with an empty status and no
    // countdown.
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(screen->statusText(), QString());
    auto next = answerStart();
    EXPECT_TRUE(screen->showsCode());
    EXPECT_EQ(screen->codeText(), next->qr);
    EXPECT_EQ(screen->errorText(), QString());
    EXPECT_EQ(timers.running(PairingScreen::kPollEvery), 1);
  }
}

TEST_F(PairingScreenTest, AStateThatStartedBeforeItsStartFailedKeepsTheScreenAsItIs) {
  auto screen = makeScreen();
  auto attempt = answerStart();
  pollTick();
  attempt->answer(Pending::Result::data);
  central.setStarted(true);  // the root shows the home shell from here
  central.failStart();       // a network load after the start failed
  settle();
  // Once the state has started, a later failure of its start call no longer counts as a failed
  // link, so no new code is requested.
  EXPECT_EQ(starts.size(), 1u);
  EXPECT_EQ(screen->errorText(), QString());
}

TEST_F(PairingScreenTest, ARemovedScreenStillSavesAnAnswerButStartsNothing) {
  auto screen = makeScreen();
  auto attempt = answerStart();
  pollTick();
  // The screen goes while its poll is in flight; the coroutine must go on without touching the
  // destroyed widget.
  screen.reset();
  // The screen owned its tickers, so their destructors have emptied the list.
  EXPECT_TRUE(timers.alive.empty());
  attempt->answer(Pending::Result::data);
  EXPECT_EQ(saved, QStringList{attempt->qr});
  EXPECT_EQ(central.starts, 0);
  // A start in flight when the screen goes finds it gone.
  auto other = makeScreen();
  other.reset();
  // Opens the start made by the second screen after that screen is gone; a poll timer appearing
  // now would mean the resumed code had carried on regardless.
  answerStart();
  EXPECT_TRUE(timers.alive.empty());
}

TEST_F(PairingScreenTest, TheCodeOnScreenReadsBackAsThePayload) {
  PairingQr qr;
  qr.sid = QStringLiteral("3f2a8c1e-5b7d-4e9a-8c6f-1a2b3c4d5e6f");
  qr.publicKey = e2ee::Bytes(32, 0xA5);
  qr.pairSecret = e2ee::Bytes(32, 0x3C);
  // Letters outside ASCII and a long dash check that the name survives encoding and reading back.
  qr.name = QStringLiteral("Kancelarija – Đorđe");
  qr.identityKey = e2ee::Bytes(33, 0x05);
  qr.registrationId = 16380;
  const QString payload = qr.encode();

  auto screen = makeScreen();
  // Answered by hand because answerStart() would put its own short code in place of this payload.
  starts.back()->attempt = std::make_shared<FakeAttempt>(payload);
  starts.back()->gate.open();
  settle();
  screen->resize(900, 720);
  screen->show();
  ASSERT_TRUE(screen->showsCode());
  const QImage shot = screen->grab().toImage();
  EXPECT_EQ(test::readQrCodes(shot), QStringList{payload});
  // The box alone, at its own size: the quiet border is inside it.
  const QImage box = const_cast<QrCodeBox*>(screen->codeBox())->grab().toImage();
  EXPECT_EQ(box.size(), QSize(QrCodeBox::kSide, QrCodeBox::kSide));
  EXPECT_EQ(test::readQrCodes(box), QStringList{payload});
}

// Not a check: the dark picture for docs/screenshots when BW_SCREENSHOT_DIR is set (the light one
// comes from scripts/run).
TEST_F(PairingScreenTest, Screenshot) {
  const QByteArray dir = qgetenv("BW_SCREENSHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP();
  ThemeController theme;
  theme.applyNow(ThemeMode::dark);
  // The foot as the program draws it: the version label and the maker's credit.
  PairingScreenServices withFoot = services();
  // Only the foot comes from the real services; calls, clock and timers stay fake.
  withFoot.makeFooter = PairingScreenServices::real().makeFooter;
  auto screen = std::make_unique<PairingScreen>(&central, withFoot);
  PairingQr qr;
  qr.sid = QStringLiteral("3f2a8c1e-5b7d-4e9a-8c6f-1a2b3c4d5e6f");
  qr.publicKey = e2ee::Bytes(32, 0x5A);
  qr.pairSecret = e2ee::Bytes(32, 0xC3);
  qr.name = QStringLiteral("Demo computer");
  qr.identityKey = e2ee::Bytes(33, 0x05);
  qr.registrationId = 4242;
  auto attempt = std::make_shared<FakeAttempt>(qr.encode());
  starts.back()->attempt = attempt;
  starts.back()->gate.open();
  settle();
  pollTick();
  attempt->answer(Pending::Result::tampered);  // shows the red line while the next code starts
  starts.back()->attempt = std::make_shared<FakeAttempt>(qr.encode());
  advance(63s);
  tick();
  screen->resize(900, 700);
  screen->show();
  ASSERT_TRUE(screen->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/pairing_screen_dark.png")));
}

TEST(QrCode, IsBlackOnWhiteWithATenPixelQuietBorderAtLevelL) {
  // 17 bytes fill version 1 (21 modules) at level L exactly; any higher level needs version 2.
  const QString text = QStringLiteral("zqpair1.abcdefghi");
  // Lower-case letters rule out the compact alphanumeric mode, so each character costs a full byte
  // and the 17-byte limit applies.
  const QImage image = renderQrCode(text, 256);
  ASSERT_FALSE(image.isNull());
  // Collects every colour used; a grey from smoothed scaling would show up as a third one.
  std::set<QRgb> colours;
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      colours.insert(image.pixel(x, y));
      // The far edge starts at 256 - 10 = 246, so the code itself lies in pixels 10 to 245.
      const bool border = x < 10 || y < 10 || x >= 246 || y >= 246;
      if (border) {
        ASSERT_EQ(image.pixel(x, y), qRgb(255, 255, 255)) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(colours, (std::set<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)}));
  // The top-left finder pattern is 7 of the 21 modules that fill the 236 px inside the border.
  int run = 0;
  while (image.pixel(10 + run, 12) == qRgb(0, 0, 0)) ++run;
  // Counts along the finder's solid top bar: 7 × 236 / 21 is about 78.7 px. A version 2 code with
  // 25 modules would give about 66 px, well outside the tolerance, so this also proves the level.
  EXPECT_NEAR(run, 7 * 236.0 / 21, 2.0);
  EXPECT_EQ(test::readQrCodes(image), QStringList{text});
}

}  // namespace
}  // namespace bw
