/*
 * Checks how the microphone for a call is picked from a saved id, the list of devices and the
 * system default. A saved id is used if it is listed, and one that is not listed leads to the
 * plain capture flags; the system default counts when nothing is saved. The functions under test
 * are static, so the fixture replaces their three sources before each test and puts them back
 * afterwards.
 */
#include "app/services/calls/mic_device.h"

#include "app/services/prefs/preference_store.h"
#include "tests/support/qt_test.h"

#include <gtest/gtest.h>

#include <QDir>

namespace bw {
namespace {

class MicDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString dir = test::testRoot() + QStringLiteral("/mic-") +
                        QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
    QDir().mkpath(dir);
    _store = std::make_unique<PreferenceStore>(dir + QStringLiteral("/preferences.json"));
    // The sources read the fixture's members at each call, so a test can change the devices, the
    // default or the failure flag halfway through.
    MicDevice::setSourcesForTests({
        [this] {
          if (_enumerationFails) throw std::runtime_error("no devices");
          return _devices;
        },
        [this] { ++_defaultAsked; return _systemDefault; },
        [this]() -> PreferenceStore& { return *_store; },
    });
  }
  // The replaced sources point into the fixture, which is destroyed after this; left in place they
  // would dangle.
  void TearDown() override { MicDevice::resetSourcesForTests(); }

  std::unique_ptr<PreferenceStore> _store;
  std::vector<AudioInputDevice> _devices = {{QStringLiteral("mic-a"), QStringLiteral("Headset")},
                                            {QStringLiteral("mic-b"), QStringLiteral("Webcam")}};
  std::optional<QString> _systemDefault = QStringLiteral("mic-b");
  bool _enumerationFails = false;
  int _defaultAsked = 0;
};

using Json = nlohmann::ordered_json;
const Json kFlags = {{"echoCancellation", true}, {"noiseSuppression", true}, {"autoGainControl", true}};

// The tests compare dumped text and ordered_json keeps insertion order, so the device entry has to
// follow the flags here as it does in the real constraints.
Json withSource(const char* id) {
  Json out = kFlags;
  out["optional"] = Json::array({Json{{"sourceId", id}}});
  return out;
}

TEST_F(MicDeviceTest, ASavedChoiceInTheListIsTheCallsMicrophone) {
  test::await(MicDevice::choose(QStringLiteral("mic-a")));
  EXPECT_EQ(test::await(MicDevice::chosen()), QStringLiteral("mic-a"));
  EXPECT_EQ(test::await(_store->getString(QStringLiteral("mic_device_id"))), QStringLiteral("mic-a"));
  EXPECT_EQ(test::await(MicDevice::audioConstraints()).dump(), withSource("mic-a").dump());
  EXPECT_EQ(test::await(MicDevice::callDeviceId()), QStringLiteral("mic-a"));
  // A saved id settles the choice, so the system is not asked.
  EXPECT_EQ(_defaultAsked, 0);
}

TEST_F(MicDeviceTest, ASavedDeviceThatIsGoneLeavesTheCaptureDefaultWithoutAskingTheSystem) {
  test::await(MicDevice::choose(QStringLiteral("unplugged")));
  EXPECT_EQ(test::await(MicDevice::audioConstraints()).dump(), kFlags.dump());
  EXPECT_EQ(test::await(MicDevice::callDeviceId()), std::nullopt);
  EXPECT_EQ(_defaultAsked, 0);
}

TEST_F(MicDeviceTest, WithoutAChoiceTheSystemDefaultIsUsedWhenListed) {
  EXPECT_EQ(test::await(MicDevice::audioConstraints()).dump(), withSource("mic-b").dump());
  // A default missing from the list is dropped, as the constraints must not name a device that was
  // not found.
  _systemDefault = QStringLiteral("not-listed");
  EXPECT_EQ(test::await(MicDevice::audioConstraints()).dump(), kFlags.dump());
  _systemDefault.reset();
  EXPECT_EQ(test::await(MicDevice::callDeviceId()), std::nullopt);
}

TEST_F(MicDeviceTest, ChoosingNoneRemovesThePreferenceAndAFailedListIsEmpty) {
  test::await(MicDevice::choose(QStringLiteral("mic-a")));
  test::await(MicDevice::choose(std::nullopt));
  EXPECT_EQ(test::await(MicDevice::chosen()), std::nullopt);
  // Choosing none deletes the key instead of storing an empty id, so the system default applies
  // again.
  EXPECT_FALSE(test::await(_store->keys()).contains(QStringLiteral("mic_device_id")));
  EXPECT_EQ(test::await(MicDevice::callDeviceId()), QStringLiteral("mic-b"));
  EXPECT_EQ(test::await(MicDevice::list()).size(), 2u);
  _enumerationFails = true;
  EXPECT_TRUE(test::await(MicDevice::list()).empty());
  // The default is still mic-b, but with an empty list it cannot be confirmed, so no device is
  // named.
  EXPECT_EQ(test::await(MicDevice::audioConstraints()).dump(), kFlags.dump());
}

}  // namespace
}  // namespace bw
