// Ranged, parted downloads against the media host of the service double, with its faults.
#include <algorithm>
#include <QFile>
#include <gtest/gtest.h>

#include "app/services/media/parted_download.h"
#include "tests/services/media_test_fixture.h"

namespace bw {
namespace {

using test::await;
using Json = nlohmann::ordered_json;
constexpr qint64 MiB = 1048576;

class PartedDownloadTest : public test::MediaTest {
 protected:
  // Downloads into a fresh file; gives its progress calls.
  std::vector<double> fetch(const QUrl& url, const QString& path, TransferTiming timing = fastTiming(),
                            std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    QFile::remove(path);
    std::vector<double> progress;
    await(PartedDownload::download(url, path, [&](double f) { progress.push_back(f); }, timing), limit);
    return progress;
  }
  static std::string failureOf(const std::function<void()>& f, std::optional<int>* status = nullptr) {
    try {
      f();
    } catch (const PartedDownloadFailed& e) {
      if (status) *status = e.status();
      return e.what();
    }
    return "<none>";
  }
  static void expectRising(const std::vector<double>& progress) {
    ASSERT_FALSE(progress.empty());
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i - 1], progress[i]);
    EXPECT_LE(progress.back(), 1.0);
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
  }
};

TEST_F(PartedDownloadTest, SmallFileComesWithTheProbeAlone) {
  const QByteArray data = pattern(100000);
  const QUrl url = putMedia("small", data);
  auto progress = fetch(url, scratch("small.bin"));
  EXPECT_EQ(readFile(scratch("small.bin")), data);
  EXPECT_EQ(rangesAsked("small"), std::vector<std::string>{"bytes=0-8388607"});
  expectRising(progress);
}

TEST_F(PartedDownloadTest, ThreePartsUseTwoLanesAfterTheProbe) {
  const QByteArray data = pattern(20 * MiB);
  const QUrl url = putMedia("three", data);
  // Both parts after the probe take a while, so that running side by side shows.
  scriptRange("three", Json::array({Json::object(), {{"bytesPerSec", 6 * MiB}}, {{"bytesPerSec", 6 * MiB}}}));
  auto progress = fetch(url, scratch("three.bin"));
  EXPECT_EQ(readFile(scratch("three.bin")), data);
  auto ranges = rangesAsked("three");
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(ranges[0], "bytes=0-8388607");
  std::sort(ranges.begin() + 1, ranges.end());
  EXPECT_EQ(ranges[1], "bytes=16777216-25165823");
  EXPECT_EQ(ranges[2], "bytes=8388608-16777215");
  expectRising(progress);
  // Two lanes at once after the probe, each on its own connection.
  EXPECT_EQ(connections()["downloadPeak"], 2);
}

TEST_F(PartedDownloadTest, IgnoredRangeGivesTheWholeFileAtOnce) {
  const QByteArray data = pattern(9 * MiB);
  const QUrl url = putMedia("whole", data);
  scriptRange("whole", Json::array({{{"ignoreRange", true}}}));
  auto progress = fetch(url, scratch("whole.bin"));
  EXPECT_EQ(readFile(scratch("whole.bin")), data);
  EXPECT_EQ(rangesAsked("whole").size(), 1u);
  expectRising(progress);
}

TEST_F(PartedDownloadTest, CutPartResumesWhereItStopped) {
  const QByteArray data = pattern(12 * MiB);
  const QUrl url = putMedia("cut", data);
  // The probe is whole; part 1 (4 MiB) stops after 3 MiB and resumes from there.
  scriptRange("cut", Json::array({Json::object(), {{"cutAfter", 3 * MiB}}}));
  fetch(url, scratch("cut.bin"));
  EXPECT_EQ(readFile(scratch("cut.bin")), data);
  // When the server closes a connection under a reply, Qt may send that request once more on its
  // own and drop the answer; the double then sees part 1 asked for twice from its start.
  auto ranges = rangesAsked("cut");
  ASSERT_GE(ranges.size(), 3u);
  EXPECT_EQ(ranges.front(), "bytes=0-8388607");
  EXPECT_EQ(ranges.back(), "bytes=11534336-16777215");
  for (std::size_t i = 1; i + 1 < ranges.size(); ++i) EXPECT_EQ(ranges[i], "bytes=8388608-16777215");
}

TEST_F(PartedDownloadTest, StallsAreAbortedAndRetried) {
  const QByteArray data = pattern(300000);
  const QUrl url = putMedia("stall", data);
  scriptRange("stall", Json::array({{{"stallBefore", true}}, {{"stallAfter", 1000}}}));
  fetch(url, scratch("stall.bin"), stallTiming());
  EXPECT_EQ(readFile(scratch("stall.bin")), data);
  EXPECT_EQ(rangesAsked("stall"),
            (std::vector<std::string>{"bytes=0-8388607", "bytes=0-8388607", "bytes=1000-8388607"}));
}

TEST_F(PartedDownloadTest, ServerErrorsAreRetriedAndGoneFailsAtOnce) {
  const QByteArray data = pattern(9 * MiB);
  const QUrl url = putMedia("err", data);
  scriptGet("err", Json::array({{{"status", 503}}, {{"status", 500}}}));
  fetch(url, scratch("err.bin"));
  EXPECT_EQ(readFile(scratch("err.bin")), data);

  struct Case {
    int status;
    bool afterProbe;
  };
  for (const Case c : {Case{404, false}, Case{404, true}, Case{410, false}, Case{403, true}, Case{416, false}}) {
    SCOPED_TRACE(c.status);
    service().reset();
    putMedia("err", data);
    Json replies = Json::array();
    if (c.afterProbe) replies.push_back({{"pass", true}});
    replies.push_back({{"status", c.status}, {"json", {{"error", "gone"}}}});
    scriptGet("err", replies);
    std::optional<int> status;
    EXPECT_EQ(failureOf([&] { fetch(url, scratch("err.bin")); }, &status),
              "Download failed (" + std::to_string(c.status) + ")");
    EXPECT_EQ(status, c.status);
  }
}

TEST_F(PartedDownloadTest, TwelveAttemptsWithoutProgressGiveUpAndOneByteResetsTheCount) {
  const QByteArray data = pattern(50000);
  const QUrl url = putMedia("idle", data);
  Json errors = Json::array();
  for (int i = 0; i < 11; ++i) errors.push_back({{"status", 503}});
  Json replies = errors;
  replies.push_back({{"pass", true}});  // this one brings a byte
  for (auto& e : errors) replies.push_back(e);
  scriptGet("idle", replies);
  scriptRange("idle", Json::array({{{"cutAfter", 1}}}));
  fetch(url, scratch("idle.bin"));
  EXPECT_EQ(readFile(scratch("idle.bin")), data);

  service().reset();
  putMedia("idle", data);
  errors.push_back({{"status", 502}});
  errors.push_back({{"status", 502}});
  scriptGet("idle", errors);
  std::optional<int> status = 0;
  EXPECT_EQ(failureOf([&] { fetch(url, scratch("idle.bin")); }, &status), "Download failed (network)");
  EXPECT_EQ(status, std::nullopt);
  EXPECT_EQ(rangesAsked("idle").size(), 12u);
}

TEST_F(PartedDownloadTest, ContentRangeIsChecked) {
  const QByteArray data = pattern(9 * MiB);
  const QUrl url = putMedia("cr", data);
  // The probe needs a numeric total after the last "/"; every range must be the one asked for.
  const Json cases[] = {
      Json::array({{{"contentRange", "bytes 0-8388607"}}}),
      Json::array({{{"contentRange", "bytes 0-8388607/lots"}}}),
      Json::array({{{"contentRange", "bytes 1-8388608/9437184"}}}),
      Json::array({Json::object(), {{"contentRange", "bytes 0-1048575/9437184"}}}),
  };
  for (const auto& faults : cases) {
    SCOPED_TRACE(faults.dump());
    service().reset();
    putMedia("cr", data);
    scriptRange("cr", faults);
    std::optional<int> status;
    EXPECT_EQ(failureOf([&] { fetch(url, scratch("cr.bin")); }, &status), "Download failed (206)");
  }
  // The probe preallocates the file to the stated total.
  service().reset();
  putMedia("cr", data);
  fetch(url, scratch("cr.bin"));
  EXPECT_EQ(QFile(scratch("cr.bin")).size(), data.size());
}

TEST_F(PartedDownloadTest, CutWholeFileAnswerGoesOnByRangesOverEveryPart) {
  // The server ignores the probe's range and its whole-file answer breaks off; the rest comes by
  // ranges, so every part needs a place in the plan before any of them is written.
  for (const qint64 cut : {3 * MiB, 12 * MiB}) {
    SCOPED_TRACE(cut);
    service().reset();
    const QByteArray data = pattern(20 * MiB);
    const QUrl url = putMedia("cut200", data);
    scriptRange("cut200", Json::array({{{"ignoreRange", true}, {"cutAfter", cut}}}));
    auto progress = fetch(url, scratch("cut200.bin"));
    EXPECT_EQ(readFile(scratch("cut200.bin")), data);
    expectRising(progress);
    // Progress counts the parts after the first as well.
    ASSERT_GE(progress.size(), 2u);
    EXPECT_GT(progress[progress.size() - 2], 0.5);
  }
}

TEST_F(PartedDownloadTest, HugeStatedTotalIsRefused) {
  const QByteArray data = pattern(100000);
  const QUrl url = putMedia("huge", data);
  for (const char* range : {"bytes 0-8388607/9223372036854775807", "bytes 0-8388607/1125899906842624"}) {
    SCOPED_TRACE(range);
    service().reset();
    putMedia("huge", data);
    scriptRange("huge", Json::array({{{"contentRange", range}}}));
    std::optional<int> status;
    EXPECT_EQ(failureOf([&] { fetch(url, scratch("huge.bin")); }, &status), "Download failed (206)");
    EXPECT_EQ(status, 206);
  }
}

TEST_F(PartedDownloadTest, SlowPartGetsASecondLane) {
  const QByteArray data = pattern(20 * MiB);
  const QUrl url = putMedia("slow", data);
  // One of the two parts after the probe trickles (8 MiB would take minutes); its hedge is fast.
  scriptRange("slow", Json::array({Json::object(), {{"bytesPerSec", 100000}}, Json::object(), Json::object()}));
  TransferTiming timing = fastTiming();
  timing.downloadSilence = std::chrono::seconds(30);
  timing.hedgeFirst = std::chrono::milliseconds(300);
  timing.hedgeFloor = std::chrono::milliseconds(300);
  fetch(url, scratch("slow.bin"), timing, std::chrono::seconds(20));
  EXPECT_EQ(readFile(scratch("slow.bin")), data);
  // The rest of the trickling range (the second asked) was asked again on a second lane. On a
  // slow machine a healthy part may pass the hedge time too, so more ranges are no fault.
  const std::vector<std::string> ranges = rangesAsked("slow");
  ASSERT_GE(ranges.size(), 4u);
  const auto endOf = [](const std::string& range) { return range.substr(range.find('-')); };
  std::string asked;
  for (const std::string& r : ranges) asked += r + " ";
  EXPECT_TRUE(std::any_of(ranges.begin() + 2, ranges.end(), [&](const std::string& r) { return endOf(r) == endOf(ranges[1]); }))
      << asked;
}

}  // namespace
}  // namespace bw
