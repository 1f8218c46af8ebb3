// Sharing a screen or a window on a real X server: the test starts Xvfb with a window manager
// (X11 lists only managed windows) and maps windows of its own; the picker lists them with their
// thumbnails, and a share in a real call changes what the double's WebRTC peer receives.
#include <signal.h>

#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <qcoro/qcorosignal.h>
#include <QPushButton>
#include <QTest>

#include "app/services/calls/desktop_sources.h"
#include "app/services/core/detached.h"
#include "app/services/calls/screen_share.h"
#include "app/widgets/screen_share_panel.h"
#include "tests/screens/calls/x_windows.h"
#include "tests/state/call_fixture.h"

namespace bw::test {
namespace {

using namespace std::chrono_literals;
using Kind = ShareSource::Kind;

// Xvfb on a display it picks itself, and matchbox on it; both ended by their pids.
class XServer : public ::testing::Environment {
 public:
  void SetUp() override {
    _xvfb.setProgram(QStringLiteral("sh"));
    // exec replaces the shell with Xvfb, so the pid QProcess holds is Xvfb's own and the SIGTERM
    // in TearDown reaches it. With -displayfd 1 the server writes the number of the display it
    // took to stdout, which is read below.
    _xvfb.setArguments({QStringLiteral("-c"),
                        QStringLiteral("exec Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null")});
    _xvfb.start();
    ASSERT_TRUE(_xvfb.waitForStarted(5000));
    QByteArray number;
    // The number can arrive in pieces, so the output is appended until its newline shows that it
    // is complete. Stopping at the first bytes could take "1" for "12".
    ASSERT_TRUE(waitUntil([&] {
      number += _xvfb.readAllStandardOutput();
      return number.contains('\n');
    }, 10s)) << "Xvfb gave no display";
    // Trimming drops the newline: "12\n" becomes ":12".
    display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    // Code in this process that opens the default display reads DISPLAY, so it has to be set
    // before any test creates an engine or lists sources.
    qputenv("DISPLAY", display.toLatin1());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    _wm.setProcessEnvironment(env);
    _wm.start(QStringLiteral("matchbox-window-manager"), {QStringLiteral("-use_titlebar"), QStringLiteral("no")});
    ASSERT_TRUE(_wm.waitForStarted(5000));
    // This is the test's own client connection, separate from whatever the capturer opens; it can
    // only succeed once the server has reported its display.
    windows = std::make_unique<XWindows>(display.toStdString());
    ASSERT_TRUE(windows->connected());
  }
  void TearDown() override {
    // The connection closes while the server still runs, because Xlib ends the whole process when
    // a live connection breaks. The window manager then goes before the server it depends on.
    windows.reset();
    for (QProcess* p : {&_wm, &_xvfb}) {
      // A process that is not running has pid 0, and kill(0, ...) would signal the whole process
      // group of the test, so it is skipped.
      if (p->state() != QProcess::Running) continue;
      ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
      // Three seconds to end on SIGTERM, then SIGKILL.
      if (!p->waitForFinished(3000)) p->kill();
    }
  }

  unsigned long openWindow(const char* title, unsigned long rgb) { return windows->open(title, rgb); }
  void closeWindow(unsigned long w) { windows->close(w); }

  QString display;
  std::unique_ptr<XWindows> windows;

 private:
  QProcess _xvfb;
  QProcess _wm;
};

// googletest owns both environments, sets them up in the order of registration and tears them down
// in reverse. Keep this line first: the display is then there before the double starts and
// outlives it.
XServer* const kX = static_cast<XServer*>(::testing::AddGlobalTestEnvironment(new XServer));
[[maybe_unused]] auto* const kDouble = ::testing::AddGlobalTestEnvironment(new ServiceDoubleEnvironment);

// A list the test fills by hand; with `hold`, a load answers when the test says so.
class HandSources : public DesktopSourceList {
  Q_OBJECT
 public:
  // `hold` is read once, at the start, so clearing it later does not free a load that already
  // waits; only `release` does. The list is read after the wait, so the answer shows what the test
  // has put there by then.
  QCoro::Task<std::vector<ShareSource>> load(Kind kind) override {
    ++loads;
    if (hold) {
      auto released = qCoro(this, &HandSources::release);
      co_await std::move(released);
    }
    std::vector<ShareSource> out;
    for (const ShareSource& s : list)
      if (s.kind == kind) out.push_back(s);
    co_return out;
  }
  // Only counts: changes reach the panel when the test emits `added` or `removed` itself.
  void refresh(Kind) override { ++refreshes; }
  std::vector<ShareSource> list;
  bool hold = false;
  int loads = 0;
  int refreshes = 0;

 signals:
  // Not remembered: an emit before anybody waits is lost. The last part of the panel test uses it
  // too, to hold back a start.
  void release();
};

ShareSource screen(const char* id) { return {QString::fromLatin1(id), QStringLiteral("Screen"), Kind::screen, {}}; }

// Runs without X windows or a call: HandSources decides when a list arrives, so the states between
// click and answer can be checked.
TEST(ScreenSharePanel, OneScreenIsPreselectedTwoAreNotAndTheTabsAndChangesFollow) {
  HandSources sources;
  std::optional<QString> picked;
  int cancels = 0;
  sources.list = {screen("screen:0")};
  {
    ScreenSharePanel panel(&sources, [&](QString id) { picked = id; }, [&] { ++cancels; });
    ASSERT_TRUE(waitUntil([&] { return !panel.loading(); }));
    EXPECT_EQ(panel.selectedId(), QStringLiteral("screen:0"));
    EXPECT_TRUE(panel.shareButton()->isEnabled());
    panel.shareButton()->click();
    EXPECT_EQ(picked, QStringLiteral("screen:0"));
  }
  sources.list = {screen("screen:0"), screen("screen:1"),
                  {QStringLiteral("window:7"), QStringLiteral("Notes"), Kind::window, {}}};
  ScreenSharePanel panel(&sources, [&](QString id) { picked = id; }, [&] { ++cancels; });
  ASSERT_TRUE(waitUntil([&] { return !panel.loading(); }));
  // With two screens there is no obvious choice, so nothing is selected and the button stays
  // disabled until select().
  EXPECT_FALSE(panel.selectedId());
  EXPECT_FALSE(panel.shareButton()->isEnabled());
  // window:7 is in the list as well, but load() filters by kind.
  EXPECT_EQ(panel.shownIds(), (QStringList{QStringLiteral("screen:0"), QStringLiteral("screen:1")}));
  panel.select(QStringLiteral("screen:1"));
  EXPECT_TRUE(panel.shareButton()->isEnabled());

  // Windows, then back: the selection is gone and the spinner shows until the list is there.
  sources.hold = true;
  // The click starts the load, so `hold` must already be set here or the list could arrive before
  // the spinner is checked.
  panel.findChild<QPushButton*>(QStringLiteral("shareWindows"))->click();
  EXPECT_FALSE(panel.selectedId());
  EXPECT_TRUE(panel.loading());
  EXPECT_TRUE(panel.shownIds().isEmpty());
  EXPECT_TRUE(panel.findChild<QWidget*>(QStringLiteral("shareSpinner"))->isVisibleTo(&panel));
  // Cleared before the emit so that the later switch back to screens loads without waiting; the
  // load in progress still needs the signal.
  sources.hold = false;
  emit sources.release();
  ASSERT_TRUE(waitUntil([&] { return !panel.loading(); }));
  EXPECT_EQ(panel.shownIds(), QStringList{QStringLiteral("window:7")});
  panel.findChild<QPushButton*>(QStringLiteral("shareScreens"))->click();
  EXPECT_FALSE(panel.selectedId());
  ASSERT_TRUE(waitUntil([&] { return !panel.loading(); }));

  // Added and removed without a reload; the refresh runs every 3 s while shown.
  const int loads = sources.loads;
  emit sources.added(screen("screen:2"));
  // Two screens from the load plus screen:2 make three; removing screen:0 then leaves 1 and 2, in
  // that order.
  EXPECT_EQ(panel.shownIds().size(), 3);
  emit sources.removed(QStringLiteral("screen:0"));
  EXPECT_EQ(panel.shownIds(), (QStringList{QStringLiteral("screen:1"), QStringLiteral("screen:2")}));
  // An unchanged count proves that both changes came through the signals and not through a new
  // load.
  EXPECT_EQ(sources.loads, loads);
  EXPECT_TRUE(panel.refreshTimer()->isActive());
  EXPECT_EQ(panel.refreshTimer()->interval(), 3000);
  panel.findChild<QPushButton*>(QStringLiteral("shareCancel"))->click();
  EXPECT_EQ(cancels, 1);

  // A start that fails tells its text in a note while the asking view is there, else nothing.
  QWidget window;
  window.resize(600, 400);
  auto* asking = new QWidget(&window);
  const auto refuse = [](QString) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("Couldn't share"); };
  await(startScreenShareFrom(asking, QStringLiteral("screen:1"), refuse));
  auto* note = window.findChild<QLabel*>(QStringLiteral("floatingNote"));
  ASSERT_TRUE(note);
  EXPECT_EQ(note->text(), QStringLiteral("Couldn't share"));
  // Removed so that the search at the end can only find a note from the second start.
  delete note;
  // The asking view goes while the start runs.
  QPointer<QWidget> gone = new QWidget(&window);
  auto late = startScreenShareFrom(gone, QStringLiteral("screen:1"), [&](QString) -> QCoro::Task<std::optional<QString>> {
    auto released = qCoro(&sources, &HandSources::release);
    co_await std::move(released);
    co_return QStringLiteral("Couldn't share");
  });
  // The start is suspended at `release` now, so the view dies in the middle of it; the emit then
  // lets it finish with its error text and no view to show it in.
  delete gone.data();
  emit sources.release();
  await(std::move(late));
  // Gives a note that is created late the chance to appear before its absence is checked.
  test::spin(20ms);
  EXPECT_FALSE(window.findChild<QLabel*>(QStringLiteral("floatingNote")));
}

class ScreenShareTest : public CallStateTest {};

// Uses a real engine without a call, against the one Xvfb screen and two windows opened here.
TEST_F(ScreenShareTest, ThePickerListsTheRealScreenAndTheTestsWindowsWithThumbnails) {
  const unsigned long notes = kX->openWindow("Notes", 0x3366CC);
  const unsigned long photos = kX->openWindow("Photos", 0xCC6633);
  calls::EngineOptions options;
  options.networkIgnoreMask = 0;
  EngineDesktopSources sources(calls::makeWebrtcCallEngine(options));
  ScreenSharePanel panel(&sources, [](QString) {}, [] {});
  ASSERT_TRUE(waitUntil([&] { return !panel.loading(); }, 20s));
  ASSERT_EQ(panel.shownIds().size(), 1) << "one screen";
  EXPECT_EQ(panel.selectedId(), panel.shownIds().front());
  auto screens = await(sources.load(Kind::screen), 20s);
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_FALSE(screens[0].thumbnail.isNull());
  // The limits are a box, not an exact size: the 1280x800 screen scaled in proportion to 180 high
  // is 288 wide.
  EXPECT_LE(screens[0].thumbnail.width(), 320);
  EXPECT_LE(screens[0].thumbnail.height(), 180);

  std::vector<ShareSource> windows;
  // Mapping a window does not make it listed at once; the window manager has to take it over
  // first, so the list is loaded again until both are there.
  ASSERT_TRUE(waitUntil([&] {
    windows = await(sources.load(Kind::window), 20s);
    return windows.size() >= 2;
  }, 20s));
  QStringList names;
  for (const ShareSource& w : windows) {
    names << w.name;
    EXPECT_FALSE(w.thumbnail.isNull()) << w.name.toStdString();
  }
  EXPECT_TRUE(names.contains(QStringLiteral("Notes")) && names.contains(QStringLiteral("Photos"))) << names.join(',').toStdString();

  // The picture for the documentation: the screen tab and the window tab side by side.
  if (const QString out = qEnvironmentVariable("BW_SCREENSHOT_DIR"); !out.isEmpty()) {
    panel.show();
    const QImage screensShot = panel.grab().toImage();
    panel.setKind(Kind::window);
    ASSERT_TRUE(waitUntil([&] { return !panel.loading() && panel.shownIds().size() >= 2; }, 20s));
    const QImage windowsShot = panel.grab().toImage();
    // Two pictures of equal width with a 16 pixel gap: at 400 wide the image is 816 and the second
    // one starts at 416.
    QImage both(screensShot.width() * 2 + 16, screensShot.height(), QImage::Format_ARGB32);
    both.fill(QColor(0x30, 0x30, 0x30));
    QPainter p(&both);
    p.drawImage(0, 0, screensShot);
    p.drawImage(screensShot.width() + 16, 0, windowsShot);
    // The painter has to finish before the image it draws on is saved.
    p.end();
    EXPECT_TRUE(both.save(QDir(out).filePath(QStringLiteral("call_share_picker.png"))));
  }
  // The X server is shared by all tests here, so windows left open would show up in the lists of
  // later ones.
  kX->closeWindow(notes);
  kX->closeWindow(photos);
}

// The width the peer receives tells the sources apart: the camera gives 320, while the test window
// is 640 wide. Each switch is awaited by polling the peer's stats, since frames take time to
// arrive.
TEST_F(ScreenShareTest, SharingAWindowChangesWhatThePeerReceivesStopBringsTheCameraBackAndClosingItEnds) {
  startCalls();
  connectedCallToBob(CallKind::video);
  ASSERT_TRUE(waitUntil([&] { return peerStats()["videoWidth"].get<int>() == 320; }, 30s)) << "the camera first";
  const unsigned long notes = kX->openWindow("Notes", 0x3366CC);
  // The list comes from the call's own engine, the same one that start() gets together with the
  // id.
  EngineDesktopSources sources(calls.service->engine());
  std::optional<QString> id;
  ASSERT_TRUE(waitUntil([&] {
    for (const ShareSource& w : await(sources.load(Kind::window), 20s))
      if (w.name == QStringLiteral("Notes")) id = w.id;
    return bool(id);
  }, 20s));

  // A camera that was off stays off after the share.
  const calls::TrackPtr camera = [&] {
    for (const calls::TrackPtr& t : calls.service->localStream()->tracks())
      if (t->kind() == "video") return t;
    return calls::TrackPtr();
  }();
  ASSERT_TRUE(camera);
  // Switched off before the share so that the check after stop() can tell a restored state from a
  // camera that is simply turned on.
  camera->setEnabled(false);
  ScreenShare share;
  const std::vector<calls::PeerPtr> pcs{calls.service->pc()};
  ASSERT_TRUE(await(share.start(calls.service->engine(), pcs, *id, calls.service->localStream()), 20s));
  EXPECT_TRUE(share.sharing());
  ASSERT_TRUE(waitUntil([&] { return peerStats()["videoWidth"].get<int>() > 320; }, 30s)) << "the window reaches the peer";
  await(share.stop(calls.service->engine(), pcs, calls.service->localStream()), 20s);
  EXPECT_FALSE(share.sharing());
  EXPECT_FALSE(camera->enabled());
  camera->setEnabled(true);
  ASSERT_TRUE(waitUntil([&] { return peerStats()["videoWidth"].get<int>() == 320; }, 30s)) << "the camera is back";

  // The window closes while shared: the share ends itself.
  bool ended = false;
  // Set only for the second share. The handler cannot await, so it lets stop() run detached; it
  // captures locals by reference, and these must live until that stop is done.
  share.onEnded = [&] {
    ended = true;
    detached(share.stop(calls.service->engine(), pcs, calls.service->localStream()));
  };
  ASSERT_TRUE(await(share.start(calls.service->engine(), pcs, *id, calls.service->localStream()), 20s));
  ASSERT_TRUE(waitUntil([&] { return peerStats()["videoWidth"].get<int>() > 320; }, 30s));
  kX->closeWindow(notes);
  // `ended` alone is not enough: it is set before the detached stop() has finished, and the next
  // start needs a share that is idle.
  ASSERT_TRUE(waitUntil([&] { return ended && !share.sharing(); }, 20s));
  EXPECT_TRUE(waitUntil([&] { return peerStats()["videoWidth"].get<int>() == 320; }, 30s));

  // An id the capturer does not list is refused.
  EXPECT_THROW(await(share.start(calls.service->engine(), pcs, QStringLiteral("window:1"), calls.service->localStream()), 20s),
               std::runtime_error);
  // The refused start throws and leaves the share idle, as it was before.
  EXPECT_FALSE(share.sharing());
  calls.hangUp();
}

// An audio call has no video to replace, which is an answer of false and not an exception. The
// empty screenTrack shows that the capture begun for the attempt is not kept.
TEST_F(ScreenShareTest, AnAudioOnlyConnectionGivesFalseAndStopsTheCapture) {
  startCalls();
  connectedCallToBob(CallKind::audio);
  EngineDesktopSources sources(calls.service->engine());
  const auto screens = await(sources.load(Kind::screen), 20s);
  ASSERT_EQ(screens.size(), 1u);
  ScreenShare share;
  EXPECT_FALSE(await(share.start(calls.service->engine(), {calls.service->pc()}, screens[0].id, calls.service->localStream()), 20s));
  EXPECT_FALSE(share.sharing());
  EXPECT_FALSE(share.screenTrack);
  calls.hangUp();
}

}  // namespace
}  // namespace bw::test

#include "test_screen_share.moc"
