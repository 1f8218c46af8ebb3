// Media uploads, single and parted, against the media host of the service double.
#include <QNetworkReply>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/services/media/media_crypto.h"
#include "app/services/media/media_upload.h"
#include "app/utils/errors.h"
#include "tests/services/media_test_fixture.h"

namespace bw {
namespace {

using test::await;
using Json = nlohmann::ordered_json;

// Plaintext sizes whose blobs are exactly 8 MiB (single) and one byte more (two parts).
constexpr qsizetype kSingleMax = 8388608 - 12 - 2 * 16;
// The blob still has two segments, so 8388565 bytes of plaintext and 44 of overhead make 8388609,
// and the second part holds a single byte.
constexpr qsizetype kPartedMin = kSingleMax + 1;

// Runs whole uploads and judges them from three sides: the requests the service recorded, the
// progress values, and the plaintext fetched back through the returned address and key. Sessions
// are numbered u1, u2 and so on, and start again at u1 after a reset, which the scripted paths
// rely on.
class MediaUploadTest : public test::MediaTest {
 protected:
  UploadedMedia upload(const QByteArray& plain, std::vector<double>* progress = nullptr,
                       std::shared_ptr<UploadCancel> cancel = std::make_shared<UploadCancel>(),
                       std::function<void(double)> also = {}, TransferTiming timing = fastTiming()) {
    UploadSettings settings{service().mediaHost(), timing};
    // The vector is captured by pointer and must outlive the upload; the await below ensures that
    // for callers who pass a local one.
    auto task = encryptAndUpload("test-token", plain, cancel,
                                 [progress, also](double f) {
                                   if (progress) progress->push_back(f);
                                   if (also) also(f);
                                 },
                                 settings);
    return await(std::move(task), std::chrono::seconds(30));
  }

  // The plaintext behind an upload's result, fetched and decrypted independently of the store.
  QByteArray fetchBack(const UploadedMedia& media) {
    // Fetched as any receiver would, by its address alone.
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(media.url))));
    test::waitUntil([&] { return reply->isFinished(); }, std::chrono::seconds(20));
    // The result carries all a receiver needs: address, base64 key and form.
    return decryptMediaBlob(reply->readAll(), QByteArray::fromBase64(media.key.toLatin1()), media.segmented);
  }

  Json requestsTo(const std::string& method, const std::string& prefix) {
    Json out = Json::array();
    // rfind with position 0 matches only at the start, so this is a prefix test. "/media/upload"
    // therefore also counts "/media/upload/start" and whatever lies below it.
    for (const auto& r : service().requests())
      if (r["method"] == method && r["path"].get<std::string>().rfind(prefix, 0) == 0) out.push_back(r);
    return out;
  }
  static void expectParted(const std::vector<double>& progress) {
    ASSERT_FALSE(progress.empty());
    // Strictly rising: a resent part must neither lower the value nor report it twice.
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_LT(progress[i - 1], progress[i]);
    // A parted upload reports at most 0.99, whereas a single one ends at 1.0.
    EXPECT_LE(progress.back(), 0.99);
  }
};

TEST_F(MediaUploadTest, UpToEightMebibytesGoesInOneRequest) {
  // Empty, small, and the largest plaintext that still fits one request. Only the last is longer
  // than a segment, so the form and the way of sending are independent choices.
  for (qsizetype size : {qsizetype(0), qsizetype(1000), kSingleMax}) {
    SCOPED_TRACE(size);
    service().reset();
    const QByteArray plain = pattern(size, 3);
    std::vector<double> progress;
    UploadedMedia media = upload(plain, &progress);
    EXPECT_EQ(media.segmented, size > kMediaSegmentSize);
    EXPECT_EQ(QByteArray::fromBase64(media.key.toLatin1()).size(), 32);
    // 32 bytes in padded base64 take 44 characters.
    EXPECT_EQ(media.key.size(), 44);
    Json posts = requestsTo("POST", "/media/upload");
    // The prefix would also match a session start, so one entry proves that none was tried.
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["path"], "/media/upload");
    EXPECT_EQ(posts[0]["headers"]["authorization"], "Bearer test-token");
    EXPECT_EQ(posts[0]["parts"][0]["field"], "file");
    EXPECT_EQ(posts[0]["parts"][0]["fileName"], "blob.enc");
    EXPECT_EQ(posts[0]["parts"][0]["contentType"], "application/octet-stream");
    ASSERT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    EXPECT_EQ(fetchBack(media), plain);
  }
}

TEST_F(MediaUploadTest, LargerBlobsGoInPartsOverTheirOwnLanes) {
  const QByteArray plain = pattern(kPartedMin, 4);
  std::vector<double> progress;
  UploadedMedia media = upload(plain, &progress);
  EXPECT_TRUE(media.segmented);
  Json start = requestsTo("POST", "/media/upload/start");
  ASSERT_EQ(start.size(), 1u);
  // The announced size is that of the encrypted blob, not of the plaintext.
  EXPECT_EQ(start[0]["json"], (Json{{"size", 8388609}, {"partSize", 8388608}}));
  Json puts = requestsTo("PUT", "/media/upload/");
  ASSERT_EQ(puts.size(), 2u);
  // Parts may arrive in either order, so paths and sizes are compared as sets.
  std::set<std::string> paths;
  std::multiset<int> sizes;
  for (const auto& p : puts) {
    paths.insert(p["path"].get<std::string>());
    sizes.insert(p["bodySize"].get<int>());
    EXPECT_EQ(p["headers"]["content-type"], "application/octet-stream");
    EXPECT_EQ(p["headers"]["authorization"], "Bearer test-token");
  }
  EXPECT_EQ(paths, (std::set<std::string>{"/media/upload/u1/0", "/media/upload/u1/1"}));
  EXPECT_EQ(sizes, (std::multiset<int>{1, 8388608}));
  EXPECT_EQ(requestsTo("POST", "/media/upload/u1/complete").size(), 1u);
  expectParted(progress);
  EXPECT_EQ(fetchBack(media), plain);
}

TEST_F(MediaUploadTest, RefusedSessionFallsBackToOneRequest) {
  service().scriptOne("POST /media/upload/start", {{"status", 503}});
  const QByteArray plain = pattern(kPartedMin, 5);
  UploadedMedia media = upload(plain);
  // With no session there is nowhere to send parts, so none may go out before the fallback.
  EXPECT_TRUE(requestsTo("PUT", "/media/upload/").empty());
  EXPECT_EQ(requestsTo("POST", "/media/upload").size(), 2u);  // start, then the single upload
  EXPECT_EQ(fetchBack(media), plain);
}

TEST_F(MediaUploadTest, CompletionMayAskForAPartAgain) {
  const QByteArray plain = pattern(kPartedMin, 6);
  // A 409 that names a part means that this part is wanted again. Part 1 is then sent twice, and
  // completion is asked for twice.
  service().scriptOne("POST /media/upload/u1/complete", {{"status", 409}, {"json", {{"part", 1}}}});
  UploadedMedia media = upload(plain);
  EXPECT_EQ(requestsTo("PUT", "/media/upload/u1/1").size(), 2u);
  EXPECT_EQ(requestsTo("POST", "/media/upload/u1/complete").size(), 2u);
  EXPECT_EQ(fetchBack(media), plain);

  // Four answers that end the upload: the same part wanted for a third time, a part number given
  // as text, part 2 where only 0 and 1 exist, and no part at all.
  const Json refusals[] = {
      Json::array({{{"status", 409}, {"json", {{"part", 0}}}}, {{"status", 409}, {"json", {{"part", 0}}}},
                   {{"status", 409}, {"json", {{"part", 0}}}}}),
      Json::array({{{"status", 409}, {"json", {{"part", "1"}}}}}),
      Json::array({{{"status", 409}, {"json", {{"part", 2}}}}}),
      Json::array({{{"status", 409}, {"json", Json::object()}}}),
  };
  for (const auto& replies : refusals) {
    SCOPED_TRACE(replies.dump());
    // The reset comes first, so that the new script meets a fresh session u1.
    service().reset();
    service().script("POST /media/upload/u1/complete", replies);
    try {
      upload(plain);
      ADD_FAILURE() << "no failure";
    } catch (const PartedUploadFailed& e) {
      EXPECT_EQ(e.reason(), "complete 409");
      EXPECT_STREQ(e.what(), "Upload failed (complete 409)");
    }
  }
}

TEST_F(MediaUploadTest, LostSessionStartsOnceMore) {
  const QByteArray plain = pattern(kPartedMin, 7);
  // A 404 on a part means the session is lost. Both parts must go to the new session u2, even if
  // part 1 had already reached u1.
  service().scriptOne("PUT /media/upload/u1/0", {{"status", 404}});
  UploadedMedia media = upload(plain);
  EXPECT_EQ(requestsTo("POST", "/media/upload/start").size(), 2u);
  EXPECT_EQ(requestsTo("PUT", "/media/upload/u2/").size(), 2u);
  EXPECT_EQ(fetchBack(media), plain);

  service().reset();
  service().scriptOne("PUT /media/upload/u1/0", {{"status", 404}});
  // The second loss is final: no third session is started, and the reason names the step that
  // failed.
  service().scriptOne("POST /media/upload/u2/complete", {{"status", 404}});
  try {
    upload(plain);
    ADD_FAILURE() << "no failure";
  } catch (const PartedUploadFailed& e) {
    EXPECT_EQ(e.reason(), "complete 404");
  }
}

TEST_F(MediaUploadTest, FailedAndStalledPartsAreRetried) {
  const QByteArray plain = pattern(kPartedMin, 8);
  // Part 0 meets a 503, then a dropped connection, then succeeds: three requests. Part 1 stalls
  // once and is sent again: two. Each part is retried on its own.
  service().script("PUT /media/upload/u1/0", Json::array({{{"status", 503}}, {{"drop", true}}}));
  service().scriptOne("PUT /media/upload/u1/1", {{"stall", "before"}});  // no reply after the body
  UploadedMedia media = upload(plain, nullptr, std::make_shared<UploadCancel>(), {}, stallTiming());
  EXPECT_EQ(requestsTo("PUT", "/media/upload/u1/0").size(), 3u);
  EXPECT_EQ(requestsTo("PUT", "/media/upload/u1/1").size(), 2u);
  EXPECT_EQ(fetchBack(media), plain);

  // Fifteen failures of one part end the upload.
  service().reset();
  Json failures = Json::array();
  for (int i = 0; i < 15; ++i) failures.push_back({{"status", 500}});
  service().script("PUT /media/upload/u1/1", failures);
  try {
    upload(plain);
    ADD_FAILURE() << "no failure";
  } catch (const PartedUploadFailed& e) {
    // The reason gives the part's number counted from zero, so this is the second part.
    EXPECT_EQ(e.reason(), "part 1");
  }
}

TEST_F(MediaUploadTest, SingleUploadErrors) {
  service().scriptOne("POST /media/upload", {{"status", 500}, {"json", {{"error", "x"}}}});
  try {
    upload("abc");
    ADD_FAILURE() << "no failure";
  } catch (const StateError& e) {
    // Only the status reaches the text; the error field in the reply's body does not.
    EXPECT_EQ(e.text(), "Upload failed (500)");
  }
}

TEST_F(MediaUploadTest, CancelSendsNothingOrStopsTheTransfer) {
  // Cancelled while encrypting: nothing is sent.
  auto cancel = std::make_shared<UploadCancel>();
  UploadSettings settings{service().mediaHost(), fastTiming()};
  // The progress callback is empty here, which the upload has to accept.
  auto task = encryptAndUpload("test-token", pattern(kPartedMin), cancel, {}, settings);
  cancel->cancel();
  EXPECT_THROW(await(std::move(task), std::chrono::seconds(30)), UploadCancelledException);
  const auto sent = service().requests();
  // The log must be empty altogether, without even a session start.
  EXPECT_TRUE(sent.empty()) << sent.dump().substr(0, 2000);
  EXPECT_STREQ(UploadCancelledException().what(), "Upload cancelled");

  // Cancelled while parts are on their way; part 1 would never answer.
  service().scriptOne("PUT /media/upload/u1/1", {{"stall", "before"}});
  auto parted = std::make_shared<UploadCancel>();
  EXPECT_THROW(upload(pattern(kPartedMin), nullptr, parted,
                      [parted](double f) {
                        // Part 0 is nearly the whole blob, so its bytes alone take the progress
                        // past 0.5. The timer moves the cancel out of the progress callback into
                        // the event loop, and as later values may set further timers, cancelling
                        // twice must do no harm.
                        if (f > 0.5) QTimer::singleShot(0, [parted] { parted->cancel(); });
                      }),
               UploadCancelledException);
  // A cancelled upload must not be completed on the host.
  EXPECT_TRUE(requestsTo("POST", "/media/upload/u1/complete").empty());

  // Cancelled during a single upload.
  service().reset();
  auto single = std::make_shared<UploadCancel>();
  // 4000000 bytes stay well below the parted limit. Here the cancel is called directly inside the
  // progress callback, so the upload must bear being stopped while it is reporting.
  EXPECT_THROW(upload(pattern(4000000), nullptr, single,
                      [single](double f) {
                        if (f > 0.1) single->cancel();
                      }),
               UploadCancelledException);
}

}  // namespace
}  // namespace bw
