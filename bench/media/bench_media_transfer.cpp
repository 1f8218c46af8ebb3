// Upload and download of one 64 MiB blob through the service double on loopback, each beside
// curl moving the same bytes over the same routes of the same server in the same run:
//   upload:   start, the eight 8 MiB parts as PUTs over up to six connections, complete
//   download: ours by ranges over up to six connections into a file; curl the same ranges over as
//             many connections into files (the baseline), and one GET to /dev/null or a file.
// The upload's curl also goes to a plain sink, to show the double is not the limit; the encryption
// and upload together go beside the upload alone. Each benchmark takes turns between a transfer of
// ours and its baseline; bench_media_transfer.table.json pairs their counters. Times are per
// transfer; resets and file removal between transfers are not timed.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <algorithm>
#include <iostream>

#include "app/services/media/media_crypto.h"
#include "app/services/media/media_upload.h"
#include "app/services/media/parted_download.h"
#include "app/services/media/parted_upload.h"
#include "app/utils/paths.h"
#include "bench/in_turns.h"
#include "bench/scratch_home.h"
#include "bench/media/media_double.h"
#include "tests/support/qt_test.h"

namespace {

using bw::bench::MediaDouble;
using bw::bench::runCurl;
using bw::bench::runCurls;
using Json = nlohmann::ordered_json;

constexpr qsizetype kItemSize = 64 << 20;

MediaDouble* gDouble = nullptr;
bw::bench::NodeSink* gSink = nullptr;
QTemporaryDir* gRoot = nullptr;

template <typename T>
T await(QCoro::Task<T> task) {
  return bw::test::await(std::move(task), std::chrono::minutes(5));
}

const QByteArray& plaintext() {
  static const QByteArray plain = [] {
    QByteArray out(kItemSize, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (qsizetype i = 0; i < out.size(); ++i) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      out[i] = char(x);
    }
    return out;
  }();
  return plain;
}

const bw::MediaBlob& blob() {
  static const bw::MediaBlob b = bw::encryptMediaBlob(plaintext(), bw::newMediaKey());
  return b;
}

// Every reset empties the double's media host, the stored blob with it: the download figures,
// interleaved with the uploads' repetitions, upload it again after one.
int gResets = 0;
void resetDouble() {
  gDouble->control(QStringLiteral("reset"));
  ++gResets;
}

QString scratch(const QString& name) { return QDir(gRoot->path()).filePath(name); }

QString upload() {
  auto task = bw::PartedUpload::upload(blob().blob, std::make_shared<bw::PartedUploadCancel>(), {},
                                       QString::fromLatin1(MediaDouble::kToken), gDouble->mediaHost());
  std::optional<QString> url = await(std::move(task));
  if (!url) throw std::runtime_error("the media host opened no upload session");
  return *url;
}

double ms(const QElapsedTimer& clock) { return double(clock.nsecsElapsed()) / 1e6; }

// Each step below is one transfer, timed by itself in ms: resets and file removal before it are
// not timed. The benchmarks take turns between a step of ours and its baseline (bench/in_turns.h).

double uploadOnce() {
  resetDouble();
  QElapsedTimer clock;
  clock.start();
  benchmark::DoNotOptimize(upload());
  return ms(clock);
}

// The parts as files (the page cache), for curl.
int partFiles() {
  static const int parts = [] {
    const QByteArray& data = blob().blob;
    const int count = int((data.size() + bw::kUploadPartSize - 1) / bw::kUploadPartSize);
    for (int i = 0; i < count; ++i) {
      QFile file(scratch(QStringLiteral("part-%1").arg(i)));
      if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write a part file");
      file.write(data.mid(qsizetype(i) * bw::kUploadPartSize, bw::kUploadPartSize));
    }
    return count;
  }();
  return parts;
}

// The same requests from curl (start, the parts as PUTs in parallel over up to six connections,
// complete) to `host`: the service double (emptied first), or the plain sink.
double curlUploadOnce(const QString& host, bool reset) {
  const QByteArray& data = blob().blob;
  const int parts = partFiles();
  const QString base = host + QStringLiteral("/media/upload/");
  const QString auth = QStringLiteral("Authorization: Bearer ") + QString::fromLatin1(MediaDouble::kToken);
  if (reset) resetDouble();
  QElapsedTimer clock;
  clock.start();
  const Json start{{"size", data.size()}, {"partSize", bw::kUploadPartSize}};
  const QByteArray started = runCurl({"-sS", "--fail", "-H", auth, "-H", "Content-Type: application/json",
                                      "--data-binary", QString::fromStdString(start.dump()), base + "start"});
  const QString id = QString::fromStdString(Json::parse(started.begin(), started.end())["uploadId"].get<std::string>());
  // "Expect:" off: curl would otherwise wait for a 100 Continue before each body.
  QStringList put{"-sS", "--no-progress-meter", "--fail", "--parallel", "--parallel-max", "6", "-H", auth, "-H",
                  "Content-Type: application/octet-stream", "-H", "Expect:"};
  for (int i = 0; i < parts; ++i)
    put << "-T" << scratch(QStringLiteral("part-%1").arg(i)) << "-o" << "/dev/null" << base + id + "/" + QString::number(i);
  runCurl(put);
  const QByteArray done = runCurl({"-sS", "--fail", "-X", "POST", "-H", auth, base + id + "/complete"});
  benchmark::DoNotOptimize(done.size());
  return ms(clock);
}
double curlUploadToDouble() { return curlUploadOnce(gDouble->mediaHost().toString(), true); }

// The encryption and the upload together, as a message with a 64 MiB item sends it.
double encryptAndUploadOnce() {
  resetDouble();
  QElapsedTimer clock;
  clock.start();
  auto task = bw::encryptAndUpload(QString::fromLatin1(MediaDouble::kToken), plaintext(),
                                   std::make_shared<bw::UploadCancel>(), {}, {gDouble->mediaHost(), {}});
  benchmark::DoNotOptimize(await(std::move(task)).url);
  return ms(clock);
}

// The blob on the double, uploaded again (untimed) when a reset has removed it.
QString storedUrl() {
  static QString url;
  static int uploadedAfter = -1;
  if (uploadedAfter != gResets) {
    resetDouble();
    url = upload();
    uploadedAfter = gResets;
  }
  return url;
}

double downloadOnce() {
  const QUrl url(storedUrl());
  const QString path = scratch(QStringLiteral("download.bin"));
  QFile::remove(path);
  QElapsedTimer clock;
  clock.start();
  await(bw::PartedDownload::download(url, path, {}));
  return ms(clock);
}

// One plain Qt GET of the whole blob into a file: what Qt's network stack costs by itself, to
// tell its share of a gap from the parted download's own.
double qtGetToFileOnce() {
  const QUrl url(storedUrl());
  const QString path = scratch(QStringLiteral("qt.bin"));
  static QNetworkAccessManager network;
  QFile::remove(path);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the download file");
  QElapsedTimer clock;
  clock.start();
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  std::unique_ptr<QNetworkReply> reply(network.get(request));
  QObject::connect(reply.get(), &QNetworkReply::readyRead, [&] { file.write(reply->readAll()); });
  QEventLoop loop;
  QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
  if (!reply->isFinished()) loop.exec();
  file.write(reply->readAll());
  file.close();
  return ms(clock);
}

// One curl GET of the whole blob to `output`, on curl's own clock.
double curlGetOnce(const QString& output) {
  const QString url = storedUrl();
  if (output != QLatin1String("/dev/null")) QFile::remove(output);
  const QByteArray total = runCurl({"-s", "--fail", "-o", output, "-w", "%{time_total}", url});
  return total.trimmed().toDouble() * 1e3;
}

int downloadParts() { return int((blob().blob.size() + bw::kDownloadPartSize - 1) / bw::kDownloadPartSize); }
QString rangeFile(int part) { return scratch(QStringLiteral("range-%1").arg(part)); }

// One ranged GET of the blob's part into a file of its own (the one a turn before left is removed
// here), for a curl command line; it prints the transfer's time in seconds on a line.
QStringList rangeToFile(int part) {
  const qint64 size = blob().blob.size();
  const qint64 first = qint64(part) * bw::kDownloadPartSize;
  const qint64 last = std::min(size, first + bw::kDownloadPartSize) - 1;
  QFile::remove(rangeFile(part));
  return {"-sS", "--no-progress-meter", "--fail", "-w", "%{time_total}\n", "-r", QStringLiteral("%1-%2").arg(first).arg(last),
          "-o", rangeFile(part), storedUrl()};
}

// As many connections as ours opens: six, or one fewer than the parts.
int downloadLanes() { return std::max(1, std::min(6, downloadParts() - 1)); }

// The download's true baseline: the same 8 MiB ranges over as many connections as ours opens, in
// as many curl processes, the parts dealt out in turn, each written to a file in the same folder
// (curl cannot write ranges into one file). On curl's own clocks, without the processes' starts:
// the busiest process's transfers added up.
double curlsRangesToFilesOnce() {
  std::vector<QStringList> commands(static_cast<std::size_t>(downloadLanes()));
  for (int i = 0; i < downloadParts(); ++i) {
    QStringList& command = commands[std::size_t(i % downloadLanes())];
    // A range is an option of its own transfer only after "--next": given once for all the
    // addresses, the last one would serve them all.
    if (!command.isEmpty()) command << "--next";
    command << rangeToFile(i);
  }
  double busiest = 0;
  for (const QByteArray& times : runCurls(commands)) {
    double seconds = 0;
    for (const QByteArray& line : times.split('\n')) seconds += line.trimmed().toDouble();
    busiest = std::max(busiest, seconds * 1e3);
  }
  return busiest;
}

// The same ranges from one curl process with as many transfers at once: one thread writes
// every file. Timed from outside, start included.
double curlParallelRangesToFilesOnce() {
  QStringList command{"--parallel", "--parallel-max", QString::number(downloadLanes())};
  for (int i = 0; i < downloadParts(); ++i) {
    if (i > 0) command << "--next";
    command << rangeToFile(i);
  }
  QElapsedTimer clock;
  clock.start();
  runCurl(command);
  return ms(clock);
}

// Whether the baseline's range files hold the blob, in order.
bool rangeFilesHoldTheBlob() {
  QByteArray joined;
  for (int i = 0; i < downloadParts(); ++i) {
    QFile file(rangeFile(i));
    if (!file.open(QIODevice::ReadOnly)) return false;
    joined += file.readAll();
  }
  return joined == blob().blob;
}

void BM_Upload(benchmark::State& state) { bw::bench::timeInTurns(state, uploadOnce, curlUploadToDouble); }
// Beside our upload of the blob encrypted beforehand: what the encryption adds to a send. Beside
// curl it would not hold from run to run, as curl's upload moves with the double's node process
// and ours with the encryption's memory.
void BM_EncryptAndUpload(benchmark::State& state) { bw::bench::timeInTurns(state, encryptAndUploadOnce, uploadOnce); }
// curl to the double beside curl to a sink that drops the bytes: the double is not the limit
// while the upload to it keeps up.
void BM_CurlUpload(benchmark::State& state) {
  bw::bench::timeInTurns(state, curlUploadToDouble, [] { return curlUploadOnce(gSink->base(), false); });
}

void BM_Download(benchmark::State& state) {
  bw::bench::timeInTurns(state, downloadOnce, curlsRangesToFilesOnce);
  QFile file(scratch(QStringLiteral("download.bin")));
  if (!file.open(QIODevice::ReadOnly) || file.readAll() != blob().blob) state.SkipWithError("downloaded bytes differ");
  if (!rangeFilesHoldTheBlob()) state.SkipWithError("the baseline's ranges do not make the blob");
}
// Beside one curl process with six transfers at once, for reading.
void BM_DownloadBesideCurlParallel(benchmark::State& state) {
  bw::bench::timeInTurns(state, downloadOnce, curlParallelRangesToFilesOnce);
  if (!rangeFilesHoldTheBlob()) state.SkipWithError("the baseline's ranges do not make the blob");
}
// The download beside single GETs, for reading: curl to /dev/null, curl to a file, Qt to a file.
void BM_DownloadBesideCurlGet(benchmark::State& state) {
  bw::bench::timeInTurns(state, downloadOnce, [] { return curlGetOnce(QStringLiteral("/dev/null")); });
}
void BM_DownloadBesideCurlGetToFile(benchmark::State& state) {
  bw::bench::timeInTurns(state, downloadOnce, [] { return curlGetOnce(scratch(QStringLiteral("curl.bin"))); });
}
void BM_DownloadBesideQtGet(benchmark::State& state) { bw::bench::timeInTurns(state, downloadOnce, qtGetToFileOnce); }

BENCHMARK(BM_Upload)->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncryptAndUpload)->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlUpload)->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download)->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadBesideCurlParallel)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadBesideCurlGet)->Iterations(50)->Unit(benchmark::kMillisecond);
// Its table row takes each side's best turn, so three times the turns: one stream writing a file
// here swings by a sixth from process to process in its median (73-83 ms), not in its best.
BENCHMARK(BM_DownloadBesideCurlGetToFile)->Iterations(150)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadBesideQtGet)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bw::bench::ScratchHome home;
  gRoot = &home.root;
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  try {
    MediaDouble service;
    bw::bench::NodeSink sink;
    gDouble = &service;
    gSink = &sink;
    benchmark::RunSpecifiedBenchmarks();
    gDouble = nullptr;
    gSink = nullptr;
  } catch (const std::exception& e) {
    std::cerr << "bench_media_transfer: " << e.what() << "\n";
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}
