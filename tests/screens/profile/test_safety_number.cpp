// The safety-number page over the real engine: the number the double's phone shows, marking it
// verified (and the phone hearing of it), a remade phone key, and the ways it fails.
#include <QClipboard>
#include <QGuiApplication>

#include "app/l10n/tr.h"
#include "app/services/e2ee/pc_key_store.h"
#include "app/services/engine/pc_engine.h"
#include "tests/screens/profile/profile_fixture.h"

namespace bw::test {
namespace {

[[maybe_unused]] auto* const kDouble = ::testing::AddGlobalTestEnvironment(new ServiceDoubleEnvironment);

class SafetyNumberTest : public ProfileTest {
 protected:
  static QStringList shownGroups(SafetyNumberScreen* screen) {
    QStringList out;
    for (QLabel* label : screen->findChildren<QLabel*>(QStringLiteral("safetyGroup"))) {
      if (label->isVisibleTo(screen)) out.append(label->text());
    }
    return out;
  }
  static QString bannerText(SafetyNumberScreen* screen) { return labelText(screen, "safetyBannerText"); }
  // Bob's phone writes first, so the computer holds a session with it and has pinned its key.
  void bobWrites(const char* text) {
    const auto before = state->messageStore->messages(QStringLiteral("dm:u-bob")).size();
    service().control(QStringLiteral("deviceSend"), {{"userId", "u-bob"}, {"body", text}});
    ASSERT_TRUE(waitUntil([&] { return state->messageStore->messages(QStringLiteral("dm:u-bob")).size() > before; }, 20s));
  }
  std::optional<e2ee::Bytes> storedKeyOfBob() const { return state->e2ee->phoneIdentityOf(QStringLiteral("u-bob")); }
};

TEST_F(SafetyNumberTest, TheTwelveGroupsAndTheCopyAreWhatThePhoneShows) {
  SafetyNumberScreen* screen = openSafety(bob());
  ASSERT_FALSE(screen->error()) << screen->error()->toStdString();
  const QString phone = phoneNumber();
  ASSERT_EQ(phone.size(), 60);
  const QStringList groups = shownGroups(screen);
  EXPECT_EQ(groups.size(), 12);
  for (const QString& group : groups) EXPECT_EQ(group.size(), 5) << group.toStdString();
  EXPECT_EQ(groups.join(QLatin1Char(' ')).remove(QLatin1Char(' ')), phone);
  // Bob's phone shows the same number.
  EXPECT_EQ(phoneNumber("u-bob", "u-me"), phone);

  // Never verified: no banner, "Mark as verified".
  EXPECT_EQ(screen->status(), QStringLiteral("never"));
  EXPECT_FALSE(shown(screen, "safetyBanner"));
  EXPECT_EQ(button(screen, "safetyMark")->text(), QStringLiteral("Mark as verified"));

  QGuiApplication::clipboard()->clear();
  QTest::mouseClick(screen->findChild<QWidget*>(QStringLiteral("safetyCopy")), Qt::LeftButton);
  const QString copied = QGuiApplication::clipboard()->text();
  EXPECT_EQ(copied, groups.join(QLatin1Char(' ')));
  EXPECT_EQ(copied.count(QLatin1Char(' ')), 11);
  EXPECT_EQ(QString(copied).remove(QLatin1Char(' ')), phone);
  EXPECT_TRUE(navigator->window()->findChild<QWidget*>(QStringLiteral("floatingNote")));
}

TEST_F(SafetyNumberTest, MarkingVerifiedShowsTodayAndTellsThePhone) {
  SafetyNumberScreen* screen = openSafety(bob());
  ASSERT_FALSE(screen->error());
  phoneInbox();  // what the phone got before
  const QDate before = QDate::currentDate();
  button(screen, "safetyMark")->click();
  ASSERT_TRUE(waitUntil([&] { return screen->status() == QStringLiteral("same"); }));
  const QDate after = QDate::currentDate();
  const QString text = bannerText(screen);
  EXPECT_TRUE(text == QStringLiteral("Verified on ") + SafetyNumberScreen::dateLine(before) ||
              text == QStringLiteral("Verified on ") + SafetyNumberScreen::dateLine(after))
      << text.toStdString();
  EXPECT_EQ(button(screen, "safetyMark")->text(), QStringLiteral("Mark as verified"));

  // The engine's record is the same that the phone is told, with the key hash of the number shown.
  const Json record = *state->messageStore->pref(QStringLiteral("safety_verified_u-bob"));
  std::vector<Json> syncs;
  ASSERT_TRUE(waitUntil([&] {
    for (const std::string& plaintext : phoneInbox()) {
      const Json sync = Json::parse(plaintext, nullptr, false);
      if (sync.is_object() && sync.value("kind", "") == "safety-verified") syncs.push_back(sync);
    }
    return !syncs.empty();
  }, 20s));
  ASSERT_EQ(syncs.size(), 1u);
  EXPECT_EQ(syncs[0]["data"], record);
  EXPECT_EQ(syncs[0]["data"]["userId"], "u-bob");
  const Json asked = await(state->safetyNumber(QStringLiteral("u-bob")));
  EXPECT_EQ(syncs[0]["data"]["keyHash"], asked["keyHash"]);
  EXPECT_EQ(asked["status"], "same");

  // Opened again, the date is read back from the engine in local time: the same day.
  navigator->pop();
  SafetyNumberScreen* again = openSafety(bob());
  EXPECT_EQ(bannerText(again), text);
  ASSERT_TRUE(again->verifiedAt());
  EXPECT_EQ(again->verifiedAt()->timeSpec(), Qt::LocalTime);
}

TEST_F(SafetyNumberTest, ARemadePhoneKeyShowsAsChangedAndLeavesTheKeyChangeToTheSessionLayer) {
  bobWrites("before the new phone");
  service().control(QStringLiteral("deviceMake"), {{"userId", "u-bob"}, {"deviceId", "laptop"}});
  const auto oldKey = storedKeyOfBob();
  ASSERT_TRUE(oldKey);
  const Json first = await(state->safetyNumber(QStringLiteral("u-bob")));
  await(state->markSafetyVerified(QStringLiteral("u-bob"), QString::fromStdString(first["keyHash"].get<std::string>())));

  // Bob's phone is set up anew: a new identity, and it signs his laptop again.
  service().control(QStringLiteral("deviceMake"), {{"userId", "u-bob"}});
  SafetyNumberScreen* screen = openSafety(bob());
  ASSERT_FALSE(screen->error());
  EXPECT_EQ(screen->status(), QStringLiteral("changed"));
  EXPECT_TRUE(shown(screen, "safetyBanner"));
  EXPECT_EQ(bannerText(screen), QStringLiteral("bob's security code changed since you last verified it. Compare the "
                                               "number below again before trusting it."));
  EXPECT_EQ(button(screen, "safetyMark")->text(), QStringLiteral("Update verification"));
  EXPECT_EQ(screen->grouped().remove(QLatin1Char(' ')), phoneNumber());
  // The red banner has its border; the green one has none.
  const QImage picture = screen->findChild<QWidget*>(QStringLiteral("safetyBanner"))->grab().toImage();
  const QColor edge = picture.pixelColor(picture.width() / 2, 0);
  EXPECT_GT(edge.red(), 150) << edge.name().toStdString();
  EXPECT_LT(edge.green(), 110) << edge.name().toStdString();

  // Reading the number took in no key.
  EXPECT_EQ(storedKeyOfBob(), oldKey);
  // The session layer meets the change through Bob's laptop, signed by the new phone: it takes in
  // the new key and starts over with Bob's phone, as in a run that never opened this page.
  const QString bobPhone = QStringLiteral("u-bob");
  ASSERT_TRUE(state->e2ee->store.loadSession(bobPhone) && state->e2ee->store.loadSession(bobPhone)->current);
  const auto before = state->messageStore->messages(QStringLiteral("dm:u-bob")).size();
  service().control(QStringLiteral("deviceSend"), {{"userId", "u-bob"}, {"deviceId", "laptop"}, {"body", "from the laptop"}});
  ASSERT_TRUE(waitUntil([&] { return state->messageStore->messages(QStringLiteral("dm:u-bob")).size() > before; }, 20s));
  ASSERT_TRUE(waitUntil([&] { return storedKeyOfBob() != oldKey; }, 10s));
  EXPECT_TRUE(waitUntil([&] {
    const auto record = state->e2ee->store.loadSession(bobPhone);
    return record && !record->current;
  }, 10s)) << "the session with Bob's old phone was not started over";

  // Marking again records the new key hash.
  button(screen, "safetyMark")->click();
  ASSERT_TRUE(waitUntil([&] { return screen->status() == QStringLiteral("same"); }));
  EXPECT_EQ(await(state->safetyNumber(QStringLiteral("u-bob")))["status"], "same");
}

TEST_F(SafetyNumberTest, FailuresAndAVerificationWithoutItsTime) {
  // A record without its time reads "Verified" alone.
  const Json first = await(state->safetyNumber(QStringLiteral("u-bob")));
  state->messageStore->setPref(QStringLiteral("safety_verified_u-bob"),
                               Json{{"userId", "u-bob"}, {"keyHash", first["keyHash"]}});
  SafetyNumberScreen* screen = openSafety(bob());
  EXPECT_EQ(screen->status(), QStringLiteral("same"));
  EXPECT_FALSE(screen->verifiedAt());
  EXPECT_EQ(bannerText(screen), QStringLiteral("Verified"));

  // A failed "safety-verify" (no engine runs) keeps the status and says so.
  std::unique_ptr<PcEngine> engine = std::move(state->engine);
  button(screen, "safetyMark")->click();
  const auto [title, message] = waitNotice(screen);
  state->engine = std::move(engine);
  EXPECT_EQ(title, QStringLiteral("Couldn't save"));
  EXPECT_EQ(message, QStringLiteral("Is Brindlewik open on your phone?"));
  EXPECT_EQ(bannerText(screen), QStringLiteral("Verified"));
  EXPECT_FALSE(screen->verifiedAt());

  // A person with no phone keys: the failure text in place of the number, and no copy button.
  navigator->pop();
  SafetyNumberScreen* nobody = openSafety(person("u-nobody", QStringLiteral("nobody")));
  ASSERT_TRUE(nobody->error());
  EXPECT_EQ(labelText(nobody, "safetyError"),
            QStringLiteral("Could not get the safety number - keep Brindlewik open on your phone and try again."));
  EXPECT_FALSE(shown(nobody, "safetyCopy"));
  EXPECT_FALSE(shown(nobody, "safetyMark"));
}

TEST_F(SafetyNumberTest, ClosingWhileTheNumberLoadsLeavesNothingBehind) {
  service().scriptOne(QStringLiteral("GET /keys/devices/u-bob"),
                      {{"hold", true}, {"status", 503}, {"json", {{"error", "Service unavailable"}}}});
  auto* screen = push(new SafetyNumberScreen(state.get(), bob()));
  ASSERT_TRUE(waitUntil([&] { return !service().requestsTo("GET", "/keys/devices/u-bob").empty(); }));
  EXPECT_TRUE(screen->loading());
  QPointer<SafetyNumberScreen> gone(screen);
  navigator->pop();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_FALSE(gone);
  service().control(QStringLiteral("release"));
  // The held failure arrives for no page: no notice, nothing pushed. The next number is asked
  // after it was answered, so its answer comes after the failure has been handled.
  const Json next = await(state->safetyNumber(QStringLiteral("u-bob")));
  EXPECT_EQ(next["status"], "never");
  EXPECT_EQ(currentNotice(navigator.get()), nullptr);
  for (QDialog* d : allDialogs()) EXPECT_FALSE(d->isVisible());
  EXPECT_EQ(navigator->depth(), 1);
}

// Without the own phone's key the engine has no number to give.
class SafetyNumberWithoutOwnPhone : public ProfileTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    Json bundles = service().world()["deviceBundles"];
    bundles.erase("u-me");
    service().seed({{"deviceBundles", bundles}});
    startWith(pairing("pc-1", true));
    waitConnected();
  }
};

TEST_F(SafetyNumberWithoutOwnPhone, GivesTheFailureText) {
  SafetyNumberScreen* screen = openSafety(bob());
  ASSERT_TRUE(screen->error());
  EXPECT_EQ(*screen->error(),
            QStringLiteral("Could not get the safety number - keep Brindlewik open on your phone and try again."));
  EXPECT_FALSE(screen->digits());
}

}  // namespace
}  // namespace bw::test
