// Pictures of the safety-number page (never verified, verified, changed) in both themes, and of a
// profile with its presence and a blocked one; written when BW_SCREENSHOT_DIR names a folder.
#include <QDir>
#include <QPainter>

#include "app/theme/theme_controller.h"
#include "tests/screens/profile/profile_fixture.h"

namespace bw::test {
namespace {

// Each test brings a page into a state by steering the service double and the central state, grabs
// the whole navigator, and joins the grabs side by side into one picture. The base fixture creates
// the navigator at the first push, so a page must be pushed before a grab. The double is
// registered here with the test framework, which owns it and sets it up before the tests run.
[[maybe_unused]] auto* const kDouble = ::testing::AddGlobalTestEnvironment(new ServiceDoubleEnvironment);

class ProfileScreenshots : public ProfileTest {
 protected:
  QImage grabTop() {
    QCoreApplication::processEvents();
    return navigator->grab().toImage();
  }
  static void save(const QImage& image, const char* name) {
    EXPECT_FALSE(image.isNull());
    const QString out = qEnvironmentVariable("BW_SCREENSHOT_DIR");
    if (!out.isEmpty()) EXPECT_TRUE(image.save(QDir(out).filePath(QString::fromLatin1(name))));
  }
  // Pictures side by side with a thin gap.
  static QImage sideBySide(const QList<QImage>& images) {
    int width = 0, height = 0;
    for (const QImage& i : images) {
      width += i.width() + 8;
      height = std::max(height, i.height());
    }
    // Each picture added its width and a gap of 8, so the last gap is taken off: three of 720 give
    // 3 * 728 - 8 = 2176. The list must not be empty, or the width would be negative.
    QImage out(width - 8, height, QImage::Format_ARGB32);
    out.fill(Qt::gray);
    QPainter p(&out);
    int x = 0;
    for (const QImage& i : images) {
      p.drawImage(x, 0, i);
      x += i.width() + 8;
    }
    return out;
  }
  void startCalls() {
    // A call that ends at once. context() copies this function, so it must be set before the
    // profile is built.
    startCall = [](QWidget*, ZevovoDoze, CallKind) -> QCoro::Task<> { co_return; };
  }
};

TEST_F(ProfileScreenshots, SafetyNumberNeverVerifiedVerifiedAndChanged) {
  for (const auto& [mode, file] : {std::pair{ThemeMode::light, "safety_number_light.png"},
                                   std::pair{ThemeMode::dark, "safety_number_dark.png"}}) {
    theme.applyNow(mode);
    service().control(QStringLiteral("deviceMake"), {{"userId", "u-bob"}});
    // Removes the verification of the previous round; with it the page would open as changed and
    // not as never verified.
    state->messageStore->setPref(QStringLiteral("safety_verified_u-bob"), nullptr);
    QList<QImage> shots;
    SafetyNumberScreen* screen = openSafety(bob());
    ASSERT_FALSE(screen->error());
    shots.append(grabTop());
    button(screen, "safetyMark")->click();
    ASSERT_TRUE(waitUntil([&] { return screen->status() == QStringLiteral("same"); }));
    shots.append(grabTop());
    navigator->pop();
    // A new phone key for Bob after the marking, so the recorded key hash no longer fits and the
    // reopened page shows the change.
    service().control(QStringLiteral("deviceMake"), {{"userId", "u-bob"}});
    SafetyNumberScreen* changed = openSafety(bob());
    ASSERT_EQ(changed->status(), QStringLiteral("changed"));
    shots.append(grabTop());
    navigator->pop();
    save(sideBySide(shots), file);
  }
}

TEST_F(ProfileScreenshots, AProfileWithPresenceAndABlockedOne) {
  startCalls();
  theme.applyNow(ThemeMode::light);
  // Names are kept by phone number, so the key must equal the number in bob().
  state->contactNames[QStringLiteral("+381600000002")] = QStringLiteral("Bob Marić");
  UserProfileScreen* profile = push(new UserProfileScreen(context(), bob(), true, {}, [] {}));
  service().control(QStringLiteral("presence"), {{"userId", "u-bob"}, {"online", true}});
  ASSERT_TRUE(waitUntil([&] { return labelText(profile, "profilePresence") == QStringLiteral("Online"); }));
  const QImage online = grabTop();
  navigator->pop();

  theme.applyNow(ThemeMode::dark);
  await(state->setBlocked(QStringLiteral("u-ann"), true));
  UserProfileScreen* blocked = push(new UserProfileScreen(context(), person("u-ann", QStringLiteral("ann"), QStringLiteral("+381600000003"))));
  service().control(QStringLiteral("presence"), {{"userId", "u-ann"}, {"online", false},
                                                 {"lastSeenAt", QDateTime::currentDateTimeUtc().addSecs(-7200).toString(Qt::ISODateWithMs).toStdString()}});
  // The rest of the line depends on the clock, so only its beginning is compared.
  ASSERT_TRUE(waitUntil([&] { return labelText(blocked, "profilePresence").startsWith(QStringLiteral("last seen")); }));
  save(sideBySide({online, grabTop()}), "profile_presence_blocked.png");
}

}  // namespace
}  // namespace bw::test
