// Sending from the central state against the service double: the real engine encrypts to Bob's
// scripted phone, media go encrypted to the double's media host.
#include "tests/state/state_fixture.h"

namespace bw::test {
namespace {

// Each test starts paired and connected with a stopped clock, prepares the double's replies, and
// then sends through the state. Results are compared in up to three places: the chat list the
// state shows, the requests and relay events the double logged, and what Bob's phone decrypted. A
// refusal or a held reply has to be scripted before the send it is meant for. Tests that look at
// the unfinished stage keep the send's task in a variable and await it later.
class SendTest : public StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    startWith(pairing("pc-1", true));
    waitConnected();
    // The clock is replaced only after the connection is up. From then on it stands still, so the
    // temporary id of a send can be written down in advance.
    state->now = [] { return Instant::fromMicros(kNow, true); };
  }
  static constexpr std::int64_t kNow = 1772366400000000;  // 2026-03-01T12:00:00Z
  // The result refers to the state's own list, which changes as sends finish, so tests copy a
  // message they need later. A chat without a list gives the shared empty vector instead of a null
  // pointer.
  const std::vector<RerazuRoziviv>& bobHistory() {
    static const std::vector<RerazuRoziviv> none;
    const auto* list = DedaroRarod::listOf(state->history, QStringLiteral("u-bob"));
    return list ? *list : none;
  }
  // Queues refusals for the next copies to Bob's phone, one for each count of `times`. Call it
  // before the send; once the queue is used up the phone accepts again, which the retry tests rely
  // on.
  void refuseNextToBob(int times = 1) {
    Json acks = Json::array();
    for (int i = 0; i < times; ++i) acks.push_back({{"error", "recipient_blocked"}});
    service().control(QStringLiteral("deviceAcks"), {{"userId", "u-bob"}, {"deviceId", "phone"}, {"acks", acks}});
  }
  static int countRequests(const char* method, const char* path) {
    int n = 0;
    for (const Json& r : service().requests()) {
      if (r["method"] == method && r["path"] == path) ++n;
    }
    return n;
  }
  // The client temporary ids of the copies sent to a user's devices.
  static std::vector<std::string> clientIdsToBob() { return clientIdsTo("u-bob"); }
  // Reads the relay's log in order, taking one id for each message:send event to this user. A
  // retried message is therefore listed twice, and an empty result means nothing has gone out yet.
  static std::vector<std::string> clientIdsTo(const char* userId) {
    std::vector<std::string> out;
    const Json log = service().control(QStringLiteral("relayLog"))["log"];
    for (const Json& e : log) {
      if (e.value("type", std::string()) != "event" || e.value("event", std::string()) != "message:send") continue;
      const Json& payload = e["args"][0];
      if (payload.value("recipientId", std::string()) == userId) out.push_back(payload.value("clientTempId", std::string()));
    }
    return out;
  }
  // Images carry their bytes; documents are files on disk, read when their upload starts.
  static BatchItem image(const char* type = "IMAGE", const char* bytes = "pixels") {
    BatchItem item;
    item.mediaType = QString::fromLatin1(type);
    // The comparison goes through a string_view because `type` is a plain pointer, and == on two
    // pointers would compare addresses. A VIDEO takes the other branch and carries bytes like an
    // image.
    if (std::string_view(type) == "DOCUMENT") {
      // The counter gives each document its own path, doc-1.pdf and then doc-2.pdf, so the items
      // of one batch do not overwrite each other's file.
      item.file = QDir(testRoot()).filePath(QStringLiteral("doc-%1.pdf").arg(++files));
      QFile out(item.file);
      // EXPECT is needed here, since ASSERT returns without a value and does not compile in a
      // function that returns an item.
      EXPECT_TRUE(out.open(QIODevice::WriteOnly));
      out.write(bytes);
      item.fileName = QStringLiteral("doc.pdf");
      item.mimeType = QStringLiteral("application/pdf");
    } else {
      item.bytes = QByteArray(bytes);
      item.mimeType = QStringLiteral("image/png");
    }
    return item;
  }
  static inline int files = 0;
};

TEST_F(SendTest, ATextIsShownAtOnceUnderItsTemporaryIdAndReplacedInPlace) {
  // The task runs up to its first wait as soon as it is called, so the temporary message is
  // already in the list when this line ends.
  auto sending = state->sendMessage(QStringLiteral("u-bob"), QStringLiteral("hello Bob"), std::nullopt, false);
  ASSERT_EQ(bobHistory().size(), 1u);
  // A copy, because the list entry is replaced once the engine has stored the message.
  const RerazuRoziviv shown = bobHistory()[0];
  // With the stopped clock this is pc-tmp-1772366400000000-0, the time being in microseconds.
  EXPECT_EQ(shown.id(), QStringLiteral("pc-tmp-%1-0").arg(kNow));
  EXPECT_TRUE(shown.pending());
  EXPECT_EQ(shown.senderId(), QStringLiteral("u-me"));
  EXPECT_EQ(shown.text(), QStringLiteral("hello Bob"));
  // A message arriving meanwhile comes after it; the stored message keeps the earlier place.
  state->_put(RerazuRoziviv::fromItem(item("in-1", "u-bob", "u-me", "2026-03-01T12:00:01.000Z")));
  await(std::move(sending));

  ASSERT_EQ(bobHistory().size(), 2u);
  EXPECT_NE(bobHistory()[0].id(), shown.id());
  EXPECT_FALSE(bobHistory()[0].pending());
  EXPECT_FALSE(bobHistory()[0].sendFailed());
  EXPECT_EQ(bobHistory()[0].text(), QStringLiteral("hello Bob"));
  EXPECT_EQ(bobHistory()[1].id(), QStringLiteral("in-1"));
  EXPECT_EQ(bobInbox(), std::vector<std::string>{"hello Bob"});
  // One copy went out, and it carried the same id the chat showed while the message was pending.
  EXPECT_EQ(clientIdsToBob(), std::vector<std::string>{shown.id().toStdString()});
}

TEST_F(SendTest, ACopyOfTheStoredMessageAddedBeforeTheReplyIsDroppedAndTheMessageKeepsItsPlace) {
  // The start's full-sync copy goes out first; the held acknowledgement is for the send.
  ASSERT_TRUE(waitUntil([] { return !clientIdsTo("u-me").empty(); }, 10s));
  // The reply names the stored message srv-1 but stays held until relayRelease, which leaves a gap
  // in which the test can add the copy of srv-1 by hand.
  service().control(QStringLiteral("relayScriptAck"),
                    {{"event", "message:send"},
                     {"replies", Json::array({{{"hold", true},
                                               {"ack", {{"message", {{"id", "srv-1"},
                                                                     {"createdAt", "2026-03-01T12:00:00.500Z"},
                                                                     {"deliveredAt", nullptr}}}}}}})}});
  auto sending = state->sendMessage(QStringLiteral("u-bob"), QStringLiteral("first"), std::nullopt, false);
  // Waiting for the relay to log Bob's copy makes sure the send is really under way, with its
  // reply outstanding, before the stored message is added.
  ASSERT_TRUE(waitUntil([] { return !clientIdsToBob().empty(); }, 10s));
  // What the engine's push of the stored message does to a loaded chat: the copy goes last.
  state->_put(RerazuRoziviv::fromItem(item("srv-1", "u-me", "u-bob", "2026-03-01T12:00:00.500Z", {{"text", "first"}})));
  state->_put(RerazuRoziviv::fromItem(item("in-1", "u-bob", "u-me", "2026-03-01T12:00:01.000Z")));
  // The list is now the temporary message, srv-1 and in-1. After the release it has to shrink to
  // srv-1 and in-1.
  ASSERT_EQ(bobHistory().size(), 3u);
  service().control(QStringLiteral("relayRelease"));
  await(std::move(sending), 20s);

  ASSERT_EQ(bobHistory().size(), 2u);
  EXPECT_EQ(bobHistory()[0].id(), QStringLiteral("srv-1"));
  EXPECT_EQ(bobHistory()[0].text(), QStringLiteral("first"));
  EXPECT_FALSE(bobHistory()[0].pending());
  EXPECT_EQ(bobHistory()[1].id(), QStringLiteral("in-1"));
}

TEST_F(SendTest, ARefusedTextStaysFailedIsRetriedUnderItsIdAndIsTakenBackOnClosing) {
  // Only one refusal is queued, so the first send uses it up and the later retry goes through.
  refuseNextToBob();
  await(state->sendMessage(QStringLiteral("u-bob"), QStringLiteral("secret words"), std::nullopt, false));
  ASSERT_EQ(bobHistory().size(), 1u);
  const RerazuRoziviv failed = bobHistory()[0];
  EXPECT_TRUE(failed.sendFailed());
  EXPECT_FALSE(failed.pending());
  EXPECT_TRUE(failed.id().startsWith(QStringLiteral("pc-tmp-")));
  EXPECT_NE(logText().find("send failed"), std::string::npos);
  EXPECT_EQ(logText().find("secret words"), std::string::npos) << "message text in the log";

  // Reopening the chat keeps what did not reach the engine.
  EXPECT_TRUE(await(state->openConversation(QStringLiteral("u-bob"))));
  ASSERT_EQ(bobHistory().size(), 1u);
  EXPECT_EQ(bobHistory()[0].id(), failed.id());

  await(state->retry(failed));
  ASSERT_EQ(bobHistory().size(), 1u);
  EXPECT_FALSE(bobHistory()[0].sendFailed());
  EXPECT_FALSE(bobHistory()[0].pending());
  // The refused attempt and the accepted one both went out under the temporary id, yet Bob's inbox
  // holds the text once.
  EXPECT_EQ(clientIdsToBob(), (std::vector<std::string>{failed.id().toStdString(), failed.id().toStdString()}));
  EXPECT_EQ(bobInbox(), std::vector<std::string>{"secret words"});

  // A refused draft comes back to the composer; a blank one (the engine refuses it) stays.
  refuseNextToBob();
  await(state->sendMessage(QStringLiteral("u-bob"), QStringLiteral("draft"), std::nullopt, false));
  await(state->sendMessage(QStringLiteral("u-bob"), QStringLiteral("   "), std::nullopt, false));
  // The list holds the delivered text, the refused draft and the blank text, in that order.
  ASSERT_EQ(bobHistory().size(), 3u);
  EXPECT_TRUE(bobHistory()[2].sendFailed());
  // The chat is named by a key with the dm: prefix here, while the history lists use the bare user
  // id. Taking a text also removes its message from the list.
  EXPECT_EQ(state->takeFailedTexts(QStringLiteral("dm:u-bob")), QStringList{QStringLiteral("draft")});
  ASSERT_EQ(bobHistory().size(), 2u);
  EXPECT_EQ(bobHistory()[1].text(), QStringLiteral("   "));
  // A second call finds nothing, since the draft has gone and the blank text is neither returned
  // nor removed.
  EXPECT_TRUE(state->takeFailedTexts(QStringLiteral("dm:u-bob")).isEmpty());
  EXPECT_EQ(bobHistory().size(), 2u);
}

TEST_F(SendTest, BatchesFormAlbumsOfTheirImagesAndVideosOnly) {
  // The vectors run parallel to `types` and are read with the same index, so a new case must give
  // all of them the same length.
  struct Case {
    const char* name;
    std::vector<const char*> types;
    bool viewOnce;
    std::vector<int> positions;  // -1: no album id
    std::vector<bool> viewOnceOf;
  };
  // A document takes no album place: image, document, video gives 0, none, 1. A single image makes
  // no album, and neither do view-once images. The view-once flag does not reach documents.
  const std::vector<Case> cases = {
      {"one image and three documents", {"IMAGE", "DOCUMENT", "DOCUMENT", "DOCUMENT"}, false, {-1, -1, -1, -1},
       {false, false, false, false}},
      {"two images and a document", {"IMAGE", "IMAGE", "DOCUMENT"}, false, {0, 1, -1}, {false, false, false}},
      {"a document between an image and a video", {"IMAGE", "DOCUMENT", "VIDEO"}, false, {0, -1, 1},
       {false, false, false}},
      {"view-once", {"IMAGE", "IMAGE", "DOCUMENT"}, true, {-1, -1, -1}, {true, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the chat so that index i in the list is again item i of this case's batch.
    DedaroRarod::setList(state->history, QStringLiteral("u-bob"), {});
    std::vector<BatchItem> items;
    for (const char* type : c.types) items.push_back(image(type));
    auto sending = state->sendMediaBatch(std::nullopt, items, QStringLiteral("u-bob"), QStringLiteral("m-quoted"),
                                         c.viewOnce);
    // All messages of the batch are shown before the first upload has been awaited, and the reply
    // quote belongs to the first one alone.
    ASSERT_EQ(bobHistory().size(), c.types.size());
    std::optional<QString> album;
    for (std::size_t i = 0; i < c.types.size(); ++i) {
      const RerazuRoziviv& m = bobHistory()[i];
      EXPECT_TRUE(m.pending());
      EXPECT_EQ(m.uploadProgress(), 0.0);
      EXPECT_EQ(m.mediaType(), QString::fromLatin1(c.types[i]));
      EXPECT_EQ(m.viewOnce(), c.viewOnceOf[i]) << i;
      EXPECT_EQ(m.replyToId(), i == 0 ? std::optional<QString>(QStringLiteral("m-quoted")) : std::nullopt) << i;
      // The default bytes "pixels" are 6 long, and a document reports the same size from its file
      // on disk.
      EXPECT_EQ((*m.media())["sizeBytes"], 6);
      EXPECT_EQ(m.mediaType() == QStringLiteral("DOCUMENT"), m.media()->contains("fileName"));
      if (c.positions[i] < 0) {
        EXPECT_FALSE(m.albumId()) << i;
        continue;
      }
      ASSERT_TRUE(m.albumId()) << i;
      // Keeps what stands before the first #, so abc#1 would give abc. That part must be equal for
      // every member of the album, and the place is checked separately.
      const QString id = m.albumId()->section(QLatin1Char('#'), 0, 0);
      EXPECT_EQ(id.size(), 32);
      if (album) {
        EXPECT_EQ(id, *album);
      }
      album = id;
      EXPECT_EQ(m.albumPos(), c.positions[i]);
    }
    await(std::move(sending), 30s);
    ASSERT_EQ(bobHistory().size(), c.types.size());
    for (std::size_t i = 0; i < c.types.size(); ++i) {
      const RerazuRoziviv& m = bobHistory()[i];
      EXPECT_FALSE(m.pending() || m.sendFailed()) << i;
      EXPECT_EQ(m.mediaType(), QString::fromLatin1(c.types[i]));
      EXPECT_EQ(m.albumId().has_value(), c.positions[i] >= 0) << i;
      EXPECT_EQ(m.viewOnce(), c.viewOnceOf[i]) << i;
      // The stored item of an own view-once message keeps no media map.
      if (!m.viewOnce()) {
        ASSERT_TRUE(m.media()) << i;
        EXPECT_TRUE((*m.media())["mediaUrl"].is_string()) << i;
      }
    }
    EXPECT_TRUE(state->pendingBytes.empty()) << "bytes of delivered messages are released";
    // Delivered in list order, each with its album place.
    const auto inbox = bobInbox();
    ASSERT_EQ(inbox.size(), c.types.size());
    for (std::size_t i = 0; i < inbox.size(); ++i) {
      // A media message reaches the phone as JSON text, so each inbox entry is parsed before its
      // fields are read.
      const Json media = Json::parse(inbox[i]);
      ASSERT_TRUE(media.is_object()) << inbox[i];
      // Both halves are needed, because the key may be present with a null value, and that does
      // not count as an album.
      EXPECT_EQ(media.contains("albumId") && media["albumId"].is_string(), c.positions[i] >= 0) << inbox[i];
    }
    // Without clearing the phone's inbox, the next case would count this case's messages too.
    service().control(QStringLiteral("deviceInbox"), {{"userId", "u-bob"}, {"deviceId", "phone"}, {"clear", true}});
  }
}

TEST_F(SendTest, CancellingBeforeAndDuringTheUploadTakesNoOtherItemOfTheBatchWithIt) {
  // Held replies keep four uploads open, so the test can cancel one that is certainly in progress.
  Json held = Json::array();
  for (int i = 0; i < 4; ++i) {
    held.push_back({{"hold", true},
                    {"status", 200},
                    {"json", {{"url", service().apiHost().toString().toStdString() + "/media/up-" + std::to_string(i)}}}});
  }
  service().script(QStringLiteral("POST /media/upload"), held);
  std::vector<BatchItem> items;
  for (const char* bytes : {"p0", "p1", "p2", "p3", "p4"}) items.push_back(image("IMAGE", bytes));
  auto sending = state->sendMediaBatch(std::nullopt, items, QStringLiteral("u-bob"), std::nullopt, false);
  ASSERT_EQ(bobHistory().size(), 5u);
  // Copies the whole list, as cancelling and delivery change the original while the ids are still
  // needed.
  const std::vector<RerazuRoziviv> made = bobHistory();
  // Four uploads run ahead; the fifth waits for the first delivery.
  ASSERT_TRUE(waitUntil([] { return countRequests("POST", "/media/upload") == 4; }, 15s));
  EXPECT_TRUE(state->isUploading(made[1].id()));
  EXPECT_FALSE(state->isUploading(made[4].id()));
  EXPECT_EQ(state->pendingBytesFor(made[4].id()), QByteArray("p4"));

  // Both cancels come before the release; otherwise the second upload could have finished and the
  // fifth could have started.
  state->cancelSend(made[4]);  // before its upload
  state->cancelSend(made[1]);  // during its upload
  EXPECT_FALSE(state->isUploading(made[1].id()));
  EXPECT_FALSE(state->pendingBytesFor(made[1].id()));
  EXPECT_FALSE(state->pendingBytesFor(made[4].id()));
  service().control(QStringLiteral("release"));
  await(std::move(sending), 30s);

  ASSERT_EQ(bobHistory().size(), 3u);
  for (const auto& m : bobHistory()) {
    EXPECT_FALSE(m.pending() || m.sendFailed());
    EXPECT_NE(m.id(), made[1].id());
    EXPECT_NE(m.id(), made[4].id());
  }
  // The count stays at four: the fifth item was never requested, even after the other uploads had
  // finished.
  EXPECT_EQ(countRequests("POST", "/media/upload"), 4) << "the item cancelled before its upload was uploaded";
  EXPECT_EQ(bobInbox().size(), 3u);
  EXPECT_EQ(logText().find("upload failed"), std::string::npos) << "a cancel showed as a failure";
  EXPECT_TRUE(state->uploads.empty());
}

TEST_F(SendTest, AFailedMediaSendIsRetriedWithoutASecondUploadOnceItWasUploaded) {
  struct Case {
    const char* name;
    bool uploadFails;
    // Counts both attempts together: a failed upload is repeated, giving 2, while a refusal after
    // a good upload leaves it at 1.
    int uploadsAfterRetry;
  };
  for (const Case& c : {Case{"the upload failed", true, 2}, Case{"the engine refused", false, 1}}) {
    SCOPED_TRACE(c.name);
    // Starts the request log afresh, as the upload count below is for this case only.
    service().requests(true);
    DedaroRarod::setList(state->history, QStringLiteral("u-bob"), {});
    if (c.uploadFails) {
      service().scriptOne(QStringLiteral("POST /media/upload"), {{"status", 500}, {"json", {{"error", "full"}}}});
    } else {
      refuseNextToBob();
    }
    MediaSendOptions named;
    named.otherUserId = QStringLiteral("u-bob");
    named.durationMs = 1500;
    named.waveform = Json::array({1, 5, 3});
    await(state->sendMedia(QByteArray("voice bytes"), QStringLiteral("VOICE"), QStringLiteral("audio/m4a"), std::nullopt,
                           named),
          30s);
    ASSERT_EQ(bobHistory().size(), 1u);
    const RerazuRoziviv failed = bobHistory()[0];
    EXPECT_TRUE(failed.sendFailed());
    EXPECT_FALSE(failed.uploadProgress());
    EXPECT_EQ((*failed.media())["durationMs"], 1500);
    EXPECT_EQ((*failed.media())["waveform"], Json::array({1, 5, 3}));
    // The failed message has a media address only if its upload went through, which is the case
    // where the retry must not upload again.
    EXPECT_EQ(failed.media()->contains("mediaUrl"), !c.uploadFails);
    EXPECT_EQ(state->pendingBytesFor(failed.id()), QByteArray("voice bytes")) << "a failed message keeps its bytes";
    EXPECT_EQ(logText().find(c.uploadFails ? "upload failed" : "send failed") != std::string::npos, true);

    await(state->retry(failed), 30s);
    ASSERT_EQ(bobHistory().size(), 1u);
    EXPECT_FALSE(bobHistory()[0].sendFailed() || bobHistory()[0].pending());
    EXPECT_EQ(bobHistory()[0].mediaType(), QStringLiteral("VOICE"));
    EXPECT_EQ(countRequests("POST", "/media/upload"), c.uploadsAfterRetry);
    EXPECT_FALSE(state->pendingBytesFor(failed.id()));
    const auto inbox = bobInbox();
    // The inbox is not cleared between the cases, so the newest entry is the one to read, and
    // back() needs at least one entry.
    ASSERT_FALSE(inbox.empty());
    EXPECT_EQ(Json::parse(inbox.back())["durationMs"], 1500);
  }
}

TEST_F(SendTest, StickersGifsAndGroupTextsReachTheirChats) {
  service().seed({{"gifs", Json::array({{{"id", "cat"}, {"title", "Cat"}}})},
                  {"groups",
                   {{"g1",
                     {{"group", {{"id", "g1"}}},
                      {"members",
                       Json::array({{{"user", {{"id", "u-me"}}}, {"role", "ADMIN"}, {"joinedAt", "2026-01-01T00:00:00.000Z"}},
                                    {{"user", {{"id", "u-bob"}, {"phone", "+381600000002"}}},
                                     {"role", "MEMBER"},
                                     {"joinedAt", "2026-01-01T00:00:00.000Z"}}})},
                      {"readUpTo", Json::object()}}}}}});
  ZuvevoVovud::Fields g;
  g.id = QStringLiteral("g1");
  g.name = QStringLiteral("Friends");
  // The group is put into the state by hand under the id seeded in the double; its preview is read
  // from this entry later.
  state->groups = {ZuvevoVovud(g)};

  await(state->sendSticker(std::nullopt, QStringLiteral("cat_wave"), QStringLiteral("u-bob")));
  await(state->sendGroupMessage(QStringLiteral("g1"), QStringLiteral("hi all"), std::nullopt, false));
  const std::string host = service().apiHost().toString().toStdString();
  await(state->sendGif(GiphyGif{QStringLiteral("Cat"), {}, QString::fromStdString(host + "/giphy/media/cat/original")},
                       std::nullopt, false, QStringLiteral("u-bob")),
        30s);

  // Three sends leave two messages here, because the group text goes to the group's own history.
  ASSERT_EQ(bobHistory().size(), 2u);
  EXPECT_EQ(bobHistory()[0].mediaType(), QStringLiteral("STICKER"));
  EXPECT_EQ(bobHistory()[0].sticker(), QStringLiteral("cat_wave"));
  EXPECT_FALSE(bobHistory()[0].pending());
  EXPECT_EQ(bobHistory()[1].mediaType(), QStringLiteral("IMAGE"));
  EXPECT_EQ((*bobHistory()[1].media())["mimeType"], "image/gif");
  EXPECT_FALSE(bobHistory()[1].pending() || bobHistory()[1].sendFailed());

  const auto* group = DedaroRarod::listOf(state->groupHistory, QStringLiteral("g1"));
  ASSERT_TRUE(group);
  ASSERT_EQ(group->size(), 1u);
  EXPECT_FALSE((*group)[0].pending() || (*group)[0].sendFailed());
  EXPECT_EQ((*group)[0].text(), QStringLiteral("hi all"));
  ASSERT_TRUE(state->groups[0].preview());
  // The preview must carry the id of the entry now in the list, not one left from an earlier stage
  // of the send.
  EXPECT_EQ(state->groups[0].preview()->id(), (*group)[0].id());

  // A GIF that cannot be downloaded fails before anything is shown.
  EXPECT_ANY_THROW(await(state->sendGif(
      GiphyGif{QStringLiteral("Gone"), {}, QString::fromStdString(host + "/giphy/media/gone/original")}, std::nullopt,
      false, QStringLiteral("u-bob"))));
  // The count is unchanged, so the failed download left neither a pending nor a failed message
  // behind.
  EXPECT_EQ(bobHistory().size(), 2u);
}

}  // namespace
}  // namespace bw::test
