#pragma once
// The media screens over the real central state against the service double: pictures and videos
// Bob's phone sends, their blobs on the double's media host encrypted by its own codec.

#include <QDir>
#include <QFile>

#include "app/screens/chat/bubbles/media_views.h"
#include "app/services/media/media_store.h"
#include "tests/screens/chat/chat_e2e_fixture.h"
#include "tests/screens/chat/media_blob_fixture.h"
#include "tests/screens/chat/picture_fixtures.h"

namespace bw::test {

class MediaScreensTest : public ChatE2eTest {
 protected:
  void SetUp() override {
    MediaViews::instance().reset();
    ChatE2eTest::SetUp();
    MediaStoreSettings settings{service().apiHost(), testRoot() + QStringLiteral("/media_enc"),
                                testRoot() + QStringLiteral("/tmp")};
    QDir().mkpath(settings.tempDir);
    MediaStore::configure(settings);
    savedPick = MediaViews::instance().pickSaveFile;
    MediaViews::instance().pickSaveFile = [this](QWidget*, QString, QString name) -> QCoro::Task<std::optional<QString>> {
      ++saveDialogs;
      suggested = name;
      co_return std::optional<QString>(saveTo);  // a copy: the test reads it afterwards
    };
  }
  void TearDown() override {
    ChatE2eTest::TearDown();
    MediaViews::instance().pickSaveFile = savedPick;
    MediaViews::instance().reset();
  }

  // Puts `plain` on the media host as /media/<id> and answers the media map that names it.
  Json putMedia(const std::string& id, const QByteArray& plain, const std::string& mimeType) {
    QByteArray key(32, Qt::Uninitialized);
    for (int i = 0; i < 32; ++i) key[i] = char(i * 11 + int(id.size()) + int(plain.size() % 97));
    const QByteArray blob = encryptWithNode(key, plain);
    EXPECT_FALSE(blob.isEmpty()) << "the double's codec encrypted " << id;
    service().control(QStringLiteral("media"), {{"id", id}, {"dataBase64", blob.toBase64().toStdString()}});
    return mediaNamed(id, key, mimeType);
  }
  // A media map of the host that names a blob the host may not have.
  Json mediaNamed(const std::string& id, const QByteArray& key, const std::string& mimeType) const {
    return {{"mediaUrl", service().apiHost().toString().toStdString() + "/media/" + id},
            {"key", key.toBase64().toStdString()}, {"segmented", false}, {"mimeType", mimeType}};
  }
  // Bob's phone sends a message with media; answers when the state holds it.
  void bobSends(const std::string& id, const std::string& mediaType, const Json& media, bool viewOnce = false) {
    Json body = {{"userId", "u-bob"}, {"id", id}, {"mediaType", mediaType}, {"body", media}};
    if (viewOnce) body["viewOnce"] = true;
    const Json reply = service().control(QStringLiteral("deviceSend"), body);
    ASSERT_EQ(reply["delivered"], true) << reply.dump();
    ASSERT_TRUE(waitUntil([&] { return state->findByMediaUrl(mediaUrlOf(media)).has_value(); }, 20s)) << id;
  }
  template <class Screen>
  Screen* shownScreen() {
    Screen* screen = nullptr;
    waitUntil([&] { return (screen = navigator->findChild<Screen*>()) != nullptr; }, 10s);
    return screen;
  }

  // True once no page of that kind is left (pages go with deleteLater).
  template <class Screen>
  bool closed() {
    return waitUntil([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return navigator->findChild<Screen*>() == nullptr;
    }, 5s);
  }

  std::function<QCoro::Task<std::optional<QString>>(QWidget*, QString, QString)> savedPick;
  std::optional<QString> saveTo;
  std::optional<QString> suggested;
  int saveDialogs = 0;
};

}  // namespace bw::test
