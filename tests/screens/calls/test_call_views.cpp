// The call views: the layer's rules, the floating frame's geometry and the clock as tables, the
// shared views' rules, and the views over real calls (the central state, the double's calls
// module with a WebRTC peer, coturn) placed from a chat page's header.
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "app/screens/calls/call_layer.h"
#include "app/screens/calls/call_overlay.h"
#include "app/screens/calls/call_status.h"
#include "app/screens/calls/incoming_call_card.h"
#include "app/screens/calls/mini_call_window.h"
#include "app/screens/chat/page/chat_timeline_view.h"
#include "app/screens/chat/page/conversation_detail_screen.h"
#include "app/services/calls/call_pictures.h"
#include "app/services/calls/video_renderer.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/call_views.h"
#include "app/widgets/floating_corner_window.h"
#include "app/widgets/notice_dialog.h"
#include "tests/state/call_fixture.h"

namespace bw::test {
namespace {

using namespace std::chrono_literals;
using Shown = CallLayer::Shown;

// The initialiser runs before main, so the service double is registered before RUN_ALL_TESTS
// starts. GoogleTest owns the environment and deletes it; the pointer is there just to have
// something to initialise.
[[maybe_unused]] auto* const kDouble = ::testing::AddGlobalTestEnvironment(new ServiceDoubleEnvironment);

// ---- Tables without a call ----

TEST(CallClock, MinutesAndSecondsBelowAnHourHoursUnpaddedFromAnHour) {
  // Parts of a second are dropped, so 999 ms is still 00:00. Minutes and seconds have two digits,
  // hours appear from one hour on without padding, and a negative time reads as 00:00.
  const std::vector<std::pair<std::chrono::milliseconds, const char*>> cases = {
      {0ms, "00:00"},     {999ms, "00:00"},        {5min + 3s, "05:03"},       {59min + 59s, "59:59"},
      {1h, "1:00:00"},    {1h + 2min + 3s, "1:02:03"}, {12h + 5s, "12:00:05"}, {-4s, "00:00"},
  };
  for (const auto& [elapsed, text] : cases) EXPECT_EQ(callClock(elapsed), QString::fromUtf8(text)) << elapsed.count();
}

TEST(CallLayerRules, PhasesMinimisedAndTheGroupCallAsOneTable) {
  struct Case {
    CallPhase phase;
    bool minimised;
    GroupCallPhase group;
    Shown shown;
  };
  // The group call is looked at first: joining or active gives groupCall, ringing gives
  // groupRinging. With an idle group the one-to-one phase decides. There the minimised flag
  // matters for outgoing and connected calls, while an incoming call shows its card either way.
  const std::vector<Case> cases = {
      {CallPhase::idle, false, GroupCallPhase::idle, Shown::nothing},
      {CallPhase::idle, true, GroupCallPhase::idle, Shown::nothing},
      {CallPhase::incomingRinging, false, GroupCallPhase::idle, Shown::incomingCard},
      {CallPhase::incomingRinging, true, GroupCallPhase::idle, Shown::incomingCard},
      {CallPhase::outgoingRinging, false, GroupCallPhase::idle, Shown::overlay},
      {CallPhase::outgoingRinging, true, GroupCallPhase::idle, Shown::miniWindow},
      {CallPhase::connected, false, GroupCallPhase::idle, Shown::overlay},
      {CallPhase::connected, true, GroupCallPhase::idle, Shown::miniWindow},
      // A group call takes the layer even beside a one-to-one call.
      {CallPhase::connected, false, GroupCallPhase::active, Shown::groupCall},
      {CallPhase::incomingRinging, false, GroupCallPhase::joining, Shown::groupCall},
      {CallPhase::idle, false, GroupCallPhase::incomingRinging, Shown::groupRinging},
      {CallPhase::incomingRinging, false, GroupCallPhase::incomingRinging, Shown::groupRinging},
  };
  CallState calls;
  GroupCallState groups;
  for (const Case& c : cases) {
    calls.phase = c.phase;
    groups.setPhaseForTests(c.group);
    EXPECT_EQ(CallLayer::ruleFor(&calls, &groups, c.minimised), c.shown)
        << int(c.phase) << " " << c.minimised << " " << int(c.group);
  }
  // Without state objects there is nothing to show, and the rule must not dereference them.
  EXPECT_EQ(CallLayer::ruleFor(nullptr, nullptr, false), Shown::nothing);
}

TEST(FloatingCornerWindowGeometry, FreeAreaRestingPlaceAndDropFraction) {
  using W = FloatingCornerWindow;
  const QMarginsF margins(16, 70, 16, 90);
  struct Case {
    QSizeF area;
    QRectF free;
  };
  // The free area is the range of the frame's top-left corner, not the space it covers. For 1000 x
  // 700 the far corner is 1000 - 260 - 16 = 724 and 700 - 64 - 90 = 546. For 200 x 100 the same
  // sums give -76 and -54, below the near corner, so the range shrinks to the point (16, 70).
  const std::vector<Case> cases = {
      {{1000, 700}, QRectF(QPointF(16, 70), QPointF(1000 - 260 - 16, 700 - 64 - 90))},
      // Smaller than the frame and its margins: it rests at the margin's left and top.
      {{200, 100}, QRectF(QPointF(16, 70), QPointF(16, 70))},
      // The margins clamped into the area.
      {{10, 50}, QRectF(QPointF(10, 50), QPointF(10, 50))},
  };
  for (const Case& c : cases) EXPECT_EQ(W::freeArea(c.area, {260, 64}, margins), c.free) << c.area.width();

  const QRectF free(QPointF(16, 70), QPointF(724, 546));
  // A fraction maps linearly onto that range: 1 is the far corner, and 0.5 across is 16 + 0.5 *
  // 708 = 370.
  EXPECT_EQ(W::restingOffset(free, {1, 1}), QPointF(724, 546));
  EXPECT_EQ(W::restingOffset(free, {0.5, 0}), QPointF(370, 70));
  // A drop beyond the margins settles inside them; an area without width gives 0.
  EXPECT_EQ(W::fractionAt({370, 308}, free), QPointF(0.5, 0.5));
  EXPECT_EQ(W::fractionAt({-40, 900}, free), QPointF(0, 1));
  EXPECT_EQ(W::fractionAt({50, 50}, QRectF(QPointF(16, 70), QPointF(16, 70))), QPointF(0, 0));
  // A drag stays in the area, at 0 when the frame is larger.
  EXPECT_EQ(W::clampToArea({-5, 900}, {1000, 700}, {260, 64}), QPointF(0, 636));
  // Here 100 - 260 and 50 - 64 are negative, so the limit is 0 and not a negative place.
  EXPECT_EQ(W::clampToArea({30, 30}, {100, 50}, {260, 64}), QPointF(0, 0));
}

TEST(FloatingCornerWindowGeometry, ADroppedFrameKeepsItsRelativePlaceWhenTheAppIsResized) {
  QWidget area;
  area.resize(1000, 700);
  area.show();
  int taps = 0;
  // Owned by its parent, area, and placed at fraction (1, 1), the far corner worked out in the
  // test above.
  auto* frame = new FloatingCornerWindow({260, 64}, {1, 1}, {16, 70, 16, 90}, [&] { ++taps; }, &area);
  frame->show();
  EXPECT_EQ(frame->pos(), QPoint(724, 546));

  // A tap without movement calls the tap action; a drag does not.
  QTest::mouseClick(frame, Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_EQ(taps, 1);
  QTest::mousePress(frame, Qt::LeftButton, {}, QPoint(20, 20));
  // From (724, 546) this drag goes 354 left and 238 up to (370, 308), the exact middle of the free
  // area: (370 - 16) / 708 and (308 - 70) / 476 are both 0.5.
  QTest::mouseMove(frame, QPoint(20 - 354, 20 - 238));
  EXPECT_TRUE(frame->dragging());
  EXPECT_EQ(frame->pos(), QPoint(370, 308));
  // The frame followed the pointer, so the grabbed point is (20, 20) in its own coordinates again
  // and the release adds no movement.
  QTest::mouseRelease(frame, Qt::LeftButton, {}, frame->mapFromGlobal(frame->mapToGlobal(QPoint(20, 20))));
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(frame->fraction(), QPointF(0.5, 0.5));

  area.resize(1400, 900);
  // The free area is now x 16 to 1124 and y 70 to 746, so its middle is (570, 408). The place is
  // checked straight after the resize, without waiting, so it must be applied at once.
  const QRectF free = FloatingCornerWindow::freeArea({1400, 900}, {260, 64}, {16, 70, 16, 90});
  EXPECT_EQ(frame->pos(), FloatingCornerWindow::restingOffset(free, {0.5, 0.5}).toPoint());

  // Dropped partly beyond the top margin: it glides back inside within 220 ms.
  QTest::mousePress(frame, Qt::LeftButton, {}, QPoint(20, 20));
  // 408 - 400 puts the frame at y 8: inside the area, but above the top margin of 70.
  QTest::mouseMove(frame, QPoint(20, 20 - 400));
  const QPoint dropped = frame->pos();
  EXPECT_LT(dropped.y(), 70);
  QTest::mouseRelease(frame, Qt::LeftButton, {}, QPoint(20, 20));
  // The fraction is settled at the release, while the position still moves; that is why the
  // fraction is read at once and the position is waited for.
  EXPECT_EQ(frame->fraction().y(), 0);
  EXPECT_TRUE(waitUntil([&] { return frame->pos().y() == 70; }, 2s));
}

TEST(SharedCallViews, AGoodLinkTakesNoRoomAndTheMarksLetClicksThrough) {
  QWidget tile;
  tile.resize(300, 200);
  auto* column = new QVBoxLayout(&tile);
  auto* above = new QLabel(QStringLiteral("name"), &tile);
  auto* badge = new QualityBadge(LinkQuality::good, true, &tile);
  auto* below = new QLabel(QStringLiteral("status"), &tile);
  column->addWidget(above);
  column->addWidget(badge);
  column->addWidget(below);
  column->addStretch();
  tile.show();
  QCoreApplication::processEvents();
  // A good link hides the badge, and a hidden widget takes no room in the layout, so this is the
  // place to compare with and to return to.
  const int belowAtGood = below->y();
  EXPECT_TRUE(badge->isHidden());
  badge->setQuality(LinkQuality::weak);
  // Qt would redo the layout on a later event; activate() does it now, so that the next line reads
  // the new place.
  tile.layout()->activate();
  EXPECT_GT(below->y(), belowAtGood);
  EXPECT_EQ(badge->accessibleName(), QStringLiteral("Weak connection"));
  badge->setQuality(LinkQuality::lost);
  EXPECT_EQ(badge->accessibleName(), QStringLiteral("Connection interrupted"));
  badge->setQuality(LinkQuality::good);
  tile.layout()->activate();
  EXPECT_EQ(below->y(), belowAtGood);

  // The speaking frame and the notice lie over a button that still takes the click.
  int clicks = 0;
  auto* button = new QPushButton(QStringLiteral("under"), &tile);
  // Laid over the whole tile by hand, outside the column, so it is what lies under both marks.
  button->setGeometry(0, 0, 300, 200);
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
  auto* frame = new SpeakingFrame(0, &tile);
  frame->setSpeaking(true);
  auto* notice = new SnapshotNotice(&tile);
  notice->setText(QStringLiteral("Bob saved a picture"));
  notice->move(0, 90);
  button->show();
  frame->show();
  frame->raise();
  notice->show();
  notice->raise();
  EXPECT_EQ(frame->geometry(), tile.rect());
  const QPoint onNotice(notice->x() + notice->width() / 2, 100);
  // childAt() skips widgets that are transparent for the mouse, as real clicks do.
  // QTest::mouseClick sends its events straight to the widget it is given, so the target has to be
  // looked up this way for the click to prove anything.
  QWidget* hit = tile.childAt(onNotice);
  EXPECT_EQ(hit, button);
  QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(&tile, onNotice));
  EXPECT_EQ(clicks, 1);

  // The same text again changes nothing; none hides the pill once faded.
  const QSize size = notice->size();
  notice->setText(QStringLiteral("Bob saved a picture"));
  EXPECT_EQ(notice->size(), size);
  notice->setText(std::nullopt);
  // The pill fades before it gives up its room, hence the wait for height 0.
  EXPECT_TRUE(waitUntil([&] { return notice->height() == 0; }, 2s));
}

// A call state set by hand: the layer's flags and the overlay's keyboard cover.
class HandCallLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    host.resize(1000, 700);
    auto* column = new QVBoxLayout(&host);
    composer = new QLineEdit(&host);
    column->addWidget(composer);
    layer = new CallLayer(&calls, &groups, [this]() -> QWidget* { return &host; }, &host);
    // Plays the app's part: the composer is hidden while the overlay covers it, which also takes
    // its focus away.
    layer->onCover = [this](bool covered) { composer->setVisible(!covered); };
    host.show();
    // The layer is not in the column, so it gets its size by hand.
    layer->setGeometry(host.rect());
    // Focus is given within the active window, so the host has to be active before setFocus()
    // counts.
    QApplication::setActiveWindow(&host);
    composer->setFocus();
  }
  // The phase is a plain field, so changed() has to be emitted for the layer to see it. Processing
  // the pending events then lets posted work finish before the test looks.
  void set(CallPhase phase) {
    calls.phase = phase;
    emit calls.changed();
    QCoreApplication::processEvents();
  }

  ThemeController theme;
  CallState calls;
  GroupCallState groups;
  // Declared after the states, so it is destroyed first and takes its child layer with it while
  // the states the layer points to still exist.
  QWidget host;
  QLineEdit* composer = nullptr;
  CallLayer* layer = nullptr;
};

TEST_F(HandCallLayer, NoKeyReachesTheAppUnderTheOverlayAndTheFocusComesBack) {
  calls.peer = ZevovoDoze::fromJson({{"id", "u-bob"}, {"username", "bob"}});
  calls.kind = CallKind::audio;
  set(CallPhase::outgoingRinging);
  ASSERT_EQ(layer->shown(), Shown::overlay);
  EXPECT_TRUE(layer->view()->hasFocus());
  // Keys go to the focused widget and also straight to the host, the way they would arrive if the
  // overlay lost the focus. The focused widget is read once, before the first key is sent.
  for (QWidget* target : {QApplication::focusWidget(), static_cast<QWidget*>(&host)}) {
    if (!target) continue;
    QTest::keyClicks(target, QStringLiteral("secret"));
    QTest::keyClick(target, Qt::Key_Return);
    QTest::keyClick(target, Qt::Key_Tab);
    // Tab may have moved the focus, so the last key goes to whichever widget has it now.
    QTest::keyClicks(QApplication::focusWidget() ? QApplication::focusWidget() : target, QStringLiteral("x"));
  }
  EXPECT_EQ(composer->text(), QString());
  EXPECT_FALSE(composer->hasFocus());

  set(CallPhase::idle);
  EXPECT_EQ(layer->shown(), Shown::nothing);
  EXPECT_TRUE(composer->isVisible());
  // Hiding the composer took its focus, so it has to be given back once the overlay is gone.
  EXPECT_TRUE(composer->hasFocus());
}

TEST_F(HandCallLayer, TheCardAndTheSmallWindowTakeOnlyTheirOwnClicks) {
  calls.peer = ZevovoDoze::fromJson({{"id", "u-bob"}, {"username", "bob"}});
  calls.kind = CallKind::video;
  set(CallPhase::incomingRinging);
  ASSERT_EQ(layer->shown(), Shown::incomingCard);
  const QRect card = layer->view()->geometry();
  // QRect::topRight() names the last pixel inside, left + width - 1, which is why 1 more is taken
  // off: the card keeps 14 px from the right edge and ends at x 985.
  EXPECT_EQ(card.topRight(), QPoint(1000 - 14 - 1, 14));
  EXPECT_EQ(card.width(), 360);
  // What a click at a point reaches: the layer's mask lets the app have everything but the card.
  const QPoint onComposer = composer->geometry().center() - QPoint(200, 0);
  // The point is 200 px left of the composer's centre, clear of the card, which starts at 1000 -
  // 14 - 360 = 626.
  EXPECT_EQ(host.childAt(onComposer), composer);
  QWidget* onCard = host.childAt(card.center());
  // The hit may be a widget inside the card, so its descendants count too.
  EXPECT_TRUE(onCard == layer->view() || layer->view()->isAncestorOf(onCard));

  set(CallPhase::connected);  // answered elsewhere: an answered call opens in full
  EXPECT_EQ(layer->shown(), Shown::overlay);
  // The static_cast rests on the check of shown() just above, which tells which kind of view this
  // is.
  auto* overlay = static_cast<CallOverlay*>(layer->view());
  overlay->backButton()->click();
  EXPECT_EQ(layer->shown(), Shown::miniWindow);
  EXPECT_TRUE(composer->isVisible());
  auto* mini = static_cast<MiniCallWindow*>(layer->view());
  QCoreApplication::processEvents();
  const QRect frame = mini->frame()->geometry();
  // The resting place before a drag is the bottom right corner, worked out from the margins of 16
  // and 90 and the frame of 260 x 64.
  EXPECT_EQ(frame, QRect(1000 - 16 - 260, 700 - 90 - 64, 260, 64));
  EXPECT_EQ(host.childAt(onComposer), composer);
  QWidget* onFrame = host.childAt(frame.center());
  EXPECT_TRUE(mini->frame() == onFrame || mini->frame()->isAncestorOf(onFrame));
}

// ---- Over real calls ----

class CallViewsTest : public CallStateTest {
 protected:
  void SetUp() override {
    CallStateTest::SetUp();
    host.resize(1100, 720);
    column = new QVBoxLayout(&host);
    column->setContentsMargins(0, 0, 0, 0);
    layer = new CallLayer(&calls, &groups, [this]() -> QWidget* { return &host; }, &host);
    host.show();
    layer->setGeometry(host.rect());
  }
  void TearDown() override {
    // The layer points at calls, which belongs to the base class, so it goes before that is torn
    // down. Deleting it also takes it out of host, which would otherwise delete it later.
    delete layer;
    layer = nullptr;
    CallStateTest::TearDown();
  }
  // These casts give null when another kind of view, or none, is shown, so tests use them to ask
  // what is on screen as well as to reach it.
  CallOverlay* overlay() const { return qobject_cast<CallOverlay*>(layer->view()); }
  MiniCallWindow* mini() const { return qobject_cast<MiniCallWindow*>(layer->view()); }
  IncomingCallCard* card() const { return qobject_cast<IncomingCallCard*>(layer->view()); }
  // Searched from the host, as the note is shown after the call's views are gone.
  QLabel* note() const { return host.findChild<QLabel*>(QStringLiteral("floatingNote")); }

  ThemeController theme;
  GroupCallState groups;
  QWidget host;
  QVBoxLayout* column = nullptr;
  CallLayer* layer = nullptr;
};

TEST_F(CallViewsTest, AnOutgoingCallShowsCallingRingingAndTheClockAndGoesToTheSmallWindowAndBack) {
  startCalls();
  scriptBob({{"reply", "ignore"}});
  // The future is kept instead of awaited, because "Calling…" has to be seen while the call is
  // still being placed.
  auto placing = calls.startCall(bob(), CallKind::audio);
  ASSERT_TRUE(waitUntil([&] { return overlay() != nullptr; }, 10s));
  EXPECT_EQ(overlay()->statusText(), QStringLiteral("Calling…"));
  // Before it connects, only "Hang up".
  EXPECT_EQ(overlay()->barLabels(), QStringList{QStringLiteral("Hang up")});
  ASSERT_FALSE(await(std::move(placing), 30s));
  ASSERT_TRUE(waitUntil([&] { return calls.remoteRinging; }, 10s));
  EXPECT_EQ(overlay()->statusText(), QStringLiteral("Ringing…"));

  service().control(QStringLiteral("callAnswer"));
  ASSERT_TRUE(waitUntil([&] { return calls.phase == CallPhase::connected; }, 30s));
  // Sets the test clock to the present and has the state recompute its elapsed time. The text is
  // matched by its start because a few seconds may have passed since the answer: 00:00 to 00:09
  // all fit.
  callClock->now = Instant::nowUtc();
  advanceCall(0ms);
  EXPECT_TRUE(overlay()->statusText().startsWith(QStringLiteral("00:0"))) << overlay()->statusText().toStdString();
  // A voice call: the microphone and hang up, no camera or share controls.
  EXPECT_EQ(overlay()->barLabels(), (QStringList{QStringLiteral("Mute"), QStringLiteral("Hang up")}));
  QTest::mouseClick(overlay()->muteButton(), Qt::LeftButton, {}, QPoint(32, 32));
  EXPECT_TRUE(calls.muted);
  EXPECT_EQ(overlay()->barLabels().front(), QStringLiteral("Unmute"));
  QTest::mouseClick(overlay()->muteButton(), Qt::LeftButton, {}, QPoint(32, 32));
  EXPECT_FALSE(calls.muted);

  // "Back to chat", then the strip with the name and the clock.
  QTest::mouseClick(overlay()->backButton(), Qt::LeftButton);
  QCoreApplication::processEvents();
  ASSERT_TRUE(mini());
  EXPECT_FALSE(mini()->showsVideo());
  // Qualified because the fixture has a member called callClock, which hides the function.
  EXPECT_EQ(mini()->statusText(), ::bw::callClock(calls.elapsed));
  // A tap on the strip brings the full view back; back again and hang up from the strip.
  QTest::mouseClick(mini()->frame(), Qt::LeftButton, {}, QPoint(20, 20));
  QCoreApplication::processEvents();
  ASSERT_TRUE(overlay());
  QTest::mouseClick(overlay()->backButton(), Qt::LeftButton);
  QCoreApplication::processEvents();
  ASSERT_TRUE(mini());
  QTest::mouseClick(mini()->hangUpButton(), Qt::LeftButton, {}, QPoint(17, 17));
  QCoreApplication::processEvents();
  EXPECT_EQ(calls.phase, CallPhase::idle);
  EXPECT_EQ(layer->shown(), Shown::nothing);
  ASSERT_TRUE(waitUntil([&] { return doubleCall()["status"] == "ended"; }, 10s));

  // The next call starts in full.
  scriptBob({{"reply", "ignore"}});
  ASSERT_FALSE(await(calls.startCall(bob(), CallKind::video), 30s));
  // The last call ended while minimised, so the flag must not have carried over to this one.
  EXPECT_TRUE(overlay());
  EXPECT_EQ(overlay()->barLabels(), QStringList{QStringLiteral("Hang up")});
  calls.hangUp();
}

TEST_F(CallViewsTest, TheCardTellsWhatRingsAndAnAnsweredCallOpensInFull) {
  startCalls();
  // An earlier call that ended while minimised.
  scriptBob({{"reply", "ignore"}});
  ASSERT_FALSE(await(calls.startCall(bob(), CallKind::audio), 30s));
  // Leaves the layer minimised when the call ends, so that the answered call below shows the flag
  // was cleared.
  QTest::mouseClick(overlay()->backButton(), Qt::LeftButton);
  QCoreApplication::processEvents();
  ASSERT_TRUE(mini());
  calls.hangUp();
  QCoreApplication::processEvents();

  bobCalls({{"type", "video"}});
  QCoreApplication::processEvents();
  ASSERT_TRUE(card());
  EXPECT_EQ(card()->nameText(), calls.otherName());
  EXPECT_EQ(card()->subtitleText(), QStringLiteral("Incoming video call"));
  EXPECT_EQ(card()->answerButton()->icon(), CallIcon::videocam);
  QTest::mouseClick(card()->answerButton(), Qt::LeftButton, {}, QPoint(22, 22));
  ASSERT_TRUE(waitUntil([&] { return calls.phase == CallPhase::connected; }, 30s));
  QCoreApplication::processEvents();
  EXPECT_TRUE(overlay()) << "an answered call opens in full";
  calls.hangUp();
  QCoreApplication::processEvents();

  bobCalls();
  QCoreApplication::processEvents();
  ASSERT_TRUE(card());
  EXPECT_EQ(card()->subtitleText(), QStringLiteral("Incoming voice call"));
  // An invitation into a conference names who adds you.
  calls.conferenceId = QStringLiteral("conf-1");
  // The field was set by hand on the ringing call, so the signal has to be emitted for the card to
  // read it.
  emit calls.changed();
  EXPECT_EQ(card()->subtitleText(), calls.otherName() + QStringLiteral(" is adding you to a call"));
  calls.conferenceId.reset();
  QTest::mouseClick(card()->declineButton(), Qt::LeftButton, {}, QPoint(22, 22));
  QCoreApplication::processEvents();
  EXPECT_EQ(calls.phase, CallPhase::idle);
  EXPECT_EQ(layer->shown(), Shown::nothing);
  ASSERT_TRUE(waitUntil([&] { return doubleCall()["status"] != "ringing"; }, 10s));
}

TEST_F(CallViewsTest, AFailedAnswerIsToldOnlyWhileTheCardIsShown) {
  startCalls();
  for (const bool cardStays : {true, false}) {
    SCOPED_TRACE(cardStays);
    // A note left from the first round would be taken for one of the second; deleting null does
    // nothing.
    delete note();
    // The service refuses the answer.
    bobCalls({{"answerAck", "refuse"}});
    QCoreApplication::processEvents();
    // Becomes null by itself if the card is deleted, by the layer or by the test.
    QPointer<IncomingCallCard> shown = card();
    ASSERT_TRUE(shown);
    QTest::mouseClick(shown->answerButton(), Qt::LeftButton, {}, QPoint(22, 22));
    if (!cardStays) delete shown.data();  // the card went before the answer came back
    ASSERT_TRUE(waitUntil([&] { return calls.phase == CallPhase::idle; }, 30s));
    // Gives a note that should not come the time to appear, without which the check for none would
    // prove little.
    test::spin(50ms);
    if (cardStays) {
      ASSERT_TRUE(note());
      EXPECT_EQ(note()->text(), QStringLiteral("This call has already ended"));
    } else {
      EXPECT_FALSE(note());
    }
    layer->setGeometry(host.rect());
  }
}

TEST_F(CallViewsTest, AFailedCallIsToldOnceAfterItsViewsAreGone) {
  startCalls();
  connectedCallToBob();
  ASSERT_TRUE(overlay());
  // The media stays away past the watchdog: the call fails with its text.
  path->setCut(true);
  ASSERT_TRUE(waitUntil([&] { return calls.mediaLostTimer.has_value(); }, 30s));
  // Moves the test clock on by the media limit instead of waiting it out in real time.
  advanceCall(CallState::kMediaLost);
  ASSERT_TRUE(waitUntil([&] { return calls.phase == CallPhase::idle; }, 30s));
  EXPECT_EQ(layer->shown(), Shown::nothing);
  ASSERT_TRUE(waitUntil([&] { return note() != nullptr; }, 5s));
  EXPECT_EQ(note()->text(), QStringLiteral("Call couldn't connect - check your connection and try again"));
  // The text can be taken once, which is what keeps a later changed() from showing it again.
  EXPECT_FALSE(calls.consumeFailure()) << "the text was taken when shown";
  delete note();
  emit calls.changed();
  test::spin(50ms);
  EXPECT_FALSE(note());
}

TEST_F(CallViewsTest, TheHeadersVideoButtonPlacesTheCallTheOverlayPaintsTheContactAndTheChatShowsTheCall) {
  startCalls();
  auto* page = new ConversationDetailScreen(state.get(), bob(), {}, &shell);
  page->setStartCall([this](QWidget* from, ZevovoDoze user, CallKind kind) {
    return startCallFrom(from, std::move(user), kind, calls);
  });
  column->addWidget(page);
  // The page was added after the layer and would otherwise lie above it.
  layer->raise();
  QCoreApplication::processEvents();
  auto* video = page->findChild<QAbstractButton*>(QStringLiteral("videoCall"));
  ASSERT_TRUE(video);
  ASSERT_TRUE(waitUntil([&] { return video->isVisible() && video->isEnabled(); }, 10s));
  scriptBob({{"reply", "answer"}, {"delayMs", 300}});
  callClock->now = Instant::nowUtc();
  QTest::mouseClick(video, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return calls.phase == CallPhase::connected && calls.mediaConnected; }, 30s));
  ASSERT_TRUE(waitUntil([&] { return overlay() && overlay()->showsRemoteVideo(); }, 30s));
  ASSERT_TRUE(overlay()->ownPicture());
  // The host is 1100 px wide, so the left edge is 1100 - 16 - 240 = 844.
  EXPECT_EQ(overlay()->ownPicture()->geometry(), QRect(1100 - 16 - 240, 16, 240, 150));
  auto* remote = overlay()->findChild<VideoView*>(QStringLiteral("remoteVideo"));
  ASSERT_TRUE(remote);
  EXPECT_FALSE(remote->mirrored());
  // The contact's frames reach the screen.
  ASSERT_TRUE(waitUntil([&] { return remote->renderer()->framesShown() > 5; }, 20s));
  const QImage shown = overlay()->grab().toImage();
  const QColor centre = shown.pixelColor(shown.width() / 2, shown.height() / 2);
  EXPECT_NE(centre, QColor(0xFF0F1216)) << "the overlay shows the picture, not its backdrop";

  QTest::mouseClick(overlay()->hangUpButton(), Qt::LeftButton, {}, QPoint(32, 32));
  ASSERT_TRUE(waitUntil([&] { return doubleCall()["status"] == "ended"; }, 10s));
  EXPECT_EQ(layer->shown(), Shown::nothing);
  ASSERT_TRUE(waitUntil([&] {
    clock->advance(1s);  // the chat's refresh runs on the state's clock
    for (const ChatRow& row : page->list()->rows())
      if (row.kind == ChatRow::Kind::call) return true;
    return false;
  }, 20s)) << "the chat shows the call";
}

TEST_F(CallViewsTest, APictureOfTheCallIsThePeersFrameAndASecondInTheSameSecondDoesNotOverwrite) {
  EXPECT_EQ(callPictureBaseName(QDateTime(QDate(2026, 12, 14), QTime(18, 7, 15))),
            QStringLiteral("Brindlewik_poziv_20261214180715"));
  startCalls();
  connectedCallToBob(CallKind::video);
  ASSERT_TRUE(waitUntil([&] { return calls.service && calls.service->remoteRenderer().framesShown() > 3; }, 30s));
  calls::TrackPtr remote;
  for (const calls::TrackPtr& t : calls.service->remoteRenderer().stream()->tracks())
    if (t->kind() == "video") remote = t;
  ASSERT_TRUE(remote);
  const QSize size = calls.service->remoteRenderer().frameSize();

  QTemporaryDir pictures;
  CallPictureOptions options;
  options.folder = pictures.path() + QStringLiteral("/Pictures/Brindlewik");  // made when missing
  // A fixed time gives both saves the same name, which forces the second to add _2.
  options.now = [] { return QDateTime(QDate(2026, 12, 14), QTime(18, 7, 15)); };
  const auto first = await(saveCallFrame(remote, options), 20s);
  const auto second = await(saveCallFrame(remote, options), 20s);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(QFileInfo(*first).fileName(), QStringLiteral("Brindlewik_poziv_20261214180715.png"));
  EXPECT_EQ(QFileInfo(*second).fileName(), QStringLiteral("Brindlewik_poziv_20261214180715_2.png"));
  for (const QString& file : {*first, *second}) {
    const QImage decoded(file, "PNG");
    EXPECT_EQ(decoded.size(), size) << file.toStdString();
  }
  EXPECT_EQ(QDir(*options.folder).entryList(QDir::Files).size(), 2) << "no temporary file is left";

  // A track that gives no frame in time, and an audio track, save nothing.
  options.frameWait = 200ms;
  path->setCut(true);
  service().control(QStringLiteral("callPeer"), {{"cmd", "video"}, {"on", false}});
  calls::TrackPtr audio;
  for (const calls::TrackPtr& t : calls.service->remoteRenderer().stream()->tracks())
    if (t->kind() == "audio") audio = t;
  EXPECT_FALSE(await(saveCallFrame(audio, options), 5s));
  EXPECT_FALSE(await(saveCallFrame(nullptr, options), 5s));
  calls.hangUp();
}

// ---- Pictures for the documentation, written when BW_SCREENSHOT_DIR names a folder ----

class CallViewScreenshots : public CallViewsTest {
 protected:
  void openChat() {
    state->contactNames[QStringLiteral("+381600000002")] = QStringLiteral("Bob Marić");
    page = new ConversationDetailScreen(state.get(), bob(), {}, &shell);
    page->setStartCall([this](QWidget* from, ZevovoDoze user, CallKind kind) {
      return startCallFrom(from, std::move(user), kind, calls);
    });
    column->addWidget(page);
    layer->raise();
    QCoreApplication::processEvents();
  }
  void save(const char* name) {
    test::spin(300ms);  // the fades end
    const QImage image = host.grab().toImage();
    EXPECT_FALSE(image.isNull());
    const QString out = qEnvironmentVariable("BW_SCREENSHOT_DIR");
    // The picture is grabbed and checked in each run; just the writing depends on the variable.
    // The folder has to exist, as QImage::save does not create it.
    if (!out.isEmpty()) EXPECT_TRUE(image.save(QDir(out).filePath(QString::fromLatin1(name))));
  }
  ConversationDetailScreen* page = nullptr;
};

TEST_F(CallViewScreenshots, TheCardTheVoiceCallOnAWeakLinkAndItsSmallWindow) {
  startCalls();
  openChat();
  bobCalls();
  QCoreApplication::processEvents();
  ASSERT_TRUE(card());
  save("call_incoming_card.png");
  calls.conferenceId = QStringLiteral("conf-1");
  emit calls.changed();
  save("call_invitation_card.png");
  calls.conferenceId.reset();
  calls.declineCall();
  QCoreApplication::processEvents();

  connectedCallToBob();
  // A slow path to the relay: the round trip passes 0.7 s and the link reads weak once the probe
  // has seen it three times. How soon the statistics show it depends on the machine, so only a
  // run that writes the pictures waits for it.
  path->setDelay(900);
  if (!qEnvironmentVariableIsEmpty("BW_SCREENSHOT_DIR"))
    ASSERT_TRUE(waitUntil([&] { return calls.otherQuality() == LinkQuality::weak; }, 60s));
  // 83 s is 1 min 23 s, so the picture shows a clock with minutes in it.
  advanceCall(83s);
  save("call_voice_weak.png");
  QTest::mouseClick(overlay()->backButton(), Qt::LeftButton);
  QCoreApplication::processEvents();
  ASSERT_TRUE(mini());
  save("call_mini_voice.png");
  calls.hangUp();
}

TEST_F(CallViewScreenshots, TheVideoCallWithTheOwnPictureAndANoticeAndItsSmallWindow) {
  startCalls();
  openChat();
  connectedCallToBob(CallKind::video);
  ASSERT_TRUE(waitUntil([&] { return overlay() && overlay()->showsRemoteVideo() && overlay()->ownPicture(); }, 30s));
  auto* remote = overlay()->findChild<VideoView*>(QStringLiteral("remoteVideo"));
  ASSERT_TRUE(waitUntil([&] { return remote->renderer()->framesShown() > 5; }, 20s));
  advanceCall(12s);
  calls.notice = QStringLiteral("Bob Marić saved a picture of the call");
  emit calls.changed();
  save("call_video.png");
  // Taken away again so that the small window is pictured without it.
  calls.notice.reset();
  QTest::mouseClick(overlay()->backButton(), Qt::LeftButton);
  QCoreApplication::processEvents();
  ASSERT_TRUE(mini() && mini()->showsVideo());
  save("call_mini_video.png");
  calls.hangUp();
}

}  // namespace
}  // namespace bw::test
